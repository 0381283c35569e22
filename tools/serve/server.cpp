/*
 * Collects routes, then listens on one address and runs a single thread that accepts connections
 * and gives each to a Session. Answers return through a Responder, whose Send posts to that thread
 * by way of the gate, while events go to the hub. Start opens the gate before the thread runs, and
 * Stop shuts it before ending the thread. The route list has no lock, so routes must be registered
 * before Start.
 */
#include "tools/serve/server.h"

#include <utility>  // before Asio: its headers use std::exchange

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

#include "corvant/version.h"
#include "platform/net_socket.h"
#include "platform/os.h"
#include "platform/random.h"
#include "tools/serve/assets.h"
#include "tools/serve/server_impl.h"
#include "tools/serve/session.h"

namespace corvant::serve {
namespace {

namespace ip = boost::asio::ip;

// Each of the 32 bytes becomes two hex digits, high half first, giving 64 characters that need no
// escaping in a header or URL fragment.
std::optional<std::string> MadeToken(std::string* error) {
  unsigned char bytes[32];
  if (!SecureRandomBytes(bytes, sizeof bytes)) {
    *error = "the system gave no random bytes for the access token";
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// The response is captured once and copied for each request, so later changes to its source have
// no effect.
Handler Fixed(Response response) {
  return [response](const Request&) { return response; };
}

}  // namespace

// The first pair with the name wins when it is repeated.
std::optional<std::string> Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::string> Request::Header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers)
    if (k == lowerName) return v;
  return std::nullopt;
}

Response Response::Json(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  // Text that is not valid UTF-8 gets replacement characters; the default error handler would
  // throw instead.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::Document(int status, const nlohmann::ordered_json& body) {
  Response r;
  r.status = status;
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

Response Response::Error(int status, std::string_view message) {
  return Json(status, {{"error", message}});
}

// The request held until now is answered with 500 before its link is overwritten, unless it
// already had an answer. The moved-from responder has no link left, so its destructor sends
// nothing.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (link_) Send(Response::Error(500, "no answer was given"));
    link_ = std::move(other.link_);
  }
  return *this;
}

Responder::~Responder() {
  if (link_) Send(Response::Error(500, "no answer was given"));
}

void Responder::Send(Response response) {
  // The atomic exchange lets exactly one caller through, even when two threads send at once. The
  // posted work holds the link itself, so it may run after the Responder is gone.
  if (!link_ || link_->sent.exchange(true)) return;
  link_->gate->Post([link = link_, r = std::move(response)]() mutable { link->deliver(std::move(r)); });
}

// The hub reads `options`, not the moved-from `o`; this relies on options being declared before
// hub.
Server::Impl::Impl(Options o) : options(std::move(o)), hub(options.eventRing, options.clientQueueBytes) {}

void Server::Impl::Keep(const std::shared_ptr<Connection>& connection) {
  // The list holds weak pointers and so keeps no connection alive. Clearing the expired ones at
  // each accept stops it growing with every client ever seen.
  connections.erase(std::remove_if(connections.begin(), connections.end(),
                                   [](const auto& w) { return w.expired(); }),
                    connections.end());
  connections.push_back(connection);
}

void Server::Impl::Accept() {
  acceptor->async_accept([this](boost::system::error_code ec, ip::tcp::socket socket) {
    // Closing the acceptor ends the loop here. After any other error the next accept is still
    // started below.
    if (ec == boost::asio::error::operation_aborted) return;
    if (!ec) {
      // Answers and events go out whole at once: waiting for the peer's
      // delayed ACK (Nagle's rule) would add tens of milliseconds to each.
      boost::system::error_code ignored;
      socket.set_option(ip::tcp::no_delay(true), ignored);
      // Past the cap a connection is told so and closed, never queued.
      const bool room = open < options.maxConnections;
      if (room) ++open;
      auto session = std::make_shared<Session>(std::move(socket), *this, room);
      // Listed before it starts, so that Stop can find and close it.
      Keep(session);
      if (room)
        session->Start();
      else
        session->Refuse(Response::Error(503, "too many connections"));
    }
    Accept();
  });
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& o = impl_->options;
  // Must come before the health route, whose response is built once with this text.
  if (o.version.empty()) o.version = kProgramVersion;
  Route("GET", "/api/health", Fixed(Response::Json(200, {{"ok", true}, {"version", o.version}})));
  // The null handler is never to be called; the events flag marks this route as the stream.
  impl_->routes.push_back({"GET", "/api/events", nullptr, true});
  for (const auto& asset : PageAssets()) {
    Response r;
    r.contentType = std::string(asset.contentType);
    r.body = std::string(asset.bytes);
    Route("GET", std::string(asset.path), Fixed(std::move(r)));
  }
}

Server::~Server() { Stop(); }

void Server::Route(std::string method, std::string pattern, Handler handler) {
  RouteAsync(std::move(method), std::move(pattern),
             [handler = std::move(handler)](Request request, Responder responder) {
               responder.Send(handler(request));
             });
}

void Server::RouteAsync(std::string method, std::string pattern, AsyncHandler handler) {
  impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler), false});
}

bool Server::Start(std::string* error) {
  auto& impl = *impl_;
  boost::system::error_code ec;
  const auto address = ip::make_address(impl.options.address, ec);
  if (ec) {
    *error = "not an IP address: " + impl.options.address;
    return false;
  }
  // When no token is required, impl.token stays empty even if the options gave one, and Token()
  // and PageUrl() then show none.
  if (impl.options.requireToken || !address.is_loopback()) {
    if (impl.options.token.empty()) {
      const auto made = MadeToken(error);
      if (!made) return false;
      impl.options.token = *made;
    }
    impl.token = impl.options.token;
  }
  auto& acceptor = impl.acceptor.emplace(*impl.io);
  const ip::tcp::endpoint wanted(address, impl.options.port);
  acceptor.open(wanted.protocol(), ec);
  int code = 0;
  // Needs the handle of an open socket, and comes before bind so that a refusal leaves nothing
  // bound.
  if (!ec && !net::ClaimListenAddress(static_cast<net::Socket>(acceptor.native_handle()), &code)) {
    *error = "cannot hold the listen address alone: " + OsErrorText(code);
    impl.acceptor.reset();
    return false;
  }
  // Each step runs only if those before it succeeded, so ec keeps the first failure for the
  // message.
  if (!ec) acceptor.bind(wanted, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + impl.options.address + ":" +
             std::to_string(impl.options.port) + ": " + ec.message();
    impl.acceptor.reset();
    return false;
  }
  impl.place.address = address.to_string();
  // Read back from the socket, because a wanted port of 0 is replaced by the system's choice, and
  // the Host check and PageUrl need the real one.
  impl.place.port = acceptor.local_endpoint().port();
  impl.place.extraHosts = impl.options.allowedHosts;
  impl.gate->io = impl.io.get();
  // The first accept is queued before run() starts, since run() returns at once when it has no
  // work.
  impl.Accept();
  impl.thread = std::thread([&impl] { impl.io->run(); });
  return true;
}

void Server::Stop() {
  auto& impl = *impl_;
  // Not joinable means never started or already stopped.
  if (!impl.thread.joinable()) return;
  {
    std::lock_guard hold(impl.gate->lock);
    // Post holds the same lock while it uses the pointer, so after this block no Responder can
    // reach the context.
    impl.gate->io = nullptr;
  }
  // Closing is posted because connections belong to the network thread. It goes to the context
  // directly, as the gate is now shut.
  boost::asio::post(*impl.io, [&impl] {
    boost::system::error_code ignored;
    impl.acceptor->close(ignored);
    for (const auto& weak : impl.connections)
      if (auto c = weak.lock()) c->Close();
    impl.io->stop();
  });
  impl.thread.join();
  // The handlers still queued hold connections, which use the members
  // above; they go now, while those are still there.
  impl.acceptor.reset();
  impl.io.reset();
}

unsigned short Server::Port() const { return static_cast<unsigned short>(impl_->place.port); }

const std::string& Server::Token() const { return impl_->token; }

std::string Server::PageUrl() const {
  const auto& a = impl_->place.address;
  // A wildcard is reached on the machine itself through its loopback.
  std::string host = !IsWildcardAddress(a) ? a : a.find(':') != std::string::npos ? "::1" : "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = "http://" + host + ":" + std::to_string(impl_->place.port) + "/";
  if (!impl_->token.empty()) url += "#token=" + impl_->token;
  return url;
}

std::uint64_t Server::Publish(std::string_view event, const nlohmann::json& data) {
  // The compact dump puts no line break between values and escapes those inside strings, so the
  // hub's check of the data passes.
  return impl_->hub.Publish(event, data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::uint64_t Server::PublishDocument(std::string_view event,
                                      const nlohmann::ordered_json& data) {
  return impl_->hub.Publish(
      event, data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace corvant::serve
