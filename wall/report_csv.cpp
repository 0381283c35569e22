// The report as CSV: what the snapshot found, a row per set, for the
// network team's DHCP reservations.
#include "wall/report.h"
#include "wall/text.h"


namespace corvant::wall {

std::string CsvDefused(std::string_view text) {
  std::string s;
  // A leading = + - @ (or tab, carriage return) makes a spreadsheet run the
  // cell as a formula: an apostrophe in front keeps it text.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    s += '\'';
  // Control characters (C0, DEL and the C1 ones a version byte 0x80-0x9F
  // becomes) as \xNN, as the text and the page show them.
  return s + ShownText(text);
}

std::string CsvField(std::string_view raw) {
  const std::string text = CsvDefused(raw);
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

std::string ReportCsv(const SnapshotSite& site) {
  std::string c = "Port,ID,MAC,IP,Mask,Gateway,DNS0,DNS1,Version\r\n";
  for (const SnapshotLine& line : site.lines)
    for (const SetRecord& s : line.wall.sets) {
      std::vector<std::string> f{line.port, std::to_string(s.id), s.mac ? MacText(*s.mac) : ""};
      for (const NetworkField& nf : kNetworkFields)
        f.push_back(s.network ? AddressText((*s.network).*nf.member) : "");
      f.push_back(s.version.value_or(""));
      for (std::size_t i = 0; i < f.size(); ++i) c += (i ? "," : "") + CsvField(f[i]);
      c += "\r\n";
    }
  return c;
}

}  // namespace corvant::wall
