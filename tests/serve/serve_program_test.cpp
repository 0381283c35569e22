// `corvant serve` as a technician starts it: the real program, the page's
// address on its output, the API answering on the loopback with the ports
// of the device map, and a stop that ends it like any run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "support/pty_port.h"

// Starts the command-line program as a child process and tests it from outside, by its output, its
// exit code and HTTP on the port it reports. ServeProgram owns the child and a temporary folder
// that takes both output streams. A test either waits for the address with Url and later ends the
// child with Stop, or, where the start is meant to fail, goes straight to Finish. PortOf turns the
// reported address into the port that Fetch needs.
extern char** environ;

namespace corvant::serve::test {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServeProgram {
 public:
  explicit ServeProgram(std::vector<std::string> args) {
    char tmpl[] = "/tmp/corvant-serve-XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array.
    dir_ = mkdtemp(tmpl);
    // The wall view's own session log goes under the test's folder.
    setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These actions run in the child before the program does. Output goes to files rather than
    // pipes, so Slurp can read it while the child runs and again after it has ended.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE), const_cast<char*>("serve")};
    // The pointers lead into args, which lives until the constructor returns, well after the spawn
    // has used them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Passing environ hands the child the XDG_STATE_HOME set above.
    EXPECT_EQ(posix_spawn(&pid_, CORVANT_CLI_EXE, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
  }
  ~ServeProgram() {
    // A child is still held here when an ASSERT left the test early; after Finish pid_ is -1. The
    // wait reaps the killed child before its folder is removed.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // The page's address, once the program has said it (it says it once
  // it listens).
  std::string Url() {
    const std::regex said(R"(Serving the wall view on (http://\S+))");
    // 500 rounds of 10 ms give the program about five seconds to say its address.
    for (int i = 0; i < 500; ++i) {
      std::smatch m;
      const std::string out = Slurp(dir_ + "/out");
      if (std::regex_search(out, m, said)) return m[1];
      // A child that has already ended will say nothing more. It is reaped here, and pid_ is
      // cleared so that the destructor does not signal an id the system may have given to another
      // process.
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no address said; stderr: " << Slurp(dir_ + "/err");
    return "";
  }

  struct Ended {
    int code;
    std::string out, err;
  };
  // The tests assert on the address from Url before they come here, so pid_ still names the child.
  Ended Stop(int sig) {
    kill(pid_, sig);
    return Finish();
  }
  // Waits for the program to end by itself; one that is still running
  // after a minute is a failure (and is killed).
  Ended Finish() {
    // waitpid gives 0 while the child runs; once it has ended, the same call reaps it and fills
    // status_. 6000 rounds of 10 ms make the minute.
    for (int i = 0; i < 6000 && waitpid(pid_, &status_, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Signal 0 only asks whether the process exists. If the loop has reaped the child, this fails
    // and status_ stays as the loop left it.
    if (kill(pid_, 0) == 0 && waitpid(pid_, &status_, WNOHANG) == 0) {
      ADD_FAILURE() << "still running";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
    // A child ended by a signal is given 128 plus the signal's number, as shells do: SIGKILL,
    // number 9, gives 137.
    return {WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_), Slurp(dir_ + "/out"),
            Slurp(dir_ + "/err")};
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = 0;
};

unsigned short PortOf(const std::string& url) {
  const std::regex port(R"(^http://[^/]*:(\d+)/)");
  std::smatch m;
  return std::regex_search(url, m, port) ? static_cast<unsigned short>(std::stoi(m[1])) : 0;
}

TEST(ServeProgram, ServesTheMapsPortsOnTheLoopbackAndEndsAtAStop) {
  corvant::test::ScopedDeviceMap map("COM1 /dev/null-a\nCOM7 socket://127.0.0.1:9\n");
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ServeProgram program({"--no-browser"});
    const std::string url = program.Url();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_EQ(url.find('#'), std::string::npos) << "no token on the loopback: " << url;
    const unsigned short port = PortOf(url);
    ASSERT_NE(port, 0);

    const HttpReply page = Fetch(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Corvant wall view"), std::string::npos);

    const HttpReply ports = Fetch(port, "GET", "/api/ports");
    ASSERT_EQ(ports.status, 200) << ports.body;
    const auto doc = nlohmann::json::parse(ports.body);
    ASSERT_EQ(doc["ports"].size(), 2u) << ports.body;
    // The map says COM1 and COM7; the API answers with the number in two digits.
    EXPECT_EQ(doc["ports"][0]["port"], "COM01");
    EXPECT_EQ(doc["ports"][0]["device"], "/dev/null-a");
    EXPECT_EQ(doc["ports"][1]["port"], "COM07");
    EXPECT_EQ(doc["ports"][1]["device"], "socket://127.0.0.1:9");

    EXPECT_EQ(Fetch(port, "GET", "/api/ports", {{"Host", "attacker.example:" + std::to_string(port)}}).status,
              421)
        << "a page of another site reached us by DNS rebinding";

    const auto ended = program.Stop(sig);
    // For SIGTERM this shows that the program caught the signal and exited by itself, since dying
    // of it would give 128 + 15 = 143. For SIGINT both ways give 130, and the words on standard
    // error tell them apart.
    EXPECT_EQ(ended.code, 130);
    EXPECT_NE(ended.err.find(sig == SIGINT ? "stopped by Ctrl-C" : "stopped by SIGTERM"), std::string::npos)
        << ended.err;
    EXPECT_ANY_THROW(Fetch(port, "GET", "/api/health")) << "still answering after the stop";
  }
}

TEST(ServeProgram, AnotherAddressThanTheLoopbackNeedsTheToken) {
  char tmpl[] = "/tmp/corvant-token-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  const std::string token = "a-token-for-the-test-0123456789";
  // The file ends in a line break that is no part of the token: the checks below use the token
  // without it.
  ASSERT_EQ(write(fd, (token + "\n").data(), token.size() + 1), static_cast<ssize_t>(token.size() + 1));
  close(fd);
  ServeProgram program({"--no-browser", "--listen", "0.0.0.0:0", "--token-file", tmpl});
  const std::string url = program.Url();
  // The address carries the token, so once it has been said the file has been read and can go.
  std::remove(tmpl);
  ASSERT_NE(url.find("#token=" + token), std::string::npos) << "the page gets the token in the fragment: " << url;
  const unsigned short port = PortOf(url);
  ASSERT_NE(port, 0);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Fetch(port, "GET", "/api/ports", {{"Host", host}}).status, 401);
  EXPECT_EQ(Fetch(port, "GET", "/api/ports", {{"Host", host}, {"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(program.Stop(SIGTERM).code, 130);
}

TEST(ServeProgram, AListenAddressThatCannotBeUsedIsSaid) {
  // Code 2 goes with an argument that is refused as written, code 3 with a well-formed address
  // that the system will not give.
  const struct {
    const char* listen;
    int code;
    const char* said;
  } cases[] = {
      {"nonsense", 2, "--listen takes ADDRESS:PORT"},
      {"127.0.0.1:99999", 2, "a port from 0 to 65535"},
      {"192.0.2.1:0", 3, "cannot serve on 192.0.2.1:0"},  // an address of no interface here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    ServeProgram program({"--no-browser", "--listen", c.listen});
    const auto ended = program.Finish();
    EXPECT_EQ(ended.code, c.code);
    EXPECT_NE(ended.err.find(c.said), std::string::npos) << ended.err;
    EXPECT_EQ(ended.out, "");
  }
}

}  // namespace
}  // namespace corvant::serve::test
