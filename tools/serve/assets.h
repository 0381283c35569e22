// The page, built into the binary from tools/serve/page at build time
// (embed_page.cmake), so nothing is ever read from disk by a request's path
// and the page works offline.
#pragma once

#include <string_view>
#include <vector>

namespace corvant::serve {

struct EmbeddedFile {
  std::string_view name;  // "index.html"
  std::string_view bytes;
};
// Written by embed_page.cmake.
const std::vector<EmbeddedFile>& EmbeddedPage();

struct Asset {
  std::string_view path;  // "/app.js"; index.html is also "/"
  std::string_view contentType;
  std::string_view bytes;
};
std::vector<Asset> PageAssets();

}  // namespace corvant::serve
