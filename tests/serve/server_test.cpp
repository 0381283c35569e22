// The server as a browser or a script meets it: real HTTP over the loopback.
#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace corvant::serve::test {
namespace {

using nlohmann::json;

// Checks the server's routing, its guard headers, the Host and Origin checks, tokens, size limits
// and the handling of connections, all by real requests. Each test starts the server through the
// fixture's Serve, with changed Options where a limit or a token is the subject, and many then
// walk a table of cases. Fetch and Get serve where one request and its reply are enough.
// HttpClient with RequestText is for tests that need exact fields, several requests on one
// connection or a request left unfinished.
struct RouteCase {
  const char* method;
  const char* target;
  std::string body;
  int status;
  const char* contentType;
  const char* bodyHolds;  // a piece of the body that must be there
};

TEST_F(ServeTest, RoutesAnswerByMethodAndPattern) {
  Serve();
  // An encoded slash does not split a segment: COM%2F1 reaches the handler as the one port COM/1.
  // An empty segment matches no {port} and gives 404. A broken escape or an encoded zero byte is a
  // 400, while a handler that throws or drops its responder ends in a 500.
  const RouteCase cases[] = {
      {"GET", "/api/health", "", 200, "application/json", R"("ok":true)"},
      {"GET", "/api/lines/COM%2F1/census", "", 200, "application/json", R"("port":"COM/1")"},
      {"GET", "/api/lines/rfc2217%3A%2F%2Fhost%3A4001/census?x=1", "", 200, "application/json",
       R"("port":"rfc2217://host:4001")"},
      {"POST", "/api/echo?a=x+y%21", "hello", 200, "application/json", R"({"a":"x y!","body":"hello"})"},
      {"GET", "/api/lines//census", "", 404, "application/json", R"("error")"},
      {"GET", "/api/nothing", "", 404, "application/json", R"("error")"},
      {"DELETE", "/api/health", "", 405, "application/json", R"("error")"},
      {"GET", "/api/lines/%zz/census", "", 400, "application/json", R"("error")"},
      {"GET", "/api/lines/a%00b/census", "", 400, "application/json", R"("error")"},
      {"GET", "http://127.0.0.1/api/health", "", 400, "application/json", R"("error")"},
      {"GET", "/api/later", "", 200, "application/json", R"("from":"worker")"},
      {"GET", "/api/dropped", "", 500, "application/json", R"("error")"},
      {"GET", "/api/throws", "", 500, "application/json", R"("error")"},
      {"GET", "/", "", 200, "text/html; charset=utf-8", "Corvant wall view"},
      {"GET", "/app.js", "", 200, "text/javascript; charset=utf-8", "/api/lines"},
      {"GET", "/app.css", "", 200, "text/css; charset=utf-8", "body"},
      {"GET", "/../../etc/passwd", "", 404, "application/json", R"("error")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto reply = Fetch(port_, c.method, c.target, {}, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("content-type"), c.contentType);
    EXPECT_NE(reply.body.find(c.bodyHolds), std::string::npos) << reply.body;
    // The same guards on every answer, and never a CORS header.
    EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
    // rfind from position 0 can match only at the start, so this asks for a prefix and leaves the
    // rest of the policy free to change.
    EXPECT_EQ(reply.Header("content-security-policy").rfind("default-src 'self'", 0), 0u);
    for (const auto& [name, value] : reply.headers)
      EXPECT_NE(name.rfind("access-control-", 0), 0u) << name;
  }
}

TEST_F(ServeTest, WrongMethodSaysWhichAreAllowed) {
  Serve();
  const auto reply = Fetch(port_, "POST", "/api/lines/COM1/census");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.Header("allow"), "GET");
}

TEST_F(ServeTest, ALineBreakInAFieldStartsNoFieldOfTheClients) {
  Serve();
  // %0D%0A decodes to a carriage return and a line feed, which the handler puts into its header
  // value. Each must come out as one space, hence the two before Set-Cookie, so that the text
  // stays inside the one field.
  const auto reply = Get("/api/download/wall.csv%0D%0ASet-Cookie:%20a=b");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-disposition"), "attachment; filename=wall.csv  Set-Cookie: a=b");
  EXPECT_FALSE(reply.headers.count("set-cookie"));
}

TEST_F(ServeTest, HeadGivesTheLengthOfGetWithoutItsBody) {
  Serve();
  const auto get = Get("/api/health");
  const auto head = Fetch(port_, "HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  // The length is compared with that of a GET made just before, which holds as long as two health
  // answers in a row are equally long.
  EXPECT_EQ(head.Header("content-length"), std::to_string(get.body.size()));
  EXPECT_TRUE(head.body.empty());
}

// DNS rebinding: a page of another name that resolves to us is refused.
TEST_F(ServeTest, HostMustNameThisServer) {
  Serve();
  const std::string port = std::to_string(port_);
  // Any port but ours will do; at 65535 one more would leave the range, so 1 is taken.
  const std::string otherPort = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  // Name and port must both fit, and the case of the name does not matter. localhost.evil.example
  // shows that the whole name counts, not its beginning. A Host that names another server is a
  // 421; one that is missing or given twice makes the request itself bad, a 400.
  const struct {
    Fields fields;
    int status;
  } cases[] = {
      {{{"Host", "127.0.0.1:" + port}}, 200},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "LocalHost:" + port}}, 200},
      {{{"Host", "[::1]:" + port}}, 200},
      {{{"Host", "evil.example:" + port}}, 421},
      {{{"Host", "localhost.evil.example:" + port}}, 421},
      {{{"Host", "127.0.0.1:" + otherPort}}, 421},
      {{{"Host", "127.0.0.1"}}, 421},  // port 80, not ours
      {{{"Host", "10.1.0.5:" + port}}, 421},
      {{{"Host", ""}}, 421},
      {{}, 400},  // no Host at all
      {{{"Host", "127.0.0.1:" + port}, {"Host", "evil.example:" + port}}, 400},
  };
  for (const auto& c : cases) {
    // The row without fields has no first field to be named by.
    SCOPED_TRACE(c.fields.empty() ? "(none)" : c.fields.front().second);
    HttpClient client(port_);
    // Fetch would not do here: other tests give it no fields and still get a 200, so it adds a
    // Host of its own, and the row without one could not be tested.
    client.Send(RequestText("GET", "/api/health", c.fields));
    const auto reply = client.Read();
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(json::parse(reply.body).contains("error"));
    }
  }
}

TEST_F(ServeTest, StateChangesFromAnotherOriginAreRefused) {
  Serve();
  const std::string own = "http://" + Host();
  const struct {
    const char* method;
    std::string origin;  // empty: none sent
    int status;
  } cases[] = {
      {"POST", "", 200},  // a script, not a browser
      {"POST", own, 200},
      {"POST", "http://evil.example", 403},
      {"POST", "http://evil.example:" + std::to_string(port_), 403},
      {"POST", "https://" + Host(), 403},
      {"POST", "http://localhost:" + std::to_string(port_), 403},  // not the Host it sent
      {"POST", "null", 403},
      {"PUT", "http://evil.example", 403},
      {"DELETE", "http://evil.example", 403},
      {"DELETE", own, 405},  // past the check: no such route
      {"GET", "http://evil.example", 200},  // reads change nothing; no CORS lets it see them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from " + c.origin);
    Fields fields = {{"Host", Host()}};
    if (!c.origin.empty()) fields.emplace_back("Origin", c.origin);
    // The echo route takes POST only, so the reading row needs another target. The 405 of the
    // DELETE row rests on the same fact.
    const std::string target = std::string(c.method) == "GET" ? "/api/health" : "/api/echo";
    EXPECT_EQ(Fetch(port_, c.method, target, fields, "x").status, c.status);
  }
}

struct TokenCase {
  const char* target;
  std::string authorization;  // empty: none sent
  int status;
};

// Shared by the test where the server makes the token and the one where Options brings it, since
// both must be enforced alike.
void CheckTokenCases(unsigned short port, const std::string& token) {
  // The word Bearer may be in either case, but the token must match exactly: one character more is
  // refused. Whether a path needs the token is judged after decoding: %61 is the letter a, so
  // /%61pi/health is guarded like /api/health.
  const TokenCase cases[] = {
      {"/api/health", "", 401},
      {"/api/health", "Bearer wrong", 401},
      {"/api/health", "Basic " + token, 401},
      {"/api/health", "Bearer " + token + "x", 401},
      {"/api/health", "Bearer " + token, 200},
      {"/api/health", "bearer " + token, 200},
      {"/%61pi/health", "", 401},  // decoded, it is the API
      {"/api/events?x", "", 401},
      {"/", "", 200},  // the page holds no data; it reads the token from its fragment
      {"/app.js", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with '" + c.authorization + "'");
    Fields fields = {{"Host", "127.0.0.1:" + std::to_string(port)}};
    if (!c.authorization.empty()) fields.emplace_back("Authorization", c.authorization);
    const auto reply = Fetch(port, "GET", c.target, fields);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 401) {
      // HTTP wants a 401 to name the scheme the client should use.
      EXPECT_EQ(reply.Header("www-authenticate"), "Bearer");
    }
  }
}

TEST_F(ServeTest, AnyAddressBeyondTheLoopbackNeedsAToken) {
  Options options;
  options.address = "0.0.0.0";
  Serve(options);
  // The test gave no token, so this one is the server's own making.
  ASSERT_FALSE(server_->Token().empty());
  EXPECT_NE(server_->PageUrl().find("#token=" + server_->Token()), std::string::npos);
  CheckTokenCases(port_, server_->Token());
}

TEST_F(ServeTest, ATokenCanBeRequiredOnTheLoopbackToo) {
  Options options;
  options.requireToken = true;
  options.token = "a-token-from-a-file";
  Serve(options);
  CheckTokenCases(port_, "a-token-from-a-file");
}

TEST_F(ServeTest, TheLoopbackNeedsNoTokenByDefault) {
  Serve();
  EXPECT_TRUE(server_->Token().empty());
  EXPECT_EQ(server_->PageUrl(), "http://127.0.0.1:" + std::to_string(port_) + "/");
}

TEST_F(ServeTest, AnAddressItCannotHoldIsRefusedWithTheReason) {
  // This server keeps port_ for the whole test, which is what makes the first row below fail.
  Serve();
  const std::string port = std::to_string(port_);
  // A name is refused even where it would resolve, as localhost does. After the last colon of the
  // other two comes the system's own reason, so only the beginning is compared.
  const struct {
    const char* address;
    unsigned short port;
    std::string says;
  } cases[] = {
      {"127.0.0.1", port_, "cannot listen on 127.0.0.1:" + port + ": "},  // ours already
      {"localhost", 0, "not an IP address: localhost"},
      {"192.0.2.1", 0, "cannot listen on 192.0.2.1:0: "},  // no interface has it
  };
  for (const auto& c : cases) {
    Options options;
    options.address = c.address;
    options.port = c.port;
    Server second(options);
    std::string error;
    EXPECT_FALSE(second.Start(&error)) << c.address;
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
  }
}

TEST_F(ServeTest, OversizedRequestsAreRefused) {
  Options options;
  // Small bounds let short requests cross them: a field or a target of 5000 bytes passes 4096,
  // while a body of exactly 1024 is still taken.
  options.maxHeaderBytes = 4096;
  options.maxBodyBytes = 1024;
  Serve(options);
  const Fields host = {{"Host", Host()}};
  Fields bigField = host;
  bigField.emplace_back("X-Filler", std::string(5000, 'a'));
  Fields bigLength = host;
  // Only the length is declared and no such body follows, so the refusal has to come from the
  // header alone.
  bigLength.emplace_back("Content-Length", "2000000");
  Fields chunked = host;
  chunked.emplace_back("Transfer-Encoding", "chunked");
  // Chunk sizes are hexadecimal, so 400 is 1024 bytes. The first chunk just fills the bound and
  // the second passes it: the sum is what counts, as neither chunk is too large by itself.
  const std::string chunks = "400\r\n" + std::string(1024, 'b') + "\r\n400\r\n" +
                             std::string(1024, 'b') + "\r\n0\r\n\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a large field", RequestText("GET", "/api/health", bigField), 431},
      {"a long target", RequestText("GET", "/api/health?q=" + std::string(5000, 'a'), host), 431},
      {"a declared length", RequestText("POST", "/api/echo", bigLength), 413},
      {"a chunked body", RequestText("POST", "/api/echo", chunked) + chunks, 413},
      {"a body within bounds", RequestText("POST", "/api/echo", host, std::string(1024, 'c')), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClient client(port_);
    client.Send(c.request);
    EXPECT_EQ(client.Read().status, c.status);
  }
}

TEST_F(ServeTest, OneConnectionCarriesSeveralRequestsUntilClosed) {
  Serve();
  HttpClient client(port_);
  // Both requests go out before an answer is read, so the server must keep the second while it
  // answers the first, and answer in the order of asking.
  client.Send(RequestText("GET", "/api/health", {{"Host", Host()}}) +
              RequestText("GET", "/api/lines/COM2/census", {{"Host", Host()}}));
  EXPECT_EQ(client.Read().status, 200);
  EXPECT_NE(client.Read().body.find("COM2"), std::string::npos);
  client.Send(RequestText("GET", "/api/health", {{"Host", Host()}, {"Connection", "close"}}));
  EXPECT_EQ(client.Read().status, 200);
  // The client asked for the close, so after the last answer the connection must end with no
  // further bytes.
  EXPECT_EQ(client.ReadToEnd(), "");
}

TEST_F(ServeTest, AStalledClientDoesNotHoldUpOthersAndIsLetGo) {
  Options options;
  options.readTimeout = std::chrono::milliseconds(300);
  Serve(options);
  HttpClient stalled(port_);
  // The text breaks off inside a field name, which leaves the server waiting for the rest of the
  // header.
  stalled.Send("GET /api/health HTTP/1.1\r\nHo");
  EXPECT_EQ(Get("/api/health").status, 200);
  EXPECT_EQ(Get("/api/later").status, 200);
  // Let go when its time is up: closed, with nothing said.
  EXPECT_EQ(stalled.ReadToEnd(), "");
}

TEST_F(ServeTest, ConnectionsPastTheCapAreToldSo) {
  Options options;
  options.maxConnections = 2;
  Serve(options);
  // These two send nothing yet; an open connection counts towards the cap even while it is silent.
  HttpClient first(port_), second(port_);
  // Both are accepted before the third: the listen queue keeps their order.
  HttpClient third(port_);
  third.Send(RequestText("GET", "/api/health", {{"Host", Host()}}));
  EXPECT_EQ(third.Read().status, 503);
  // Turning the third away must not disturb those already held: the first, silent until now, is
  // still served.
  first.Send(RequestText("GET", "/api/health", {{"Host", Host()}}));
  EXPECT_EQ(first.Read().status, 200);
}

}  // namespace
}  // namespace corvant::serve::test
