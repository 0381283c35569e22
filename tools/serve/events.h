// The live events behind GET /api/events (Server-Sent Events, WHATWG HTML
// section 9.2): numbered in the order published, the latest kept in a
// bounded ring for clients that come back with Last-Event-ID, and queued
// per client up to a bound. No socket here: a client's stream takes its
// frames with Take when woken.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvant::serve {

using Frame = std::shared_ptr<const std::string>;

// "event: NAME\nid: ID\ndata: DATA\n\n". `data` must hold no line break
// (compact JSON never does).
std::string SseFrame(std::string_view name, std::uint64_t id, std::string_view data);

// An event name fit for the stream: non-empty, no line break, no colon.
bool ValidEventName(std::string_view name);

class EventHub {
 public:
  // One client's queue. `wake` is called (under the hub's lock, so it must
  // only post work elsewhere) when frames arrive in an empty queue or the
  // client is dropped.
  class Client {
   public:
    explicit Client(std::function<void()> wake) : wake_(std::move(wake)) {}
    // Moves the queued frames out; false once the client was dropped for
    // falling behind (its stream should then close).
    bool Take(std::vector<Frame>* out);
    bool Dropped() const;

   private:
    friend class EventHub;
    std::function<void()> wake_;
    std::deque<Frame> queue_;
    std::size_t bytes_ = 0;
    bool dropped_ = false;
    std::mutex* lock_ = nullptr;  // the hub's
  };

  EventHub(std::size_t ringSize, std::size_t clientQueueBytes)
      : ringSize_(ringSize), clientQueueBytes_(clientQueueBytes) {}

  // Numbers the event, keeps it in the ring and queues it for every
  // client; never waits for one. The id; 0 for an invalid name.
  std::uint64_t Publish(std::string_view name, std::string_view data);

  // A new client. With `lastEventId`, the events after it are queued first,
  // or, when the ring no longer holds them all (or the id is not one of
  // this server's), one "missed" event so the client reloads its state.
  std::shared_ptr<Client> Subscribe(std::optional<std::uint64_t> lastEventId,
                                    std::function<void()> wake);
  void Unsubscribe(const std::shared_ptr<Client>& client);

 private:
  struct Kept {
    std::uint64_t id;
    Frame frame;
  };
  void Queue(Client& client, const Frame& frame);

  std::mutex lock_;
  std::size_t ringSize_, clientQueueBytes_;
  std::uint64_t lastId_ = 0;
  std::deque<Kept> ring_;
  std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace corvant::serve
