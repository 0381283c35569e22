/*
 * Runs ser2net as a child process on loopback ports. The constructor picks ports and file names,
 * Start writes the configuration, spawns the server and polls a probe port until it accepts, and
 * Stop ends and reaps the child. These steps share pid_, which is above zero only while a child is
 * still to be reaped.
 */
#include "support/ser2net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace corvant::test {
namespace {

bool Connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // The port in the address is still 0 here, so the system picks a free one and getsockname reads
  // it back. If either call fails the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Ser2net::Installed() { return access("/usr/sbin/ser2net", X_OK) == 0; }

Ser2net::Ser2net(std::vector<Ser2netPort> ports) : ports_(std::move(ports)) {
  for (auto& p : ports_) p.port = FreeTcpPort();
  probePort_ = FreeTcpPort();
  char stem[] = "/tmp/corvant-ser2net-XXXXXX";
  const int fd = mkstemp(stem);
  if (fd >= 0) close(fd);
  config_ = std::string(stem) + ".yaml";
  log_ = std::string(stem) + ".log";
  std::remove(stem);
}

Ser2net::~Ser2net() {
  Stop();
  std::remove(config_.c_str());
  std::remove(log_.c_str());
}

std::string Ser2net::Url(std::size_t index) const {
  const Ser2netPort& p = ports_.at(index);
  return std::string(p.rfc2217 ? "rfc2217" : "socket") + (p.tls.empty() ? "" : "+tls") +
         "://127.0.0.1:" + std::to_string(p.port);
}

bool Ser2net::Start(std::string* why) {
  Stop();
  if (!Installed()) {
    *why = "ser2net is not installed (scripts/install-deps)";
    return false;
  }
  {
    // chardelay off and nodelay on: replies go out as they come (see
    // docs/network.md).
    std::ofstream c(config_);
    c << "%YAML 1.1\n---\n";
    int n = 0;
    // The accepter is written from the outermost layer inwards: telnet if RFC 2217 is wanted, then
    // ssl if TLS is, then tcp with the address.
    for (const Ser2netPort& p : ports_) {
      c << "connection: &port" << n++ << "\n"
        << "  accepter: " << (p.rfc2217 ? "telnet(rfc2217)," : "")
        << (p.tls.empty() ? "" : "ssl(" + p.tls + "),") << "tcp(nodelay)"
        << ",127.0.0.1," << p.port << "\n"
        << "  connector: serialdev," << p.device << ",115200n81,local\n"
        << "  options:\n    chardelay: false\n";
      if (!p.authdir.empty()) c << "    authdir: " << p.authdir << "\n";
    }
    // The probe leads to a device that does not exist, so polling it leaves the served devices
    // alone.
    c << "connection: &probe\n  accepter: tcp,127.0.0.1," << probePort_
      << "\n  connector: serialdev,/dev/corvant-no-such-device,115200n81,local\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in order: standard output must already be the log when standard error is made
  // a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string config = config_;
  // With -n the server stays in the foreground, so pid_ is the server itself and can be signalled
  // and waited for.
  char* argv[] = {const_cast<char*>("ser2net"), const_cast<char*>("-n"), const_cast<char*>("-d"),
                  const_cast<char*>("-u"), const_cast<char*>("-c"), config.data(), nullptr};
  const int rc = posix_spawn(&pid_, "/usr/sbin/ser2net", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    *why = "cannot start ser2net";
    return false;
  }
  // It says nothing when ready: it is when its accepters take connections.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Connects(probePort_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused and Stop must not signal it.
      pid_ = -1;
      *why = "ser2net ended at start (see its log " + log_ + ")";
      return false;
    }
    if (std::chrono::steady_clock::now() > limit) {
      Stop();
      *why = "ser2net did not listen within 5 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Ser2net::Stop() {
  // Passed to kill, 0 or -1 would signal a whole group of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // ser2net can sit in its shutdown while a line drains; after five seconds
  // the server goes the hard way rather than hang the suite.
  for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
    // 500 sleeps of 10 ms make the five seconds.
    if (waited == 500) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
}

}  // namespace corvant::test
