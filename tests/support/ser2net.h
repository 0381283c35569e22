// ser2net (Debian's serial device server) as a child of the test, serving
// serial devices on free 127.0.0.1 ports by RFC 2217 or raw TCP.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvant::test {

struct Ser2netPort {
  bool rfc2217 = true;
  std::string device;  // e.g. the simulator's pseudo-terminal
  int port = 0;        // chosen by Ser2net
  // The ssl gensio's options ("key=K,cert=C", with ",clientauth" to
  // require a client certificate): TLS under the line when given.
  std::string tls{};
  // Where ser2net looks for the client certificates it lets in, by user:
  // AUTHDIR/USER/allowed_certs (with ",clientauth" in `tls`).
  std::string authdir{};
};

class Ser2net {
 public:
  explicit Ser2net(std::vector<Ser2netPort> ports);
  ~Ser2net();  // Stop()
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Starts the server and waits until it listens. False with a reason
  // when there is no ser2net or it did not come up.
  bool Start(std::string* why);
  // SIGTERM and wait; the ports stay chosen for the next Start.
  void Stop();
  bool Running() const { return pid_ > 0; }

  // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT" ("+tls" for a
  // TLS port).
  std::string Url(std::size_t index) const;
  int Port(std::size_t index) const { return ports_.at(index).port; }
  const std::string& Log() const { return log_; }
  static bool Installed();

 private:
  std::vector<Ser2netPort> ports_;
  int probePort_ = 0;  // an accepter of its own to see it listen
  std::string config_, log_;
  pid_t pid_ = -1;
};

// A 127.0.0.1 TCP port nothing listens on right now.
int FreeTcpPort();

}  // namespace corvant::test
