/*
 * Turns each published event into one shared frame and hands it to every subscriber's queue, with
 * one mutex guarding the ring, the client list and the queues. Publish numbers and queues, a woken
 * stream collects with Take, and Unsubscribe ends delivery. A dropped client stays listed, and is
 * skipped, until then.
 */
#include "tools/serve/events.h"

#include <algorithm>

namespace corvant::serve {

std::string SseFrame(std::string_view name, std::uint64_t id, std::string_view data) {
  std::string out;
  out.reserve(name.size() + data.size() + 40);
  out.append("event: ").append(name).append("\nid: ").append(std::to_string(id));
  out.append("\ndata: ").append(data).append("\n\n");
  return out;
}

bool ValidEventName(std::string_view name) {
  return !name.empty() && name.find_first_of("\r\n:") == std::string_view::npos;
}

// Replaces whatever `out` held. Emptying the queue also re-arms the wake-up, since Queue wakes
// only when a frame lands in an empty queue.
bool EventHub::Client::Take(std::vector<Frame>* out) {
  std::lock_guard hold(*lock_);
  out->assign(queue_.begin(), queue_.end());
  queue_.clear();
  bytes_ = 0;
  return !dropped_;
}

bool EventHub::Client::Dropped() const {
  std::lock_guard hold(*lock_);
  return dropped_;
}

// The caller holds lock_. That mutex is not recursive, so a wake_ that called Take itself would
// deadlock.
void EventHub::Queue(Client& client, const Frame& frame) {
  if (client.dropped_) return;
  // A client that cannot keep up is let go, not waited for: its queue is
  // freed and its stream told to close; it may come back with Last-Event-ID.
  if (client.bytes_ + frame->size() > clientQueueBytes_) {
    client.dropped_ = true;
    client.queue_.clear();
    client.bytes_ = 0;
    client.wake_();
    return;
  }
  const bool wasEmpty = client.queue_.empty();
  client.queue_.push_back(frame);
  client.bytes_ += frame->size();
  if (wasEmpty) client.wake_();
}

std::uint64_t EventHub::Publish(std::string_view name, std::string_view data) {
  if (!ValidEventName(name) || data.find_first_of("\r\n") != std::string_view::npos) return 0;
  std::lock_guard hold(lock_);
  const std::uint64_t id = ++lastId_;
  auto frame = std::make_shared<const std::string>(SseFrame(name, id, data));
  ring_.push_back({id, frame});
  while (ring_.size() > ringSize_) ring_.pop_front();
  for (const auto& client : clients_) Queue(*client, frame);
  return id;
}

std::shared_ptr<EventHub::Client> EventHub::Subscribe(std::optional<std::uint64_t> lastEventId,
                                                      std::function<void()> wake) {
  auto client = std::make_shared<Client>(std::move(wake));
  client->lock_ = &lock_;
  std::lock_guard hold(lock_);
  if (lastEventId) {
    const std::uint64_t oldestKept = ring_.empty() ? lastId_ + 1 : ring_.front().id;
    // With ids 5 to 8 kept, 4 replays all four, 8 replays nothing and 3 gets the missed event,
    // since 4 is gone. Testing against lastId_ first keeps the + 1 from wrapping.
    if (*lastEventId > lastId_ || *lastEventId + 1 < oldestKept) {
      const std::string data = "{\"lastEventId\":" + std::to_string(*lastEventId) + "}";
      Queue(*client, std::make_shared<const std::string>("event: missed\ndata: " + data + "\n\n"));
    } else {
      for (const auto& kept : ring_)
        if (kept.id > *lastEventId) Queue(*client, kept.frame);
    }
  }
  // Replay and registration happen under one hold of the lock, so an event published meanwhile is
  // neither lost nor queued twice.
  clients_.push_back(client);
  return client;
}

void EventHub::Unsubscribe(const std::shared_ptr<Client>& client) {
  std::lock_guard hold(lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

}  // namespace corvant::serve
