#include "tools/serve/session.h"

#include <array>
#include <cctype>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "tools/serve/event_stream.h"

namespace corvant::serve {
namespace {

bool ChangesState(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// A request the parser refused, by what it was over or wrong in.
std::optional<Response> ParseRefusal(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return Response::Error(431, "request line or header fields too large");
  if (ec == http::error::body_limit) return Response::Error(413, "request body too large");
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return Response::Error(400, "malformed request");
  return std::nullopt;
}

// A route may put a port's name or a file's into a field: a line break there
// would end the field and start one of the client's choosing.
std::string FieldValue(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return value;
}

}  // namespace

http::response<http::string_body> WireResponse(const Response& r, bool keepAlive, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(r.status), 11};
  out.set(http::field::content_type, FieldValue(r.contentType));
  // The API's answers are live state: never kept. The page is a few
  // kilobytes from memory, so it is not kept either.
  out.set(http::field::cache_control, "no-store");
  out.set("X-Content-Type-Options", "nosniff");
  out.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  out.set("Referrer-Policy", "no-referrer");
  for (const auto& [name, value] : r.headers) out.set(FieldValue(name), FieldValue(value));
  out.body() = r.body;
  out.keep_alive(keepAlive);
  out.prepare_payload();
  if (head) out.body().clear();  // Content-Length stays that of GET
  return out;
}

Session::Session(boost::asio::ip::tcp::socket socket, Server::Impl& server, bool counted)
    : stream_(std::move(socket)), buffer_(server.options.maxHeaderBytes + 64 * 1024),
      server_(server), counted_(counted) {}

Session::~Session() {
  if (counted_) --server_.open;
}

void Session::Start() { ReadHeader(); }

void Session::Close() {
  awaiting_.reset();
  if (handedOff_) return;
  boost::system::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void Session::Refuse(const Response& response) { Write(response, false); }

void Session::ReadHeader() {
  head_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeaderBytes));
  parser_->body_limit(server_.options.maxBodyBytes);
  // One deadline for the whole header, so a client that trickles bytes is
  // let go as surely as an idle one.
  stream_.expires_after(server_.options.readTimeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            self->OnHeader(ec);
                          });
}

void Session::OnHeader(boost::system::error_code ec) {
  if (ec) {
    if (const auto refusal = ParseRefusal(ec)) return Write(*refusal, false);
    return Close();
  }
  if (auto refusal = Dispatch()) {
    // A body left unread would be taken for the next request.
    return Write(*refusal, parser_->is_done() && parser_->get().keep_alive());
  }
  if (parser_->is_done()) return OnBody({});
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code e, std::size_t) {
                     self->OnBody(e);
                   });
}

void Session::OnBody(boost::system::error_code ec) {
  if (ec) {
    if (const auto refusal = ParseRefusal(ec)) return Write(*refusal, false);
    return Close();
  }
  stream_.expires_never();
  request_.body = std::move(parser_->get().body());
  if (route_->events) return StartEvents();
  CallHandler();
}

std::optional<Response> Session::Dispatch() {
  const auto& req = parser_->get();
  request_ = Request{};
  route_ = nullptr;
  request_.method = std::string(req.method_string());
  head_ = req.method() == http::verb::head;
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request_.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  // RFC 9112 section 3.2: exactly one Host; then the names we answer to.
  if (req.count(http::field::host) != 1) return Response::Error(400, "one Host header is required");
  const auto host = request_.Header("host").value_or("");
  if (!HostAllowed(host, server_.place))
    return Response::Error(421, "this server does not answer to that host name");
  if (ChangesState(request_.method)) {
    if (const auto origin = request_.Header("origin"); origin && !OriginAllowed(*origin, host))
      return Response::Error(403, "requests from another origin are refused");
  }

  const auto raw = req.target();
  const auto target = SplitTarget(std::string_view(raw.data(), raw.size()));
  if (!target) return Response::Error(400, "the request target must be a path");
  const auto segments = PathSegments(target->path);
  const auto query = ParseQuery(target->query);
  if (!segments || !query) return Response::Error(400, "malformed percent-encoding");
  request_.path = std::string(target->path);
  request_.query = *query;

  // Judged on the decoded path, so "/%61pi/" is the API too.
  if (!server_.token.empty() && !segments->empty() && segments->front() == "api") {
    const auto auth = request_.Header("authorization");
    if (!auth || !BearerMatches(*auth, server_.token)) {
      auto r = Response::Error(401, "a bearer token is required");
      r.headers.emplace_back("WWW-Authenticate", "Bearer");
      return r;
    }
  }

  std::string allowed;
  for (const auto& route : server_.routes) {
    auto params = MatchPattern(route.pattern, *segments);
    if (!params) continue;
    const bool methodFits =
        route.method == request_.method || (head_ && route.method == "GET" && !route.events);
    if (methodFits) {
      request_.params = std::move(*params);
      route_ = &route;
      return std::nullopt;
    }
    if (allowed.find(route.method) == std::string::npos)
      allowed += (allowed.empty() ? "" : ", ") + route.method;
  }
  if (allowed.empty()) return Response::Error(404, "no such resource");
  auto r = Response::Error(405, "method not allowed here");
  r.headers.emplace_back("Allow", allowed);
  return r;
}

void Session::CallHandler() {
  auto link = std::make_shared<Responder::Link>();
  link->gate = server_.gate;
  const bool keepAlive = parser_->get().keep_alive();
  link->deliver = [weak = weak_from_this(), keepAlive](Response r) {
    if (auto self = weak.lock(); self && self->awaiting_) {
      self->awaiting_.reset();
      self->Write(r, keepAlive);
    }
  };
  awaiting_ = shared_from_this();
  Responder responder(std::move(link));
  try {
    route_->handler(std::move(request_), std::move(responder));
  } catch (...) {
    // The network thread goes on; the responder, gone unanswered, says 500.
  }
}

void Session::StartEvents() {
  std::optional<std::uint64_t> lastId;
  if (const auto text = request_.Header("last-event-id")) {
    try {
      std::size_t used = 0;
      const auto v = std::stoull(*text, &used);
      if (used == text->size()) lastId = v;
    } catch (const std::exception&) {
      // Not one of our ids: taken as none.
    }
  }
  auto events = std::make_shared<EventStream>(std::move(stream_), server_, counted_, lastId);
  counted_ = false;  // the stream holds the slot now
  handedOff_ = true;
  server_.Keep(events);
  events->Start();
}

void Session::Write(const Response& response, bool keepAlive) {
  wire_ = std::make_shared<http::response<http::string_body>>(
      WireResponse(response, keepAlive, head_));
  stream_.expires_after(server_.options.writeTimeout);
  http::async_write(stream_, *wire_,
                    [self = shared_from_this(), keepAlive](boost::system::error_code ec, std::size_t) {
                      self->OnWritten(keepAlive, ec);
                    });
}

void Session::OnWritten(bool keepAlive, boost::system::error_code ec) {
  wire_.reset();
  if (ec) return Close();
  if (!keepAlive) return CloseAfterReading();
  ReadHeader();
}

void Session::CloseAfterReading() {
  // Closing a socket with bytes still unread makes the system send a reset,
  // which can reach the client before it has read our answer: say we are
  // done, then let the client's rest drain until it closes (RFC 9112
  // section 9.6), within the read timeout and the size bounds.
  boost::system::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(server_.options.readTimeout);
  Drain(server_.options.maxHeaderBytes + server_.options.maxBodyBytes);
}

void Session::Drain(std::size_t budget) {
  auto sink = std::make_shared<std::array<char, 4096>>();
  stream_.async_read_some(boost::asio::buffer(*sink),
                          [self = shared_from_this(), sink, budget](boost::system::error_code ec,
                                                                    std::size_t n) {
                            if (ec || n >= budget) return self->Close();
                            self->Drain(budget - n);
                          });
}

}  // namespace corvant::serve
