// The main window's layout as data: every control's name, kind, parent,
// place, caption, font, colours, items and place in the keyboard order, in
// the order the controls are made (later ones lie over earlier ones). Each
// front-end builds its window from this table and writes no coordinate or
// caption of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/roles.h"

namespace corvant::form {

enum class Kind { Form, Panel, Label, Image, FlatButton, ComboBox, RadioButton, GroupBox, Edit, Memo };

// The colours the layout names, the ones the controls' roles take.
using corvant::Colour;

enum class Bevel { None, Lowered, Raised, Space };

// A face of the platform the layout was written for; an empty face keeps
// the parent's font.
struct Font {
  std::string face{};
  int points = 0;
  bool bold = false;
};

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;  // a width of 0: sized to its text
};

enum Flag : unsigned {
  kHandCursor = 1u << 0,
  kReadOnly = 1u << 1,
  kDisabled = 1u << 2,            // made disabled
  kTextColourDisabled = 1u << 3,  // the text colour holds in the disabled state too
  kLookWhenDisabled = 1u << 4,    // drawn as enabled while its disabled parent blocks input
  kScrollBars = 1u << 5,          // both scroll bars, always
  kShowsItemInForce = 1u << 6,    // a list whose typed text gives way to the item in force
                                  // once the editing ends (MainForm::ShowSelectionInForce)
  kAnnounced = 1u << 7,           // a status: the text it shows is its name, told again
                                  // to a screen reader whenever it is set
};

struct Control {
  std::string name{};
  Kind kind = Kind::Form;
  std::string parent{};   // empty for the window itself
  Rect place{};           // inside the parent
  std::string caption{};  // caption, text, or a list's design text
  Font font{};
  Colour text = Colour::Default;
  Colour color = Colour::Default;  // background: the window, panels
  Bevel outer = Bevel::None, inner = Bevel::None;
  std::vector<std::string> items{};
  int tab = 0;  // place in the keyboard order, 1 first; 0 for none
  unsigned flags = 0;
  std::string hint{};  // tooltip
  // For a screen reader: the control whose caption names this one (a label
  // beside it, the title of its panel or group), and, for one of a row of
  // fields named alike, what each field of the row is ("octet").
  std::string labelledBy{};
  std::string part{};
};

// What a control is to a screen reader, in words every platform has one
// for; each front-end hands it to its accessibility interface.
enum class Role { Window, Pane, Label, Image, Button, RadioButton, ComboBox, Grouping, Text, StatusBar };

struct Accessible {
  std::string name;
  Role role = Role::Pane;
  bool operator==(const Accessible&) const = default;
};

// The window first, then its controls in the order they are made.
const std::vector<Control>& Layout();
const Control& ControlNamed(const std::string& name);

// Names of the controls in the keyboard order.
std::vector<std::string> TabOrder();

// The name and role a screen reader says for a control of the table: its
// caption; else the caption of the control that labels it, with the field's
// place in its row for a row of fields ("IP Address, octet 1 of 4"). A
// status (kAnnounced) is named by the text it shows: here by its caption,
// what it shows before anything is set; a front-end names it anew with
// AccessibleText of each text it is given.
Accessible AccessibleOf(const Control& control);
// The name of a control whose name is the text it shows (kAnnounced).
std::string AccessibleText(std::string_view shown);
// The role in words, for lists and messages.
const char* RoleName(Role role);

inline constexpr const char* kApplicationTitle = "Corvant Master(for KVT-2750 / KVS-3180) v1.0";
inline constexpr const char* kMainCaption = "Configurator(for Maristel 55\" MLCD) v2.1";
inline constexpr const char* kPortListHint = "Com Port selcet";
// Where the window opens when the screen has room for it there.
inline constexpr int kDesignedLeft = 291;
inline constexpr int kDesignedTop = 393;

}  // namespace corvant::form
