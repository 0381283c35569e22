// The commissioning report: what the page and the CSV say about a wall, and
// the command around them. The page's rendering in a real browser is checked
// by report_render.py.
#include "tools/cli/wall_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_fixture.h"

namespace corvant::cli::test {
namespace {

namespace fs = std::filesystem;

// A version string a module could send and a spreadsheet or a browser
// would love to interpret.
const std::string kHostileVersion = "<script>alert(\"x\")</script>, 'q'\r\n&amp;";

// Only the IP address varies; mask, gateway and first DNS server are the same for each set, and
// the last member is 0. The parse results are dereferenced unchecked, so ip has to be a valid
// address literal.
NetworkSettings Net(const char* ip) {
  std::string why;
  return {*ParseAddress(ip, &why), *ParseAddress("255.255.255.0", &why),
          *ParseAddress("192.168.20.1", &why), *ParseAddress("192.168.20.2", &why), 0};
}

// Builds a set with nothing missing, so a test can take one part away and expect exactly that part
// to be reported. The MAC ends in the ID twice (ID 3 gives 02:43:56:00:03:03), so sets with
// different IDs share a MAC only when a test copies one.
SetRecord Found(std::uint8_t id, const char* ip, std::string version = "1.05ABCDEF") {
  SetRecord s;
  s.id = id;
  s.version = std::move(version);
  s.mac = std::array<std::uint8_t, 6>{0x02, 0x43, 0x56, 0x00, id, id};
  s.network = Net(ip);
  // Boards go in by ascending number, which puts board n at index n - 1; tests below rely on this
  // when they index or shorten the list.
  for (std::uint8_t b = 1; b <= 8; ++b) s.boards.push_back({b, 0});
  return s;
}

// Fills in the ID and the network only. Version, MAC and boards stay unset, and the tests expect
// what a plan leaves unset not to count as a difference.
SetRecord Planned(std::uint8_t id, const char* ip) {
  SetRecord s;
  s.id = id;
  s.network = Net(ip);
  return s;
}

// Sets 1-3 found (2 at the wrong address, 3 with a hostile version), 1-4
// planned: 4 is silent.
SnapshotSite FewSets() {
  SnapshotSite site;
  site.name = "lobby";
  site.source = "lobby.json";
  site.planSource = "plan.json";
  Wall wall;
  wall.sets = {Found(1, "192.168.20.11"), Found(2, "192.168.20.99"),
               Found(3, "192.168.20.13", kHostileVersion)};
  Wall plan;
  for (std::uint8_t id = 1; id <= 4; ++id)
    plan.sets.push_back(Planned(id, ("192.168.20." + std::to_string(10 + id)).c_str()));
  site.lines.push_back({"COM3", wall, plan});
  return site;
}

// An RFC 4180 reader, strict: a test of the writer must not forgive it.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Each pass of the loop reads one field and then the separator behind it. Anything other than a
  // comma or CRLF in that place throws.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      // The first ++i steps over the opening quote. The loop has no end condition: it leaves by
      // the break at the closing quote, or throws when the text runs out.
      for (++i;; ++i) {
        if (i >= text.size()) throw std::runtime_error("open quote");
        if (text[i] == '"') {
          // A doubled quote stands for one quote inside the field, so "say ""hi""" reads as say
          // "hi". The extra ++i skips the second of the pair.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            // Moves past the closing quote, so the separator check below sees what follows it;
            // "a"b is therefore rejected.
            ++i;
            break;
          }
        } else {
          field += text[i];
        }
      }
    } else {
      // A lone CR or LF ends the field here too, and then fails the CRLF check below.
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') throw std::runtime_error("quote inside an unquoted field");
        field += text[i++];
      }
    }
    row.push_back(std::move(field));
    // A moved-from string has no guaranteed content, so it is cleared before the next field is
    // collected; row gets the same treatment.
    field.clear();
    if (i < text.size() && text[i] == ',') {
      // A comma right before CRLF still yields a last, empty field, because the next pass reads
      // nothing and pushes it. This is how an empty version comes back as the ninth column.
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      i += 2;
      rows.push_back(std::move(row));
      row.clear();
    } else {
      throw std::runtime_error("expected , or CRLF at byte " + std::to_string(i));
    }
  }
  // Only text that ends right after a comma gets here with a row still open; text ending inside or
  // after a field has already thrown in the loop.
  if (!row.empty()) throw std::runtime_error("last row without CRLF");
  return rows;
}

TEST(Report, StatesAndSummaryOfAWallAgainstItsPlan) {
  const Report r = BuildReport(FewSets());
  ASSERT_EQ(r.lines.size(), 1u);
  // Set 3 counts as planned despite its odd version, because the plan states no version to compare
  // with.
  const std::vector<std::pair<int, SetState>> expected = {
      {1, SetState::AsPlanned}, {2, SetState::Differs}, {3, SetState::AsPlanned},
      {4, SetState::Silent}};
  ASSERT_EQ(r.lines[0].sets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.lines[0].sets[i].id, expected[i].first);
    EXPECT_EQ(r.lines[0].sets[i].state, expected[i].second) << "ID " << expected[i].first;
  }
  const ReportSet& two = r.lines[0].sets[1];
  ASSERT_EQ(two.differences.size(), 1u);
  EXPECT_EQ(two.differences[0].what, "IP address");
  EXPECT_EQ(two.differences[0].planned, "192.168.20.12");
  EXPECT_EQ(two.differences[0].found, "192.168.20.99");
  EXPECT_EQ(r.Summary(), "4 sets, 2 as planned, 1 differs from the plan, 1 silent");

  // Every set as planned reads as the customer expects it to.
  SnapshotSite good = FewSets();
  // Moves set 2 to its planned address and drops the silent set 4 from the plan, which leaves
  // three sets that all match.
  good.lines[0].wall.sets[1].network = Net("192.168.20.12");
  good.lines[0].plan->sets.pop_back();
  EXPECT_EQ(BuildReport(good).Summary(), "3 sets, 3 as planned");
  // Without a plan there is nothing to differ from; a set read only in part failed.
  SnapshotSite noPlan = FewSets();
  noPlan.lines[0].plan.reset();
  // Cutting the list to five boards loses 6, 7 and 8, the numbers the message has to name. Set 2
  // keeps its .99 address and still counts as read completely, as no plan contradicts it.
  noPlan.lines[0].wall.sets[0].boards.resize(5);
  noPlan.lines[0].wall.sets[2].mac.reset();
  const Report np = BuildReport(noPlan);
  EXPECT_EQ(np.Summary(), "3 sets, 1 read completely, 2 failed");
  EXPECT_EQ(np.lines[0].sets[0].missing, std::vector<std::string>{"levels of boards 6, 7, 8"});
  EXPECT_EQ(np.lines[0].sets[2].missing, std::vector<std::string>{"MAC address"});
}

TEST(Report, LevelsAndSharedAddressesAreFlagged) {
  SnapshotSite site = FewSets();
  Wall& wall = site.lines[0].wall;
  wall.sets[0].boards[2].level = 2;       // board 3 of set 1 tuned...
  site.lines[0].plan->sets[0].boards = {{3, 1}};  // ...to another level than planned
  wall.sets[2].mac = wall.sets[1].mac;    // a cloned MAC
  // A second line whose set holds an address of the first line.
  Wall other;
  // The address collides with set 1 on COM3, but ID 7 gives a MAC of its own, so only the IP note
  // is expected.
  other.sets = {Found(7, "192.168.20.11")};
  // Growing lines can move its elements, so the wall reference must not be used from here on.
  site.lines.push_back({"COM4", other, std::nullopt});
  const Report r = BuildReport(site);
  const ReportSet& one = r.lines[0].sets[0];
  EXPECT_EQ(one.state, SetState::Differs);
  // Found level 2 against planned level 1 is the single difference: the seven boards the plan does
  // not list are not compared, and the shared address is a note, not a difference.
  ASSERT_EQ(one.differences.size(), 1u);
  EXPECT_EQ(one.differences[0].what, "Board 3 (QI) level");
  EXPECT_EQ(one.notes, std::vector<std::string>{"same IP address as COM4 ID 7"});
  EXPECT_EQ(r.lines[0].sets[1].notes, std::vector<std::string>{"same MAC address as COM3 ID 3"});
  EXPECT_EQ(r.lines[1].sets[0].notes, std::vector<std::string>{"same IP address as COM3 ID 1"});
  EXPECT_NE(ReportHtml(r).find("Check:</span> same MAC address as COM3 ID 3"), std::string::npos);
}

TEST(Report, CsvParsedBackEqualsTheSnapshot) {
  SnapshotSite site = FewSets();
  Wall& wall = site.lines[0].wall;
  // A comma and quotes in one version force the writer to quote the field and double its quotes;
  // the next set covers an empty version.
  wall.sets.push_back(Found(5, "192.168.20.15", "1,05 \"beta\""));
  wall.sets.push_back(Found(6, "192.168.20.16", ""));
  const std::string csv = ReportCsv(site);
  std::vector<std::vector<std::string>> rows;
  ASSERT_NO_THROW(rows = ParseCsv(csv)) << csv;
  ASSERT_EQ(rows.size(), wall.sets.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Port", "ID", "MAC", "IP", "Mask", "Gateway",
                                               "DNS0", "DNS1", "Version"}));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& f = rows[i];
    ASSERT_EQ(f.size(), 9u) << "row " << i;
    EXPECT_EQ(f[0], "COM3");
    SetRecord back;
    back.id = static_cast<std::uint8_t>(std::stoi(f[1]));
    back.mac = ParseMac(f[2]);
    std::string why;
    NetworkSettings n;
    // An address that fails to parse becomes 1, a value no set here uses, so the final comparison
    // fails. A fallback of 0 would go unnoticed in the last network field, which really is 0.
    for (std::size_t k = 0; k < kNetworkFields.size(); ++k)
      n.*kNetworkFields[k].member = ParseAddress(f[3 + k], &why).value_or(1);
    back.network = n;
    // The version as recorded, only defused for the spreadsheet (its line
    // break as \x0D\x0A).
    EXPECT_EQ(f[8], CsvDefused(wall.sets[i - 1].version.value_or(""))) << "row " << i;
    // The version cell was checked on its own above, since escaping changes its text. With version
    // and boards copied over, the last comparison tests ID, MAC and network.
    back.version = wall.sets[i - 1].version;
    back.boards = wall.sets[i - 1].boards;  // the CSV is for the network team: no levels
    EXPECT_EQ(back, wall.sets[i - 1]) << "row " << i << ": " << csv;
  }
}

TEST(Report, EveryTextOnThePageIsText) {
  SnapshotSite site = FewSets();
  site.name = "Lobby <b>\"A\" & 'B'</b>";
  site.source = "<img src=x onerror=alert(1)>.json";
  const std::string html = ReportHtml(BuildReport(site));
  // These searches cover the whole page, so its own markup has to do without these tags as well.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;, &#39;q&#39;\\x0D\\x0A"
                      "&amp;amp;"),
            std::string::npos);
  EXPECT_NE(html.find("Lobby &lt;b&gt;&quot;A&quot; &amp; &#39;B&#39;&lt;/b&gt;"),
            std::string::npos);

  // Valid characters pass unchanged, while bytes that do not form valid UTF-8 are escaped one by
  // one. The explicit length 5 keeps the text after the embedded NUL, where a plain literal would
  // stop.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.05 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "1.05 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b\x1B\x7F", 5), "a\\x00b\\x1B\\x7F"},
      {"\xC2\x85", "\\x85"},                         // C1 control NEL
      {"\xFF\xC3", "\\xFF\\xC3"},                     // not UTF-8, truncated sequence
      {"\xC0\xAF", "\\xC0\\xAF"},                     // overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},             // a surrogate
      {"\xEF\xBF\xBE", "\\uFFFE"},                    // not a character in XML
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},   // past U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(HtmlText(in), out);
}

// Quoted as RFC 4180 says, and defused for the spreadsheet it is opened
// in: no cell starts a formula, no control byte goes out raw.
TEST(Report, CsvFieldQuotingAndDefusing) {
  // The apostrophe goes inside the quotes, so defusing comes before quoting. Escaped line breaks
  // need no quotes, a leading tab or CR is defused like a formula sign, and an equals sign further
  // in, as in 1.05=x, is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 1.05", "plain 1.05"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "two\\x0D\\x0Alines"},
      {"lf\n", "lf\\x0A"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\\x09=1"},
      {"\r=1", "'\\x0D=1"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J", "\\x1B[2J"},
      {"1.05=x", "1.05=x"},
      // C1 controls, as version bytes 0x80-0x9F arrive (UTF-8), escaped as text and HTML are;
      // a Latin-1 letter stays.
      {"1.05\u0080\u009B2J\u0085", "1.05\\x80\\x9B2J\\x85"},
      {"caf\u00E9", "caf\u00E9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CsvField(in), out) << in;
}

// ------------------------------------------------------------ the command

struct Files {
  Files() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/corvant-report-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Files() { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes exact.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

TEST(ReportCommand, WritesThePageAndTheCsvAndRefusesWhatWouldLoseData) {
  Files f;
  const SnapshotSite site = FewSets();
  // The time is set on a copy, so site stays as built and can serve for the CSV comparison below.
  Wall snapshotWall = site.lines[0].wall;
  snapshotWall.taken = "2024-05-14T10:12:40+0200";
  const std::string snap = f.Write("lobby.json", WallText(snapshotWall));
  const std::string plan = f.Write("plan.json", WallText(*site.lines[0].plan));
  const std::string html = (f.dir / "report.html").string();

  Outcome r = RunTool({"report", snap, "--plan", plan, "-o", html});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Wrote " + html + ": 4 sets, 2 as planned, 1 differs from the plan, 1 silent.\n");
  const std::string page = Files::Read(html);
  EXPECT_NE(page.find("2024-05-14 10:12:40 (UTC+02:00)"), std::string::npos);
  EXPECT_NE(page.find("Differs from the plan"), std::string::npos);
  EXPECT_NE(page.find("No answer: the plan has this set, the snapshot does not."),
            std::string::npos);

  // --port names the line a wall file does not record; without -o, stdout.
  r = RunTool({"--port", "COM3", "report", snap, "--csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The file carries a time and site carries a plan, yet both give the same CSV: neither shows up
  // in it.
  EXPECT_EQ(r.out, ReportCsv(site));

  // The page from the first run is still there, and writing over it succeeds; only the command's
  // own input files are protected. With --json the summary arrives on stdout as JSON.
  r = RunTool({"--json", "report", snap, "--plan", plan, "-o", html});
  EXPECT_EQ(r.code, 0);
  const auto doc = r.Json();
  EXPECT_EQ(doc["summary"], "4 sets, 2 as planned, 1 differs from the plan, 1 silent");
  EXPECT_EQ(doc["sets"][1]["state"], "differs from the plan");
  EXPECT_EQ(doc["sets"][3]["state"], "silent");

  // Refusals: nothing written, the snapshot untouched.
  const std::string before = Files::Read(snap);
  const std::string notJson = f.Write("broken.json", "{\"format\": \"corvant-wall/1\", \"sets\": [");
  // The refused runs that could create a file share this target, so one check after the loop
  // covers them.
  const std::string other = (f.dir / "other.html").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The second case spells the plan's path with an extra "." in it, so comparing the paths as
  // plain strings would miss that both name one file.
  const std::vector<Case> refusals = {
      {{"report", snap, "-o", snap}, kExitUsage, "the report would replace it"},
      {{"report", snap, "--plan", plan, "-o", (f.dir / "." / "plan.json").string()}, kExitUsage, "would replace it"},
      {{"report", snap, "--plan", plan, "--csv", "-o", other}, kExitUsage, "--plan does not apply"},
      {{"report", (f.dir / "missing.json").string(), "-o", other}, kExitFile, "cannot read"},
      {{"report", notJson, "-o", other}, kExitUsage, "not valid JSON"},
      {{"report", snap, "--plan", notJson, "-o", other}, kExitUsage, "broken.json: not valid"},
      {{"report", snap, "-o", (f.dir / "no/such/dir/r.html").string()}, kExitFile, "cannot write"},
      {{"--id", "2", "report", snap, "-o", other}, kExitUsage, "--id does not apply to report"},
  };
  for (const Case& c : refusals) {
    r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Files::Read(snap), before);
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace corvant::cli::test
