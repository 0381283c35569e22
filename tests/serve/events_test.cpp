// GET /api/events as an EventSource meets it: real streams over the loopback.
#include <string>
#include <vector>

#include "serve_fixture.h"

namespace corvant::serve::test {
namespace {

class EventsTest : public ServeTest {
 protected:
  // A stream whose header has been read: from then on it misses nothing.
  std::unique_ptr<HttpClient> Listen(const std::string& lastEventId = "") {
    auto client = std::make_unique<HttpClient>(port_);
    Fields fields = {{"Host", Host()}, {"Accept", "text/event-stream"}};
    if (!lastEventId.empty()) fields.emplace_back("Last-Event-ID", lastEventId);
    client->Send(RequestText("GET", "/api/events", fields));
    const auto header = client->ReadStreamHeader();
    EXPECT_EQ(header.status, 200);
    EXPECT_EQ(header.headers.at("content-type"), "text/event-stream");
    return client;
  }

  static std::vector<std::string> Take(HttpClient& client, int count) {
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) {
      const auto e = client.NextEvent();
      if (!e) break;
      seen.push_back(e->name + "#" + e->id + " " + e->data);
    }
    return seen;
  }
};

TEST_F(EventsTest, EveryClientGetsTheSameEventsInOrder) {
  Serve();
  auto a = Listen();
  auto b = Listen();
  server_->Publish("exchange", {{"port", "COM1"}, {"id", 1}});
  server_->Publish("set", {{"port", "COM1"}, {"result", "ok"}});
  server_->Publish("line", {{"port", "COM2"}, {"text", "two\nlines"}});
  const std::vector<std::string> expected = {
      R"(exchange#1 {"id":1,"port":"COM1"})",
      R"(set#2 {"port":"COM1","result":"ok"})",
      R"(line#3 {"port":"COM2","text":"two\nlines"})",
  };
  EXPECT_EQ(Take(*a, 3), expected);
  EXPECT_EQ(Take(*b, 3), expected);
}

TEST_F(EventsTest, AClientComingBackResumesAfterItsLastEventId) {
  Options options;
  options.eventRing = 4;
  Serve(options);
  for (int i = 1; i <= 6; ++i) server_->Publish("n", {{"i", i}});
  // Ring holds 3..6.
  const struct {
    const char* lastEventId;
    std::vector<std::string> first;
  } cases[] = {
      {"4", {R"(n#5 {"i":5})", R"(n#6 {"i":6})", R"(n#7 {"i":7})"}},
      {"2", {R"(n#3 {"i":3})", R"(n#4 {"i":4})"}},
      {"6", {R"(n#7 {"i":7})"}},
      {"1", {R"(missed# {"lastEventId":1})", R"(n#7 {"i":7})"}},   // older than the ring
      {"99", {R"(missed# {"lastEventId":99})", R"(n#7 {"i":7})"}},  // another server's
  };
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (const auto& c : cases) clients.push_back(Listen(c.lastEventId));
  server_->Publish("n", {{"i", 7}});
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].lastEventId);
    EXPECT_EQ(Take(*clients[i], static_cast<int>(cases[i].first.size())), cases[i].first);
  }
}

TEST_F(EventsTest, AQuietStreamCarriesAHeartbeatComment) {
  Options options;
  options.heartbeat = std::chrono::milliseconds(20);
  Serve(options);
  auto client = Listen();
  EXPECT_EQ(client->NextBlock(), ":\n");
  server_->Publish("after", {});
  EXPECT_EQ(client->NextEvent()->name, "after");
}

TEST_F(EventsTest, UnfitEventNamesAreNotPublished) {
  Serve();
  for (const char* name : {"", "two\nlines", "a:b"}) EXPECT_EQ(server_->Publish(name, {}), 0u) << name;
  EXPECT_EQ(server_->Publish("fine", {}), 1u);
}

// A client that stops reading is dropped once its queue is full; the
// publisher and the other clients never wait for it.
TEST_F(EventsTest, AStalledClientIsDroppedWithoutHoldingUpPublish) {
  Options options;
  options.clientQueueBytes = 64 * 1024;
  options.writeTimeout = std::chrono::hours(1);  // the queue, not the clock, lets it go
  Serve(options);
  auto stalled = Listen();
  auto reader = Listen();
  // Far more than the socket buffers (4 MiB at most to send on Linux, far
  // less to receive for a client that never reads) and the queue hold: the stalled
  // client must be dropped before the end. In step with the reader, whose
  // queue never holds more than one event.
  const std::string payload(16 * 1024, 'x');
  const int total = 2000;
  for (int i = 1; i <= total; ++i) {
    server_->Publish("bulk", {{"i", i}, {"pad", payload}});
    const auto e = reader->NextEvent();
    ASSERT_TRUE(e.has_value());
    ASSERT_EQ(e->id, std::to_string(i));
  }
  int got = 0;
  std::string lastId = "0";
  while (const auto e = stalled->NextEvent()) {
    ++got;
    EXPECT_EQ(e->id, std::to_string(std::stoi(lastId) + 1));  // in order, nothing skipped
    lastId = e->id;
  }
  EXPECT_LT(got, total);  // closed by the server before the end
}

TEST_F(EventsTest, StopEndsOpenStreamsAndPendingAnswers) {
  Serve();
  auto listener = Listen();
  HttpClient waiting(port_);
  waiting.Send(RequestText("GET", "/api/dropped", {{"Host", Host()}}));
  server_->Stop();
  EXPECT_FALSE(listener->NextEvent().has_value());
  EXPECT_EQ(server_->Publish("after", {}), 1u);  // kept, but no one to post to
}

}  // namespace
}  // namespace corvant::serve::test
