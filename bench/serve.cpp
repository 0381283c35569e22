// The HTTP core of `corvant serve` on the loopback: an event from Publish to
// a client that reads the stream, and a request from its first byte to the
// whole answer, each next to a bare TCP round trip on the same loopback
// (the floor: what the kernel takes with no server at all); and what the
// server adds to the process's memory, idle and with many event clients.
//
//   bench-serve [--quick]
#include <utility>  // before Asio: its headers use std::exchange

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "figures.h"
#include "serve/http_client.h"
#include "tools/serve/server.h"

namespace {

using namespace corvant::bench;
using corvant::serve::Options;
using corvant::serve::Server;
using corvant::serve::test::Fields;
using corvant::serve::test::HttpClient;
using corvant::serve::test::RequestText;
namespace asio = boost::asio;

// Resident memory of this process, in KiB.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A message of `size` bytes there and back through a thread that echoes it.
std::vector<double> TcpFloor(std::size_t size, int count) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread echo([&] {
    auto peer = acceptor.accept();
    peer.set_option(asio::ip::tcp::no_delay(true));
    std::vector<char> buffer(size);
    boost::system::error_code ec;
    while (asio::read(peer, asio::buffer(buffer), ec), !ec) asio::write(peer, asio::buffer(buffer), ec);
  });
  asio::ip::tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::vector<char> buffer(size, 'x');
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const double t0 = NowSeconds();
    asio::write(socket, asio::buffer(buffer));
    asio::read(socket, asio::buffer(buffer));
    us.push_back((NowSeconds() - t0) * 1e6);
  }
  socket.close();
  echo.join();
  return us;
}

void Compare(const std::string& measure, const std::vector<double>& ours,
             const std::vector<double>& floor, double targetUs, const char* target) {
  const double m = Median(ours), f = Median(floor);
  Row(measure, Format("%.0f us (p95 %.0f)", m, Percentile(ours, 95)), Format("%.0f us", f),
      Format("%.1fx", m / f), target, targetUs > 0 ? Verdict(m <= targetUs) : "-");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  const int count = quick ? 50 : 2000;
  const long before = RssKiB();

  Options options;
  options.version = "bench";
  Server server(options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "bench-serve: %s\n", error.c_str());
    return 1;
  }
  const auto port = server.Port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const Fields fields = {{"Host", host}};
  const long idle = RssKiB();

  Section("corvant serve: the HTTP core on the loopback");
  // An event the size of one exchange's (about 200 bytes of JSON).
  HttpClient listener(port);
  listener.Send(RequestText("GET", "/api/events", fields));
  listener.ReadStreamHeader();
  const std::string tx = "02 01 30 30 31 2A 03 11 22 33 44 55 66";
  std::vector<double> delays;
  for (int i = 0; i < count; ++i) {
    const double t0 = NowSeconds();
    server.Publish("exchange", {{"port", "COM1"}, {"id", 1}, {"request", "get-ip"}, {"tx", tx},
                                {"rx", tx + tx}, {"latencyMs", 12.5}, {"outcome", "ok"}});
    if (!listener.NextEvent()) return 1;
    delays.push_back((NowSeconds() - t0) * 1e6);
  }
  const auto eventFloor = TcpFloor(256, count);
  Compare("event, Publish to a client's read", delays, eventFloor, 20'000,
          "median <= 20 ms");

  HttpClient client(port);
  std::vector<double> requests;
  const std::string request = RequestText("GET", "/api/health", fields);
  for (int i = 0; i < count; ++i) {
    const double t0 = NowSeconds();
    client.Send(request);
    if (client.Read().status != 200) return 1;
    requests.push_back((NowSeconds() - t0) * 1e6);
  }
  Compare("GET /api/health, kept-alive connection", requests, TcpFloor(256, count), 0, "-");

  // Fifty event clients that read, after a thousand events went by.
  std::vector<std::unique_ptr<HttpClient>> many;
  for (int i = 0; i < 50; ++i) {
    many.push_back(std::make_unique<HttpClient>(port));
    many.back()->Send(RequestText("GET", "/api/events", fields));
    many.back()->ReadStreamHeader();
  }
  for (int i = 0; i < 1000; ++i) {
    server.Publish("set", {{"port", "COM1"}, {"id", 1 + i % 9}, {"result", "ok"}});
    listener.NextEvent();
    for (auto& c : many) c->NextEvent();
  }
  const long busy = RssKiB();
  Row("memory the server adds, idle", Format("%ld KiB", idle - before), "-", "-", "-", "-");
  Row("memory, 51 event clients, ring full", Format("%ld KiB", busy - before), "-", "-", "-", "-");
  server.Stop();
  return 0;
}
