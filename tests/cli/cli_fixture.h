// Running the tool in-process against the simulator on a real
// pseudo-terminal, with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "support/pty_port.h"
#include "tools/cli/wall_model.h"
#include "tools/cli/cli.h"
#include "tools/sim/simulator.h"

namespace corvant::cli::test {

struct Outcome {
  int code = -1;
  std::string out, err;
  // stdout as JSON; a failure of the test when it is not.
  nlohmann::json Json() const {
    try {
      return nlohmann::json::parse(out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << e.what() << "\n" << out;
      return nlohmann::json::object();
    }
  }
};

struct RunOptions {
  std::string input;         // what the operator types
  bool inTerminal = false;   // stdin is a terminal
  bool errTerminal = false;  // stderr is a terminal
  EventPump* pump = nullptr;
};

inline Outcome RunTool(const std::vector<std::string>& args, const RunOptions& o = {}) {
  std::ostringstream out, err;
  std::istringstream in(o.input);
  Console console{out, err, in, o.inTerminal, o.errTerminal, o.pump};
  Outcome r;
  r.code = Run(args, console);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The window's twenty octets of a network setting written as addresses.
inline NetworkOctets Octets(const char* ip, const char* mask, const char* gateway,
                            const char* dns0, const char* dns1) {
  NetworkSettings s;
  const char* texts[] = {ip, mask, gateway, dns0, dns1};
  for (std::size_t i = 0; i < 5; ++i)
    s.*kNetworkFields[i].member = *ParseAddress(texts[i], nullptr);
  return ToOctets(s);
}

// A private directory, removed with everything in it.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/corvant-cli-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A whole file as it stands on disk.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The simulator on COM1 of a private device map.
class OnSim : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  void Start(const std::vector<std::uint8_t>& ids) {
    sim::Options options;
    options.sets = sim::MakeChain(ids);
    Start(std::move(options));
  }
  void Start(sim::Options options) {
    Stop();
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    com_ = std::make_unique<sim::ScopedComMapping>(*sim_, 1);
    ASSERT_TRUE(com_->Ok());
  }
  void Stop() {
    com_.reset();
    sim_.reset();
  }
  sim::Simulator& Sim() { return *sim_; }
  void Inject(const char* fault, std::uint32_t count = 1) {
    std::string why;
    const auto f = sim::ParseFault(fault, &why);
    ASSERT_TRUE(f) << why;
    sim_->Inject(*f, count);
  }
  // The set at chain position `index`.
  sim::DisplaySet Set(std::size_t index) { return sim_->State(index); }

  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<sim::ScopedComMapping> com_;
};

// A module on COM1's pseudo-terminal that answers as a chain of display
// sets would, with `reply` deciding per request what the sets keep and what
// goes back: the faults the simulator is not meant to have. `reply` runs on
// the module's own thread.
class HandMadeModule {
 public:
  using Reply =
      std::function<std::vector<Frame>(std::vector<sim::DisplaySet>& sets, const Frame& request)>;
  HandMadeModule(std::vector<std::uint8_t> ids, Reply reply)
      : sets_(sim::MakeChain(ids)), reply_(std::move(reply)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~HandMadeModule() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Serve() {
    sim::FrameReader reader;
    while (!stop_) {
      for (const std::uint8_t b : port_.Receive(20, 5)) {
        if (!reader.Feed(b)) continue;
        for (const Frame& f : reply_(sets_, reader.Taken())) port_.Send(f);
      }
    }
  }

  corvant::test::PtyPort port_{1};
  std::vector<sim::DisplaySet> sets_;
  Reply reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers every request, but keeps nothing it is told.
inline HandMadeModule::Reply Forgetful() {
  return [](std::vector<sim::DisplaySet>& sets, const Frame& request) {
    std::vector<sim::DisplaySet> scratch = sets;  // writes land here and are lost
    return sim::AnswerRequest(scratch, request).replies;
  };
}

}  // namespace corvant::cli::test
