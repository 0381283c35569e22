// The HTTP/1.1 core of `corvant serve`: a server on the technician's own
// machine that answers JSON routes, streams live events and serves the
// page built into the binary. It knows nothing of walls or lines: a
// front-end registers its routes and publishes its events.
//
// One thread does all the network work. Handlers run on it and must be
// quick; a long job takes its Responder to a worker thread and answers
// from there. Publish may be called from any thread and never waits for a
// client. Safe by default: loopback only unless told otherwise, a bearer
// token on any other address, Host and Origin checked, no CORS, bounded
// sizes and times (docs/serve.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/serve/http_rules.h"

namespace corvant::serve {

struct Options {
  std::string address = "127.0.0.1";  // a literal IPv4 or IPv6 address
  unsigned short port = 0;             // 0: a free port, told by Port()
  // A token is always required off the loopback; this asks for one there
  // too. An empty token is made at Start from the system's generator.
  bool requireToken = false;
  std::string token;
  std::vector<std::string> allowedHosts;  // names besides localhost for Host
  std::size_t maxHeaderBytes = 16 * 1024;  // request line and fields: 431 beyond
  std::size_t maxBodyBytes = 1024 * 1024;  // 413 beyond
  std::size_t maxConnections = 64;         // 503 beyond
  std::chrono::milliseconds readTimeout{10'000};   // a request's arrival, and idle keep-alive
  std::chrono::milliseconds writeTimeout{10'000};  // a response or event leaving
  std::chrono::milliseconds heartbeat{15'000};     // comment line on an idle event stream
  std::size_t eventRing = 256;                     // events kept for Last-Event-ID
  std::size_t clientQueueBytes = 1024 * 1024;      // a slower event client is dropped
  std::string version;  // told by /api/health; empty: the program's version
};

struct Request {
  std::string method;  // as sent: "GET"
  std::string path;    // the target's path, still encoded
  PathParams params;   // the pattern's {name} parts, decoded
  QueryPairs query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Query(std::string_view name) const;
  std::optional<std::string> Header(std::string_view lowerName) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response Json(int status, const nlohmann::json& body);
  // Keys in the order inserted, as the tool's --json has them.
  static Response Document(int status, const nlohmann::ordered_json& body);
  // {"error": message}, the key the tool's --json gives a refusal.
  static Response Error(int status, std::string_view message);
};

// The one answer to one request, from any thread, at most once. One that
// goes away unanswered answers 500, so a connection is never left hanging.
class Responder {
 public:
  struct Link;
  explicit Responder(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();
  void Send(Response response);

 private:
  std::shared_ptr<Link> link_;
};

using Handler = std::function<Response(const Request&)>;
using AsyncHandler = std::function<void(Request, Responder)>;

class Server {
 public:
  explicit Server(Options options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Start. `pattern` is a path with "{name}" segments.
  void Route(std::string method, std::string pattern, Handler handler);
  void RouteAsync(std::string method, std::string pattern, AsyncHandler handler);

  // Binds, listens and starts the network thread; false with the reason.
  bool Start(std::string* error);
  // Closes every connection and joins the thread; answers still to come
  // are dropped. Idempotent.
  void Stop();

  unsigned short Port() const;
  // The token requests must bear; empty when none is required.
  const std::string& Token() const;
  // The page's address; a required token rides in the fragment, which a
  // browser never sends to a server or in a Referer.
  std::string PageUrl() const;

  // Any thread. The event's id; 0 for a name unfit for the stream.
  std::uint64_t Publish(std::string_view event, const nlohmann::json& data);
  std::uint64_t PublishDocument(std::string_view event, const nlohmann::ordered_json& data);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvant::serve
