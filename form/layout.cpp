/*
 * Builds the table of the window's controls once, on first use, and answers questions about it: a
 * control by name, the keyboard order, and what a screen reader is told. Small helpers fill in
 * what controls of one kind share, and Build appends the results in creation order. Controls refer
 * to one another by name, as parent or as label, and a label's name is looked up only when an
 * accessible name is asked for. The accessibility functions therefore read the finished table and
 * must not be called while it is being built.
 */
#include "form/layout.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

#include "commands/operations.h"

namespace corvant::form {
namespace {

const Font kArial8{"Arial", 8, false};
const Font kArial8Bold{"Arial", 8, true};
const Font kSansSerif8{"MS Sans Serif", 8, false};
const Font kSansSerif8Bold{"MS Sans Serif", 8, true};
const Font kCourier9Bold{"Courier New", 9, true};
const Font kArialNarrow8{"Arial Narrow", 8, false};

// The length is a template parameter so that item arrays of different sizes all convert to the
// vector a Control holds.
template <std::size_t N>
std::vector<std::string> Items(const std::array<const char*, N>& texts) {
  return {texts.begin(), texts.end()};
}

// The title is the name of the label that heads the panel, not text to draw. It goes to labelledBy
// and the caption stays empty, which is what makes RoleOf answer Pane.
Control Panel(const char* name, const char* parent, Rect place, Bevel outer, Bevel inner,
              Colour color, const char* title = "") {
  Control c{name, Kind::Panel, parent, place, "", kArial8};
  c.labelledBy = title;
  c.color = color;
  c.outer = outer;
  c.inner = inner;
  return c;
}

// Width and height stay 0, so the label is sized to its text.
Control Label(const char* name, const char* parent, int left, int top, const char* caption,
              bool bold, Colour text) {
  Control c{name, Kind::Label, parent, {left, top, 0, 0}, caption, bold ? kArial8Bold : kArial8};
  c.text = text;
  return c;
}

Control Button(const char* name, const char* parent, Rect place, const char* caption, Colour text,
               unsigned flags = 0) {
  Control c{name, Kind::FlatButton, parent, place, caption, kArial8Bold};
  c.text = text;
  c.flags = flags;
  return c;
}

// A list of fixed items: what it shows once the editing ends is the item in force.
Control List(const char* name, const char* parent, Rect place, const Font& font,
             std::vector<std::string> items, int tab, const char* labelledBy) {
  // The first item becomes the design text. It is copied here, before the items are moved into the
  // control below.
  Control c{name, Kind::ComboBox, parent, place, items.empty() ? "" : items.front(), font};
  c.labelledBy = labelledBy;
  c.items = std::move(items);
  c.tab = tab;
  // A list made empty has no item to fall back on, so it does not get the flag.
  if (!c.items.empty()) c.flags |= kShowsItemInForce;
  return c;
}

Control Group(const char* name, const char* parent, Rect place, const char* caption,
              Colour text = Colour::Default) {
  Control c{name, Kind::GroupBox, parent, place, caption, kArial8};
  c.text = text;
  return c;
}

// Each parent is appended before its children, and siblings in the order they overlap. Keep both
// when adding a control. A labelledBy may name a control appended later, as Panel4 does with
// Label2, because it is resolved only after the table is complete.
std::vector<Control> Build() {
  using B = Bevel;
  std::vector<Control> t;
  Control form{"MainForm", Kind::Form, "", {kDesignedLeft, kDesignedTop, 512, 520}, kMainCaption,
               kSansSerif8};
  form.color = Colour::ActiveBorder;
  t.push_back(form);

  // Top bar.
  t.push_back(Panel("Panel1", "MainForm", {0, 0, 512, 27}, B::Raised, B::Lowered, Colour::ActiveBorder));
  t.push_back({"Kelvane", Kind::Image, "Panel1", {10, 4, 52, 20}, "CVT"});  // the letters of the mark
  t.push_back(Button("sbClear", "Panel1", {342, 4, 84, 20}, "CLEAR", Colour::Navy, kHandCursor));
  t.push_back(Button("sbClose", "Panel1", {427, 4, 79, 20}, "CLOSE", Colour::Navy, kHandCursor));

  // Bottom bar and the message bar.
  t.push_back(Panel("Panel2", "MainForm", {0, 501, 512, 19}, B::Raised, B::None, Colour::BtnFace));
  // With a caption and no label of its own, this panel is told as a Label by RoleOf. The bar
  // beside it starts at 87, one pixel inside this panel's width of 88, and lies over it because it
  // is made later.
  Control message = Panel("pMessage", "Panel2", {0, 0, 88, 20}, B::Space, B::Lowered, Colour::ActiveBorder);
  message.font = kArial8Bold;
  message.text = Colour::Red;
  message.caption = "MESSAGE";
  t.push_back(message);
  Control bar = Panel("pMsgBar", "Panel2", {87, 0, 426, 20}, B::Space, B::Lowered, Colour::ActiveBorder);
  bar.font = kArial8Bold;
  bar.text = Colour::Black;
  // Blanks only: trimmed, they give the status an empty accessible name until a text is set.
  bar.caption = "   ";
  bar.flags = kAnnounced;
  t.push_back(bar);

  // Fills the height between the two bars: 27 + 474 = 501, where Panel2 starts, and 501 + 19 =
  // 520, the height of the form.
  t.push_back(Panel("Panel3", "MainForm", {0, 27, 512, 474}, B::Space, B::Lowered, Colour::Background));

  // Port and target.
  t.push_back(Panel("Panel4", "Panel3", {2, 2, 256, 70}, B::Raised, B::Lowered, Colour::BtnFace, "Label2"));
  t.push_back(Label("Label2", "Panel4", 5, 4, "Com. Port / ID Select", true, Colour::Black));
  t.push_back(Label("lComPort", "Panel4", 13, 28, "Com. Port", false, Colour::Gray));
  t.push_back(Label("Label_ID", "Panel4", 176, 28, "Global ID", false, Colour::Gray));
  // Made without items, since the ports are listed at start-up. That is also why the plain
  // assignment of flags below loses nothing.
  Control ports = List("Comport_select", "Panel4", {13, 44, 68, 22}, kArial8Bold, {}, 1, "lComPort");
  ports.text = Colour::Black;
  ports.hint = kPortListHint;
  ports.flags = kHandCursor;
  t.push_back(ports);
  // Building the tuples from their arguments turns the literals into plain pointers, so both
  // entries have one type although their names differ in length, as the braced list requires.
  for (const auto& [name, place, caption, tab] :
       {std::tuple{"rbComOpen", Rect{92, 37, 49, 12}, "Open", 2},
        std::tuple{"rbComClose", Rect{92, 55, 53, 11}, "Close", 3}}) {
    Control radio{name, Kind::RadioButton, "Panel4", place, caption, kArial8Bold};
    radio.text = Colour::Navy;
    radio.flags = kHandCursor;
    radio.tab = tab;
    t.push_back(radio);
  }
  // An item's position is its ID less one; the form relies on this when it shows the item for
  // GlobalId - 1. The items must stay consecutive from 1.
  t.push_back(List("ID_select", "Panel4", {176, 44, 62, 21}, kSansSerif8Bold,
                   {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 4, "Label_ID"));

  // Queries.
  t.push_back(Panel("Panel6", "Panel3", {2, 72, 256, 160}, B::Raised, B::Lowered, Colour::BtnFace, "Label_QC"));
  t.push_back(Label("Label_QC", "Panel6", 5, 3, "Q/C Configuration", true, Colour::Black));
  t.push_back(Button("checkVersion", "Panel6", {5, 23, 245, 30}, "Get Version", Colour::Navy));
  t.push_back(Group("GroupBox2", "Panel6", {5, 60, 245, 94}, "Ethernet Configuration", Colour::Black));
  t.push_back(Button("getIP", "GroupBox2", {5, 19, 115, 30}, "Get TCP/IP Info.", Colour::Navy));
  t.push_back(Button("getMAC", "GroupBox2", {123, 19, 115, 30}, "Get MAC Address", Colour::Navy));
  t.push_back(Button("setIP", "GroupBox2", {5, 56, 115, 30}, "Set TCP/IP Info.", Colour::Red));
  t.push_back(Button("defaultIP", "GroupBox2", {123, 56, 115, 30}, "Set Default TCP/IP ", Colour::Red));

  // Results: closed, the panel blocks input but draws what it holds as when
  // open, as the platform the layout was written for does.
  t.push_back(Panel("Panel7", "Panel3", {258, 2, 253, 230}, B::Raised, B::Lowered, Colour::BtnFace, "Label_Result"));
  // Remembers where the panel's contents begin, so that the loop further down can mark them
  // together without touching Panel7 itself.
  const std::size_t firstResult = t.size();
  t.push_back(Label("Label_Result", "Panel7", 5, 4, "Result", true, Colour::Black));
  t.push_back(Label("Lable_IP_Address", "Panel7", 6, 38, "IP Address", false, Colour::Gray));
  t.push_back(Label("Lable_Subnet_Mask", "Panel7", 6, 59, "SubNet Mask", false, Colour::Gray));
  t.push_back(Label("Lable_Gate_way", "Panel7", 6, 80, "Gate Way", false, Colour::Gray));
  t.push_back(Label("Lable_DNS_Sever0", "Panel7", 6, 101, "DNS Server0", false, Colour::Gray));
  t.push_back(Label("Lable_DNS_Server1", "Panel7", 6, 122, "DNS Server1", false, Colour::Gray));
  t.push_back(Label("Label_MAC", "Panel7", 6, 148, "MAC Address", false, Colour::Gray));
  // Row name and column number together spell the names in the form's kOctetSlots, in the same
  // order: row 3, column 2 is mDNS2, slot 3 * 4 + 2 = 14.
  const char* const rows[5] = {"IP", "Mask", "Gate", "mDNS", "sDNS"};
  const char* const rowLabels[5] = {"Lable_IP_Address", "Lable_Subnet_Mask", "Lable_Gate_way",
                                    "Lable_DNS_Sever0", "Lable_DNS_Server1"};
  const int octetLeft[4] = {74, 117, 160, 203};
  const int octetTop[5] = {35, 56, 77, 98, 119};
  for (int row = 0; row < 5; ++row)
    for (int i = 0; i < 4; ++i) {
      Control octet{std::string(rows[row]) + std::to_string(i), Kind::Edit, "Panel7",
                    {octetLeft[i], octetTop[row], 41, 21}, "0", kArial8};
      // The twenty octets take places 11 to 30, row by row; mDNS2 gets 11 + 14 = 25. They follow
      // the MAC bytes, which take 5 to 10, and precede the result memo at 31.
      octet.tab = 11 + row * 4 + i;
      octet.labelledBy = rowLabels[row];
      octet.part = "octet";
      t.push_back(octet);
    }
  // The boxes are 28 wide and touch, except for a gap of two pixels after the third: 130 + 28 =
  // 158, and the fourth starts at 160.
  const int macLeft[6] = {74, 102, 130, 160, 188, 216};
  for (int i = 0; i < 6; ++i) {
    Control mac{"MAC" + std::to_string(i), Kind::Edit, "Panel7", {macLeft[i], 145, 28, 21}, "0",
                kSansSerif8};
    mac.text = Colour::Black;
    mac.flags = kReadOnly;
    mac.tab = 10 - i;  // MAC5 first
    mac.labelledBy = "Label_MAC";
    mac.part = "byte";
    t.push_back(mac);
  }
  // Adds the flag to the labels, octets and MAC bytes, keeping flags already set, such as
  // kReadOnly on the bytes. The memo is appended after this loop because it is disabled in its own
  // right and carries its own flag for its colour.
  for (std::size_t i = firstResult; i < t.size(); ++i) t[i].flags |= kLookWhenDisabled;
  Control result{"tRead", Kind::Memo, "Panel7", {6, 173, 238, 52}, "", kCourier9Bold};
  // Disabled so the operator cannot touch it, yet its results must read.
  result.text = Colour::Red;
  result.flags = kReadOnly | kDisabled | kTextColourDisabled;
  result.tab = 31;
  result.labelledBy = "Label_Result";
  t.push_back(result);

  // Adjustment.
  t.push_back(Panel("Panel5", "Panel3", {1, 232, 510, 137}, B::Raised, B::Lowered, Colour::BtnFace, "Label_Adjust"));
  t.push_back(Label("Label_Adjust", "Panel5", 5, 6, "Q/I, I/F Adjustment", true, Colour::Black));
  t.push_back(Label("Label1", "Panel5", 10, 31, "Local ID(Q/I, I/F)", false, Colour::Gray));
  t.push_back(List("mID_select", "Panel5", {9, 48, 117, 24}, kCourier9Bold, Items(kLocalIdItems), 34,
                   "Label1"));
  t.push_back(Button("setAdjust", "Panel5", {10, 74, 116, 25}, "SET", Colour::Red));
  t.push_back(Button("getAdjust", "Panel5", {10, 103, 116, 25}, "GET", Colour::Navy));
  // The levels read although disabled.
  Control levels{"", Kind::Edit, "", {}, "", kCourier9Bold};
  // This control is a pattern and never enters the table itself; the two level fields are copies
  // of it.
  levels.text = Colour::Black;
  levels.flags = kReadOnly | kDisabled | kTextColourDisabled;
  t.push_back(Group("GroupBox3", "Panel5", {132, 19, 369, 55}, "De-Emphasis Control"));
  t.push_back(List("DE_select", "GroupBox3", {10, 23, 176, 24}, kCourier9Bold, Items(kDeEmphasisItems), 38,
                   "GroupBox3"));
  // The copy brings the font, colour and flags. Name, parent, place, tab and label must be set for
  // each copy, since the pattern leaves them empty.
  Control de = levels;
  de.name = "DE_Data";
  de.parent = "GroupBox3";
  de.place = {186, 23, 176, 24};
  de.tab = 37;
  de.labelledBy = "GroupBox3";
  t.push_back(de);
  t.push_back(Group("GroupBox1", "Panel5", {132, 79, 369, 55}, "Equalization Control"));
  t.push_back(List("EQ_select", "GroupBox1", {10, 23, 176, 24}, kCourier9Bold, Items(kEqualizationItems), 36,
                   "GroupBox1"));
  Control eq = levels;
  eq.name = "EQ_Data";
  eq.parent = "GroupBox1";
  eq.place = {186, 22, 176, 24};
  eq.tab = 35;
  eq.labelledBy = "GroupBox1";
  t.push_back(eq);

  // Traffic.
  t.push_back(Panel("Panel8", "Panel3", {1, 369, 510, 103}, B::Raised, B::Lowered, Colour::BtnFace, "Label6"));
  t.push_back(Label("Label6", "Panel8", 5, 4, "Raw data", true, Colour::Black));
  t.push_back(Label("Label_tx", "Panel8", 8, 17, "Tx (App.\u2192Module)", false, Colour::Gray));
  t.push_back(Label("Label_rx", "Panel8", 256, 17, "Rx (Module\u2192App.)", false, Colour::Gray));
  // Both logs differ only in name, left edge, place in the keyboard order and label, so a change
  // to their look belongs in the loop body.
  for (const auto& [name, left, tab, label] :
       {std::tuple{"oRead", 5, 32, "Label_tx"}, std::tuple{"mRead", 253, 33, "Label_rx"}}) {
    Control log{name, Kind::Memo, "Panel8", {left, 33, 245, 65}, "", kArialNarrow8};
    log.labelledBy = label;
    log.text = Colour::Gray;
    log.flags = kReadOnly | kScrollBars;
    log.tab = tab;
    t.push_back(log);
  }
  return t;
}

}  // namespace

const std::vector<Control>& Layout() {
  // Built on the first call and never changed afterwards, so references and pointers into the
  // table stay valid while the program runs. Build must not call back into this function: entering
  // it again during the initialisation is undefined.
  static const std::vector<Control> table = Build();
  return table;
}

// Searches from the front and returns the first match, so names have to be unique. An unknown name
// throws, and so does a misspelt labelledBy once AccessibleOf looks it up.
const Control& ControlNamed(const std::string& name) {
  for (const Control& c : Layout())
    if (c.name == name) return c;
  throw std::out_of_range("no control " + name + " in the layout");
}

// Controls with tab 0, such as the labels, panels and flat buttons, are left out. The sort does
// not keep the order of equal places, so each number may be used once; the table uses 1 to 38
// without a gap.
std::vector<std::string> TabOrder() {
  std::vector<const Control*> chain;
  for (const Control& c : Layout())
    if (c.tab > 0) chain.push_back(&c);
  std::sort(chain.begin(), chain.end(), [](const Control* a, const Control* b) { return a->tab < b->tab; });
  std::vector<std::string> names;
  for (const Control* c : chain) names.push_back(c->name);
  return names;
}

namespace {

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text that is empty or all blanks ends here. Past this point a visible character exists, so the
  // search from the end finds one too: for two blanks, "ab" and a blank, first is 2, the last is
  // 3, and the length is 2.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

Role RoleOf(const Control& c) {
  switch (c.kind) {
    case Kind::Form: return Role::Window;
    case Kind::Panel:
      // Tested before the caption: the message bar's caption is three blanks, which is not empty
      // and would otherwise make it a Label.
      if (c.flags & kAnnounced) return Role::StatusBar;
      return c.caption.empty() ? Role::Pane : Role::Label;  // a caption alone says what is beside it
    case Kind::Label: return Role::Label;
    case Kind::Image: return Role::Image;
    case Kind::FlatButton: return Role::Button;
    case Kind::ComboBox: return Role::ComboBox;
    case Kind::RadioButton: return Role::RadioButton;
    case Kind::GroupBox: return Role::Grouping;
    case Kind::Edit:
    case Kind::Memo: return Role::Text;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind is not handled.
  return Role::Pane;
}

// What an edit, memo or list shows is its text, not what it is called.
bool CaptionNamesIt(Kind kind) {
  // An octet's caption is "0" and the ID list's is "1": values that would mislead as names. Such a
  // control without a label gets an empty name.
  return kind != Kind::Edit && kind != Kind::Memo && kind != Kind::ComboBox;
}

// "IP Address, octet 1 of 4": the fields named alike, counted from the left.
std::string PlaceInRow(const Control& c) {
  // For IP2 at left 160, the fields at 74 and 117 lie before it, so the answer is ", octet 3 of
  // 4". The order comes from the coordinates, not from the names or the table.
  int before = 0, count = 0;
  for (const Control& other : Layout()) {
    // Vertical position is not compared. The five octet rows share parent and part and are told
    // apart by their labels alone, so each row needs its own.
    if (other.labelledBy != c.labelledBy || other.part != c.part || other.parent != c.parent) continue;
    ++count;
    // The comparison adds 1 or 0. The field itself is counted in the total but is never left of
    // itself, which is why 1 is added in the result.
    before += other.place.left < c.place.left;
  }
  return ", " + c.part + " " + std::to_string(before + 1) + " of " + std::to_string(count);
}

}  // namespace

// Front-ends name a status through this, so texts set later are trimmed in the same way as the
// caption AccessibleOf starts from.
std::string AccessibleText(std::string_view shown) { return Trimmed(shown); }

Accessible AccessibleOf(const Control& c) {
  Accessible a;
  a.role = RoleOf(c);
  // The order of the cases matters: a status is named by its own text even if it had a label, and
  // a label goes before the control's own caption. So DE_select is named "De-Emphasis Control"
  // after its group box, not after its first item.
  if (c.flags & kAnnounced) {
    a.name = AccessibleText(c.caption);
  } else if (!c.labelledBy.empty()) {
    a.name = Trimmed(ControlNamed(c.labelledBy).caption);
    if (!c.part.empty()) a.name += PlaceInRow(c);
  } else if (CaptionNamesIt(c.kind)) {
    a.name = Trimmed(c.caption);
  }
  return a;
}

// Returns string literals, so the caller may keep the pointer and must not free it.
const char* RoleName(Role role) {
  switch (role) {
    case Role::Window: return "window";
    case Role::Pane: return "pane";
    case Role::Label: return "label";
    case Role::Image: return "image";
    case Role::Button: return "push button";
    case Role::RadioButton: return "radio button";
    case Role::ComboBox: return "combo box";
    case Role::Grouping: return "grouping";
    case Role::Text: return "text";
    case Role::StatusBar: return "status bar";
  }
  return "pane";
}

}  // namespace corvant::form
