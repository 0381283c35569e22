// The server with the built-in page and a fixed list of lines, for the page's
// test in a real browser (page_render.py): prints the page's address, then
// serves until its standard input ends.
//
//   serve-page-server [--token]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/serve/server.h"

using namespace corvant::serve;

int main(int argc, char** argv) {
  Options options;
  options.requireToken = argc > 1 && std::strcmp(argv[1], "--token") == 0;
  Server server(options);
  server.Route("GET", "/api/ports", [](const Request&) {
    return Response::Json(200, {{"ports", {"COM1", "COM2"}}});
  });
  // Two idle lines of the map, nothing read on them yet.
  server.Route("GET", "/api/lines", [](const Request&) {
    nlohmann::json lines = nlohmann::json::array();
    for (const char* port : {"COM1", "COM2"})
      lines.push_back({{"port", port}, {"source", "map"}, {"busy", nullptr}, {"census", nullptr},
                       {"reading", nullptr}, {"plan", nullptr}});
    return Response::Json(200, {{"lines", lines}});
  });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "serve-page-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.PageUrl().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  server.Stop();
  return 0;
}
