// A server on the loopback with a few routes of the tests' own, started
// with the options a test gives, stopped and its workers joined after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "tools/serve/server.h"

namespace corvant::serve::test {

// Runs a real Server inside the test process, with routes that exercise its edges. Serve registers
// the routes, starts the server and keeps the reported port in port_, which Host and Get read, so
// a test calls Serve first. One route answers from threads kept in workers_, and TearDown joins
// them after stopping the server.
class ServeTest : public ::testing::Test {
 protected:
  void Serve(Options options = {}) {
    options.version = "test";
    server_ = std::make_unique<Server>(std::move(options));
    server_->Route("GET", "/api/lines/{port}/census", [](const Request& r) {
      return Response::Json(200, {{"port", r.params.at("port")}});
    });
    server_->Route("POST", "/api/echo", [](const Request& r) {
      return Response::Json(200, {{"body", r.body}, {"a", r.Query("a").value_or("")}});
    });
    server_->RouteAsync("GET", "/api/later", [this](Request, Responder responder) {
      // Two calls of this handler at once would otherwise grow workers_ together.
      std::lock_guard hold(lock_);
      workers_.emplace_back([r = std::move(responder)]() mutable {
        r.Send(Response::Json(200, {{"from", "worker"}}));
      });
    });
    // The responder is destroyed without an answer; the client must still get one, a 500.
    server_->RouteAsync("GET", "/api/dropped", [](Request, Responder) {});
    server_->Route("GET", "/api/download/{name}", [](const Request& r) {
      Response out;
      out.contentType = "text/csv";
      out.body = "id\n1\n";
      // The decoded name goes in as it is, line breaks included, to test what the server makes of
      // them.
      out.headers.emplace_back("Content-Disposition", "attachment; filename=" + r.params.at("name"));
      return out;
    });
    server_->Route("GET", "/api/throws",
                   [](const Request&) -> Response { throw std::runtime_error("handler failed"); });
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = server_->Port();
  }

  void TearDown() override {
    // Stopping comes first because the loop below walks workers_ without lock_. A thread left
    // unjoined would end the process when the vector is destroyed.
    if (server_) server_->Stop();
    for (auto& w : workers_) w.join();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  HttpReply Get(const std::string& target, Fields fields = {}) {
    return Fetch(port_, "GET", target, std::move(fields));
  }

  std::unique_ptr<Server> server_;
  unsigned short port_ = 0;
  std::mutex lock_;
  std::vector<std::thread> workers_;
};

}  // namespace corvant::serve::test
