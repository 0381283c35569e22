// One client of GET /api/events: the response header, then the hub's
// frames as they come, a comment line when it has been quiet for the
// heartbeat, until the client goes or falls behind.
#pragma once

#include <utility>  // before Asio: its headers use std::exchange

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "tools/serve/server_impl.h"

namespace corvant::serve {

class EventStream : public Connection, public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(boost::beast::tcp_stream stream, Server::Impl& server, bool counted,
              std::optional<std::uint64_t> lastEventId);
  ~EventStream() override;
  // Subscribes before the header goes out, so that a client that has read
  // the header misses no event published after.
  void Start();
  void Close() override;

 private:
  void Pump();
  void OnWritten(boost::system::error_code ec);
  void ArmHeartbeat();

  boost::beast::tcp_stream stream_;
  Server::Impl& server_;
  bool counted_;
  std::optional<std::uint64_t> lastEventId_;
  std::shared_ptr<EventHub::Client> client_;
  boost::asio::steady_timer heartbeat_;
  std::string out_;     // what is being written
  std::string pending_;  // to go before the next frames: the header, a heartbeat
  bool writing_ = false, quiet_ = true, closed_ = false;
};

}  // namespace corvant::serve
