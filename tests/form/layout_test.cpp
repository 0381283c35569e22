// The layout table every front-end builds from, and where the window opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "form/layout.h"
#include "form/placement.h"

namespace corvant::form {
namespace {

// Each front-end makes the controls in table order, finding each parent
// among those made before it.
TEST(LayoutTable, ParentsComeFirstNamesAreUniqueAndTheKeyboardOrderIsOneChain) {
  const auto& table = Layout();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front().kind, Kind::Form);
  std::set<std::string> made;
  for (const Control& c : table) {
    if (&c != &table.front()) {
      EXPECT_TRUE(made.count(c.parent)) << c.name << " before its parent " << c.parent;
      EXPECT_NE(c.kind, Kind::Form) << c.name;
    }
    EXPECT_TRUE(made.insert(c.name).second) << c.name << " twice";
  }
  std::vector<int> tabs;
  for (const Control& c : table)
    if (c.tab > 0) tabs.push_back(c.tab);
  std::sort(tabs.begin(), tabs.end());
  for (std::size_t i = 0; i < tabs.size(); ++i) EXPECT_EQ(tabs[i], static_cast<int>(i) + 1);
  const std::vector<std::string> order = TabOrder();
  ASSERT_EQ(order.size(), 38u);
  EXPECT_EQ(order.front(), "Comport_select");
  EXPECT_EQ(order[4], "MAC5");
  EXPECT_EQ(order[10], "IP0");
  EXPECT_EQ(order.back(), "DE_select");
  EXPECT_THROW(ControlNamed("nothing"), std::out_of_range);
}

// What a screen reader says of a control, as both front-ends tell it: the
// caption, else the words of what labels it, a row's field by its place.
TEST(LayoutTable, EveryControlIsNamedAsAScreenReaderSaysIt) {
  const struct {
    const char* control;
    const char* name;
    Role role;
  } cases[] = {
      {"MainForm", kMainCaption, Role::Window},
      {"defaultIP", "Set Default TCP/IP", Role::Button},  // the caption's padding is not said
      {"rbComOpen", "Open", Role::RadioButton},
      {"GroupBox2", "Ethernet Configuration", Role::Grouping},
      {"Panel4", "Com. Port / ID Select", Role::Pane},
      {"Panel3", "", Role::Pane},  // holds the panels, shows nothing
      {"pMessage", "MESSAGE", Role::Label},
      {"pMsgBar", "", Role::StatusBar},  // says what it shows: nothing yet
      {"IP0", "IP Address, octet 1 of 4", Role::Text},
      {"Mask3", "SubNet Mask, octet 4 of 4", Role::Text},
      {"sDNS1", "DNS Server1, octet 2 of 4", Role::Text},
      {"MAC0", "MAC Address, byte 1 of 6", Role::Text},  // the first byte, although tabbed to last
      {"MAC5", "MAC Address, byte 6 of 6", Role::Text},
      {"Comport_select", "Com. Port", Role::ComboBox},
      {"ID_select", "Global ID", Role::ComboBox},
      {"DE_select", "De-Emphasis Control", Role::ComboBox},
      {"EQ_Data", "Equalization Control", Role::Text},
      {"tRead", "Result", Role::Text},
      {"mRead", "Rx (Module\u2192App.)", Role::Text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AccessibleOf(ControlNamed(c.control)), (Accessible{c.name, c.role})) << c.control;
  EXPECT_EQ(AccessibleText("  TIMED OUT  "), "TIMED OUT");

  // Nothing a person reaches goes unnamed, and no two say the same.
  std::set<std::pair<std::string, Role>> said;
  for (const Control& c : Layout()) {
    const Accessible a = AccessibleOf(c);
    if (a.name.empty()) {
      EXPECT_TRUE(a.role == Role::Pane || a.role == Role::StatusBar) << c.name << " unnamed";
      continue;
    }
    EXPECT_TRUE(said.insert({a.name, a.role}).second) << c.name << " says " << a.name << " again";
  }
}

TEST(Placement, AtTheDesignedPlaceWhereItFitsElseMovedOnScreenTopLeftFirst) {
  const ScreenRect window{291, 393, 518, 546};  // the designed frame
  const struct {
    const char* name;
    ScreenRect area;
    ScreenRect placed;
  } cases[] = {
      {"room to spare", {0, 0, 1280, 1024}, window},
      {"exactly the room", {0, 0, 809, 939}, window},
      {"800x600: up", {0, 0, 800, 600}, {282, 54, 518, 546}},
      {"a panel at the top", {0, 40, 800, 500}, {282, 40, 518, 546}},
      {"too small: the top-left on screen", {0, 0, 400, 300}, {0, 0, 518, 546}},
      {"a second screen to the right", {1280, 0, 1024, 768}, {1280, 222, 518, 546}},
      {"1280x1024 at scale 2", {0, 0, 640, 512}, {122, 0, 518, 546}},
      {"no screen known", {0, 0, 0, 0}, window},
  };
  for (const auto& c : cases) {
    const ScreenRect placed = PlaceOnScreen(window, c.area);
    EXPECT_EQ(placed, c.placed) << c.name << ": " << placed.left << "," << placed.top;
  }
}

}  // namespace
}  // namespace corvant::form
