// One HTTP/1.1 connection: reads requests one at a time within the read
// timeout and the size bounds, applies the server's checks, hands each to
// its route, writes the answer, and keeps the connection while the client
// asks to. GET /api/events turns it into an event stream.
#pragma once

#include <utility>  // before Asio: its headers use std::exchange

#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tools/serve/server_impl.h"

namespace corvant::serve {

namespace http = boost::beast::http;

// The answer as it goes on the wire, with the headers every answer bears.
http::response<http::string_body> WireResponse(const Response& r, bool keepAlive, bool head);

class Session : public Connection, public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, Server::Impl& server, bool counted);
  ~Session() override;
  void Start();
  // Answers at once and closes: the connection cap.
  void Refuse(const Response& response);
  void Close() override;

 private:
  void ReadHeader();
  void OnHeader(boost::system::error_code ec);
  void OnBody(boost::system::error_code ec);
  // The checks and the route for the request just read; nullopt when a
  // route takes it.
  std::optional<Response> Dispatch();
  void CallHandler();
  void StartEvents();
  void Write(const Response& response, bool keepAlive);
  void OnWritten(bool keepAlive, boost::system::error_code ec);
  void CloseAfterReading();
  void Drain(std::size_t budget);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<http::response<http::string_body>> wire_;
  Server::Impl& server_;
  bool counted_;
  Request request_;
  const RouteEntry* route_ = nullptr;
  bool head_ = false;
  bool handedOff_ = false;  // the socket went to an event stream
  // Itself while a route's answer is awaited: nothing else holds it then.
  std::shared_ptr<Session> awaiting_;
};

}  // namespace corvant::serve
