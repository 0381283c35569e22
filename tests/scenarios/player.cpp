/*
 * Plays one written scenario row against a window and a module, and checks what came of it. Play
 * first runs the row's steps in order: answers for boxes go to the window, module lines to the
 * module, and the rest is parsed into window actions. Only then does it read the expectations, so
 * they describe the state after the last step. Frames and boxes are compared as whole ordered
 * lists, the other expectations one by one. A malformed step throws, while an unknown expectation
 * is a test failure.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "window_scenarios.h"

namespace corvant::scenario {
namespace {

// Controls puts these in place of the word "commands", so a row can name them all at once.
const char* const kCommandButtons[] = {"checkVersion", "setIP", "getIP", "defaultIP",
                                       "getMAC", "setAdjust", "getAdjust"};

// Cuts after single blanks and keeps the spacing of what remains, which Words would lose: two
// words off "text edit a  b" leave "a  b". With too few words the result is empty.
std::string Rest(const std::string& line, std::size_t words) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < words && at != std::string::npos; ++i) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : line.substr(at);
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Quotes keep blanks; \n stands for a line break.
std::string Unquote(std::string text) {
  // Only a pair of quotes is stripped; the size test keeps a lone quote from counting as both
  // ends.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Throws on a wrong word count too. "type" with no text after the control is allowed and gives an
// empty text, but "choose" needs one.
Action ParseAction(const std::string& step) {
  const auto w = Words(step);
  if (w.empty()) throw std::runtime_error("an empty step");
  if (w[0] == "click" && w.size() == 2) return {Action::Click, w[1], ""};
  if (w[0] == "choose" && w.size() >= 3) return {Action::Choose, w[1], Rest(step, 2)};
  if (w[0] == "type" && w.size() >= 2) return {Action::Type, w[1], Unquote(Rest(step, 2))};
  if (w[0] == "close" && w.size() == 1) return {Action::Close, "", ""};
  throw std::runtime_error("a step the player does not know: " + step);
}

// Empty parts are kept, so a trailing separator ends in ParseAction's "an empty step". `by` must
// not be empty, or the search would never advance.
std::vector<std::string> Split(const std::string& step, const std::string& by) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = step.find(by, from)) != std::string::npos; from = at + by.size())
    parts.push_back(step.substr(from, at - from));
  parts.push_back(step.substr(from));
  return parts;
}

BoxKind KindNamed(const std::string& name) {
  if (name == "Information") return BoxKind::Information;
  if (name == "Confirmation") return BoxKind::Confirmation;
  if (name == "Error") return BoxKind::Error;
  throw std::runtime_error("no box kind " + name);
}

const char* KindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return "Information";
    case BoxKind::Confirmation: return "Confirmation";
    case BoxKind::Error: return "Error";
  }
  return "?";
}

// Starts at 1 because word 0 is the verb: "off commands rbComOpen" gives the seven buttons and
// then rbComOpen.
std::vector<std::string> Controls(const std::vector<std::string>& words) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "commands") names.insert(names.end(), std::begin(kCommandButtons), std::end(kCommandButtons));
    else names.push_back(words[i]);
  }
  return names;
}

}  // namespace

void Play(const Row& row, FrontEnd& window, Module& module) {
  if (row.opened) {
    window.Give({{Action::Choose, "Comport_select", "COM01"}});
    window.Give({{Action::Click, "rbComOpen", ""}});
    ASSERT_TRUE(window.State("rbComOpen").checked) << "COM01 did not open";
  }
  // Counted after the opening, so whatever that sent or showed is not held against the row.
  const std::size_t boxesBefore = window.Boxes().size();
  const std::size_t framesBefore = module.Received().size();

  for (const std::string& step : row.steps) {
    SCOPED_TRACE(step);
    const auto w = Words(step);
    if (w.at(0) == "answer") {
      std::vector<Answer> answers;
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "Yes") answers.push_back(Answer::Yes);
        else if (w[i] == "No") answers.push_back(Answer::No);
        else if (w[i] == "Dismiss") answers.push_back(Answer::Dismiss);
        else if (w[i] == "Shut") answers.push_back(Answer::Shut);
        else throw std::runtime_error("no answer " + w[i]);
      }
      window.SetAnswers(answers);
    } else if (w.at(0) == "module") {
      module.Control(Rest(step, 1));
    } else {
      std::vector<Action> actions;
      // Joined actions reach the window in a single Give. The split comes before unquoting, so " &
      // " separates even inside quotes.
      for (const std::string& part : Split(step, " & ")) actions.push_back(ParseAction(part));
      window.Give(actions);
    }
  }

  std::vector<std::string> frames = module.Received();
  // Drops what was there before the steps: with 2 before and 5 now, the last 3 stay. The min keeps
  // the erase in range should the list have become shorter.
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(framesBefore, frames.size())));
  std::vector<SeenBox> boxes = window.Boxes();
  boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(std::min(boxesBefore, boxes.size())));
  std::vector<std::string> wantFrames, wantBoxes;
  // Frames and boxes are compared only if the row mentions them. "sent nothing" and "no box" set
  // the flag but add no entry, so the wanted list stays empty and anything seen fails.
  bool framesSaid = false, boxesSaid = false, closedSaid = false;
  for (const std::string& line : row.expect) {
    SCOPED_TRACE(line);
    const auto w = Words(line);
    const std::string& what = w.at(0);
    if (what == "sent") {
      framesSaid = true;
      if (line != "sent nothing") wantFrames.push_back(Rest(line, 1));
    } else if (what == "box") {
      boxesSaid = true;
      // Going through KindNamed makes a misspelt kind throw instead of merely failing to match.
      wantBoxes.push_back(std::string(KindName(KindNamed(w.at(1)))) + " " + Rest(line, 2));
    } else if (line == "no box") {
      boxesSaid = true;
    } else if (what == "bar") {
      EXPECT_EQ(window.State("pMsgBar").text, Unquote(Rest(line, 1)));
    } else if (what == "on" || what == "off") {
      for (const std::string& name : Controls(w)) {
        EXPECT_EQ(window.State(name).enabled, what == "on") << name << " should be " << what;
      }
    } else if (what == "checked" || what == "unchecked") {
      for (const std::string& name : Controls(w)) {
        EXPECT_EQ(window.State(name).checked, what == "checked") << name << " should be " << what;
      }
    } else if (what == "text") {
      EXPECT_EQ(window.State(w.at(1)).text, Unquote(Rest(line, 2))) << w.at(1);
    } else if (line == "closed") {
      closedSaid = true;
    } else {
      ADD_FAILURE() << "an expectation the player does not know: " << line;
    }
  }
  if (framesSaid) {
    EXPECT_EQ(frames, wantFrames) << "the requests the module received";
  }
  std::vector<std::string> shown;
  for (const SeenBox& box : boxes) shown.push_back(std::string(KindName(box.kind)) + " " + box.text);
  if (boxesSaid) {
    EXPECT_EQ(shown, wantBoxes) << "the boxes shown";
  }
  // Checked for every row: without a "closed" line the window must still be open.
  EXPECT_EQ(window.Closed(), closedSaid) << "the window's close";
}

}  // namespace corvant::scenario
