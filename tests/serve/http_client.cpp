/*
 * Writes requests to a TCP socket as given and reads back ordinary responses, raw bytes or an
 * event stream, blocking in each call. Bytes read beyond a response wait in a buffer that the next
 * read starts from. For a stream, reading the header moves those bytes to a separate text store,
 * from which blocks are cut and then parsed into events; so the header must be read before any
 * block or event. After connecting, socket errors are not thrown but come back as an empty reply,
 * a short text or no event.
 */
#include "http_client.h"

#include <memory>
#include <utility>  // before Asio: its headers use std::exchange

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvant::serve::test {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Names are lowered so that lookups need one spelling only. A header that occurs more than once
// keeps the last value met, because each assignment replaces the one before.
template <class Message>
HttpReply ReplyOf(const Message& m) {
  HttpReply reply;
  reply.status = static_cast<int>(m.result_int());
  for (const auto& f : m) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(f.value());
  }
  return reply;
}
}  // namespace

// The socket is declared after the context it uses, so it is destroyed first. Bytes moved to the
// stream text are no longer seen by Read or ReadToEnd.
struct HttpClient::State {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  std::string stream;  // bytes of an event stream not yet taken
};

std::string RequestText(std::string_view method, std::string_view target, const Fields& fields,
                        std::string_view body) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : fields) text.append(name).append(": ").append(value).append("\r\n");
  // A Content-Length among the caller's own fields is not looked for; given along with a body, it
  // makes the request carry two.
  if (!body.empty()) text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("\r\n").append(body);
  return text;
}

HttpClient::HttpClient(unsigned short port, const std::string& address) {
  // Held until the connection is made: a refused connect throws, and the
  // state must not be left behind.
  auto state = std::make_unique<State>();
  // The address must be a numeric literal: make_address resolves no names and throws on
  // "localhost".
  state->socket.connect({asio::ip::make_address(address), port});
  state_ = state.release();
}

HttpClient::~HttpClient() { delete state_; }

void HttpClient::Send(std::string_view bytes) {
  boost::system::error_code ec;  // a server that closed first is the test's to see
  asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

HttpReply HttpClient::Read(bool head) {
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for response bodies, above which the read would fail and look
  // like a closed connection.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD response may announce a length with no body behind it; without this the parser would
  // wait for bytes that never come.
  parser.skip(head);
  boost::system::error_code ec;
  http::read(state_->socket, state_->buffer, parser, ec);
  if (ec) return {};
  HttpReply reply = ReplyOf(parser.get());
  reply.body = parser.get().body();
  return reply;
}

std::string HttpClient::ReadToEnd() {
  // Begins with what an earlier read took from the socket but did not use, or those bytes would be
  // lost.
  std::string out(static_cast<const char*>(state_->buffer.data().data()), state_->buffer.size());
  state_->buffer.clear();
  boost::system::error_code ec;
  char chunk[4096];
  for (;;) {
    const auto n = state_->socket.read_some(asio::buffer(chunk), ec);
    if (ec) return out;
    out.append(chunk, n);
  }
}

HttpReply HttpClient::ReadStreamHeader() {
  http::response_parser<http::empty_body> parser;
  boost::system::error_code ec;
  http::read_header(state_->socket, state_->buffer, parser, ec);
  if (ec) return {};
  // What came after the header is the stream's first bytes.
  state_->stream.assign(static_cast<const char*>(state_->buffer.data().data()), state_->buffer.size());
  state_->buffer.clear();
  return ReplyOf(parser.get());
}

std::optional<std::string> HttpClient::NextBlock() {
  for (;;) {
    const auto end = state_->stream.find("\n\n");
    if (end != std::string::npos) {
      // Keeps the last line's newline and drops the blank line: ":\n\n" is found at 1, returns
      // ":\n" and erases three characters. NextEvent relies on each line ending in a newline.
      std::string block = state_->stream.substr(0, end + 1);
      state_->stream.erase(0, end + 2);
      return block;
    }
    char chunk[4096];
    boost::system::error_code ec;
    const auto n = state_->socket.read_some(asio::buffer(chunk), ec);
    // A block still lacking its blank line when the connection ends is not returned.
    if (ec) return std::nullopt;
    state_->stream.append(chunk, n);
  }
}

std::optional<HttpClient::Event> HttpClient::NextEvent() {
  while (const auto block = NextBlock()) {
    Event event;
    bool any = false;
    for (std::size_t at = 0; at < block->size();) {
      const auto eol = block->find('\n', at);
      const std::string line = block->substr(at, eol - at);
      at = eol + 1;
      const auto colon = line.find(':');
      if (colon == 0) continue;  // a comment: the heartbeat
      const std::string field = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      // Only one space after the colon belongs to the syntax; further ones are part of the value.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (field == "event") event.name = value, any = true;
      if (field == "id") event.id = value, any = true;
      if (field == "data") event.data = value, any = true;
    }
    // A block of comments alone sets no field, so the loop goes on to the next block.
    if (any) return event;
  }
  return std::nullopt;
}

HttpReply Fetch(unsigned short port, std::string_view method, std::string_view target,
                Fields fields, std::string_view body) {
  bool hasHost = false;
  // The name is compared exactly, so a caller replacing the default must spell it "Host".
  for (const auto& f : fields) hasHost = hasHost || f.first == "Host";
  if (!hasHost) fields.insert(fields.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
  HttpClient client(port);
  client.Send(RequestText(method, target, fields, body));
  return client.Read(method == "HEAD");
}

}  // namespace corvant::serve::test
