// The wall in a browser: the routes and live events of `corvant serve` over
// the wall model. Every port of the device map, and every port added by
// URL, is a line; each line has one worker at a time, which runs a job
// (census, snapshot, diff, apply) through the same session and jobs as the
// command-line tool and answers with the document the tool's --json gives.
// The page (tools/serve/page) uses nothing but these routes; docs/serve.md
// and docs/openapi.yaml describe them.
#pragma once

#include <memory>
#include <string>

#include "tools/serve/server.h"
#include "wall/session_log.h"

namespace corvant::wallview {

struct Settings {
  wall::SessionLog* log = nullptr;  // every exchange recorded
  std::string logPath;              // served at /api/log when set
};

class WallView {
 public:
  // Registers the routes on `server` (before its Start).
  WallView(serve::Server& server, Settings settings);
  // Waits for every job: a run's stop (wall::RequestStop) ends them
  // between exchanges.
  ~WallView();
  WallView(const WallView&) = delete;
  WallView& operator=(const WallView&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvant::wallview
