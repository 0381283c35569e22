// A blocking HTTP/1.1 client over the loopback for the serve suites: raw
// bytes out, so a test can send what no polite client would, and Beast's
// parser on the way back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvant::serve::test {

struct HttpReply {
  int status = 0;  // 0: the connection closed before a response
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const {
    const auto at = headers.find(lowerName);
    return at == headers.end() ? "" : at->second;
  }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// "METHOD TARGET HTTP/1.1", the fields in order, Content-Length when there
// is a body, then the body.
std::string RequestText(std::string_view method, std::string_view target, const Fields& fields,
                        std::string_view body = {});

class HttpClient {
 public:
  explicit HttpClient(unsigned short port, const std::string& address = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void Send(std::string_view bytes);
  // One response; for HEAD pass `head` (no body follows its length).
  HttpReply Read(bool head = false);
  // Everything until the server closes the connection.
  std::string ReadToEnd();

  // The response header of an event stream, then its events one by one.
  struct Event {
    std::string name, id, data;
  };
  HttpReply ReadStreamHeader();
  std::optional<Event> NextEvent();  // nullopt once the server closed
  // The next block of lines up to a blank one, as sent: comments too.
  std::optional<std::string> NextBlock();

 private:
  struct State;
  State* state_;
};

// One request on a connection of its own, Host set to 127.0.0.1:port
// unless `fields` names one.
HttpReply Fetch(unsigned short port, std::string_view method, std::string_view target,
                Fields fields = {}, std::string_view body = {});

}  // namespace corvant::serve::test
