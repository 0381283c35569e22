// What an operator can put in a wall file for the command-line tool's
// `apply`: whatever it holds, the file is read or refused with a reason on
// one line, which is how the tool reports it.
#include <gtest/gtest.h>

#include <string>

#include "tools/cli/wall_model.h"

namespace corvant::cli {
namespace {

TEST(WallFileInput, EveryRefusalIsOneLineWhateverTheFileHolds) {
  const std::string head = R"({"format": "corvant-wall/1", "sets": )";
  const std::string net = R"("mask": "255.255.255.0", "gateway": "0.0.0.0", "dns0": "0.0.0.0", )"
                          R"("dns1": "0.0.0.0")";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a line break in a member's name",
       R"({"format": "corvant-wall/1", "sets": [], "co\nlour": 1})"},
      {"a carriage return in a set's member", head + R"([{"id": 2, "ver\rsion": "x"}]})"},
      {"a line break in a MAC", head + R"([{"id": 2, "mac": "02:43\n:56"}]})"},
      {"a line break in an address",
       head + R"([{"id": 2, "network": {"ip": "1.2\n.3.4", )" + net + "}}]}"},
      {"a raw line break inside a text", head + "[{\"id\": 2, \"mac\": \"02\n43\"}]}"},
      {"a control character in a board's member",
       head + R"([{"id": 2, "boards": [{"board": 1, "d\u0001e": 1}]}]})"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseWall(c.text, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << c.what << ": " << why;
  }
}

}  // namespace
}  // namespace corvant::cli
