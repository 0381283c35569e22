// The server's inside, shared by its connections; all of it lives on the
// network thread except where a member says otherwise.
#pragma once

#include <utility>  // before Asio: its headers use std::exchange

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tools/serve/events.h"
#include "tools/serve/server.h"

namespace corvant::serve {

// The way into the network thread from others: null once the server stops,
// so that a late answer or event is dropped rather than posted to nothing.
struct Gate {
  std::mutex lock;
  boost::asio::io_context* io = nullptr;

  template <class Work>
  void Post(Work work);
};

// A connection the server can close when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Close() = 0;
};

struct Responder::Link {
  std::shared_ptr<Gate> gate;
  std::function<void(Response)> deliver;  // run on the network thread
  std::atomic<bool> sent{false};
};

struct RouteEntry {
  std::string method, pattern;
  AsyncHandler handler;
  bool events = false;  // GET /api/events: the stream, not a handler
};

struct Server::Impl {
  explicit Impl(Options o);

  Options options;
  ListenPlace place;
  std::string token;  // empty: none required
  std::vector<RouteEntry> routes;
  EventHub hub;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<std::size_t> open{0};  // counted connections
  std::vector<std::weak_ptr<Connection>> connections;

  // Destroyed in Stop, the acceptor first, while the members above are
  // still there for the connections that the context's handlers hold.
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread thread;

  void Accept();
  void Keep(const std::shared_ptr<Connection>& connection);
};

}  // namespace corvant::serve

#include <boost/asio/post.hpp>

template <class Work>
void corvant::serve::Gate::Post(Work work) {
  std::lock_guard hold(lock);
  if (io) boost::asio::post(*io, std::move(work));
}
