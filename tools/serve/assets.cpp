/*
 * Turns the embedded files into servable assets, pairing each one's bytes with a URL path and a
 * content type picked by the name's ending.
 */
#include "tools/serve/assets.h"

#include <string>

namespace corvant::serve {
namespace {

std::string_view TypeOf(std::string_view name) {
  const auto ends = [&](std::string_view s) {
    // The size test comes first: for a shorter name the subtraction would wrap and substr would
    // throw.
    return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";  // RFC 9239
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::vector<Asset> PageAssets() {
  // Paths live as long as the program: the names are the embedded ones.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (const auto& f : EmbeddedPage()) p.push_back("/" + std::string(f.name));
    return p;
  }();
  std::vector<Asset> out;
  for (std::size_t i = 0; i < EmbeddedPage().size(); ++i) {
    const auto& f = EmbeddedPage()[i];
    // Index i pairs file and path, so EmbeddedPage() must keep the order and size it had at the
    // first call.
    out.push_back({paths[i], TypeOf(f.name), f.bytes});
    if (f.name == "index.html") out.push_back({"/", TypeOf(f.name), f.bytes});
  }
  return out;
}

}  // namespace corvant::serve
