#include <gtest/gtest.h>

#include <vector>

#include "input/octet.h"
#include "input/selection.h"

namespace corvant {
namespace {

// Records every box and answers Yes.
struct RecordingBoxes : MessageBoxes {
  std::vector<std::string> texts;
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override {
    EXPECT_EQ(kind, BoxKind::Information);
    EXPECT_EQ(buttons, BoxButtons::Yes);
    texts.emplace_back(text);
    return BoxAnswer::Yes;
  }
};

// Up to three characters are taken as digits by subtracting '0', even when they are not: "1a"
// gives 1 * 10 + 49 = 59. Four or more give 0.
TEST(Octet, ConversionArithmetic) {
  const struct { const char* text; std::int32_t value; } cases[] = {
      {"0", 0}, {"7", 7}, {"007", 7}, {"255", 255}, {"256", 256}, {"999", 999},
      {"", 0}, {"0000", 0}, {"1234", 0}, {"1a", 59}, {"-1", -29}, {" 7", -153},
      {"abc", 5451},
  };
  for (const auto& c : cases) EXPECT_EQ(OctetFromText(c.text), c.value) << '"' << c.text << '"';
}

TEST(Octet, FieldCheckAcceptsDecimalOctetsAndRefusesTheRest) {
  const struct { const char* typed; bool accepted; } cases[] = {
      {"255", true}, {"0", true}, {"007", true}, {"", true}, {"42", true},
      {"256", false}, {"999", false}, {"0000", false}, {"1234", false},
      {"1a", false}, {"-1", false}, {" 7", false}, {"abc", false}, {"7 ", false},
      {"+1", false}, {"\xB2", false},
  };
  for (const auto& c : cases) {
    RecordingBoxes boxes;
    PlainTextField field("0");
    int checks = 0;
    // A refusal empties the field, which calls this callback again from inside the check. Empty
    // text must therefore pass, or the check would keep triggering itself.
    field.onChange = [&] { ++checks; CheckOctetField(field, boxes); };
    field.SetText(c.typed);
    if (c.accepted) {
      EXPECT_EQ(field.Text(), c.typed);
      EXPECT_TRUE(boxes.texts.empty()) << c.typed;
      EXPECT_EQ(checks, 1);
    } else {
      EXPECT_EQ(field.Text(), "") << c.typed;
      EXPECT_EQ(boxes.texts, std::vector<std::string>{"It's wrong"}) << c.typed;
      EXPECT_EQ(checks, 2) << "emptying re-runs the check, without a second box";
    }
  }
}

// The ID is the index plus one.
TEST(Selection, GlobalIdFollowsTheChosenItemAndIgnoresUnmatchedText) {
  ResetSelection();
  SelectGlobalIndex(8);
  EXPECT_EQ(GlobalId, 9);
  SelectGlobalIndex(-1);
  EXPECT_EQ(GlobalId, 9) << "typed text matching no item keeps the last ID";
  SelectGlobalIndex(0);
  EXPECT_EQ(GlobalId, 1);
}

}  // namespace
}  // namespace corvant
