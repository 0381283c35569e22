#include "tools/serve/event_stream.h"

#include <sstream>

#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>  // a header written to a stream

namespace corvant::serve {
namespace {
namespace http = boost::beast::http;

std::string StreamHeader() {
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-store");
  head.set("X-Content-Type-Options", "nosniff");
  // The stream ends when the connection does: no length, no keep-alive.
  head.keep_alive(false);
  std::ostringstream text;
  text << head.base();
  return text.str();
}
}  // namespace

EventStream::EventStream(boost::beast::tcp_stream stream, Server::Impl& server, bool counted,
                         std::optional<std::uint64_t> lastEventId)
    : stream_(std::move(stream)), server_(server), counted_(counted), lastEventId_(lastEventId),
      heartbeat_(stream_.get_executor()) {}

EventStream::~EventStream() {
  if (client_) server_.hub.Unsubscribe(client_);
  if (counted_) --server_.open;
}

void EventStream::Start() {
  pending_ = StreamHeader();
  // The hub wakes us from a publisher's thread: only a post crosses over.
  client_ = server_.hub.Subscribe(lastEventId_, [gate = server_.gate, weak = weak_from_this()] {
    gate->Post([weak] {
      if (auto self = weak.lock()) self->Pump();
    });
  });
  ArmHeartbeat();
  Pump();
}

void EventStream::Close() {
  if (closed_) return;
  closed_ = true;
  heartbeat_.cancel();
  if (client_) server_.hub.Unsubscribe(client_);
  boost::system::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void EventStream::ArmHeartbeat() {
  heartbeat_.expires_after(server_.options.heartbeat);
  // The waiting timer is what holds a quiet stream; Close cancels it.
  heartbeat_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->closed_) return;
    if (self->quiet_ && !self->writing_) {
      self->pending_ += ":\n\n";  // a comment: keeps proxies and the client's idea of the line alive
      self->Pump();
    }
    self->quiet_ = true;
    self->ArmHeartbeat();
  });
}

void EventStream::Pump() {
  if (closed_) return;
  // Fallen behind: let go at once, even in the middle of a write.
  if (client_->Dropped()) return Close();
  if (writing_) return;
  std::vector<Frame> frames;
  if (!client_->Take(&frames)) return Close();
  out_ = std::move(pending_);
  pending_.clear();
  for (const auto& frame : frames) out_ += *frame;
  if (out_.empty()) return;
  if (!frames.empty()) quiet_ = false;
  writing_ = true;
  // A client that does not read within the write timeout is let go.
  stream_.expires_after(server_.options.writeTimeout);
  boost::asio::async_write(stream_, boost::asio::buffer(out_),
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                             self->OnWritten(ec);
                           });
}

void EventStream::OnWritten(boost::system::error_code ec) {
  writing_ = false;
  if (ec) return Close();
  stream_.expires_never();
  Pump();
}

}  // namespace corvant::serve
