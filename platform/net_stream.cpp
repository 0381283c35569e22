/*
 * Adapts a socket to the Stream interface by passing calls on to the net functions; the adapter
 * owns the socket and closes it when destroyed.
 */
#include "platform/net_stream.h"

namespace corvant::net {
namespace {

class Plain final : public Stream {
 public:
  explicit Plain(Socket s) : s_(s) {}
  ~Plain() override { Close(s_); }
  long Send(const std::uint8_t* data, std::size_t n, int* error) override {
    // The net:: is needed: a bare Send would find this method itself.
    return net::Send(s_, data, n, error);
  }
  long Receive(std::uint8_t* data, std::size_t n, int* error) override {
    return net::Receive(s_, data, n, error);
  }
  bool Wait(bool forWrite, int ms) override { return net::Wait(s_, forWrite, ms); }
  void ShutdownSend() override { net::ShutdownSend(s_); }

 private:
  Socket s_;
};

}  // namespace

std::unique_ptr<Stream> PlainStream(Socket s) { return std::make_unique<Plain>(s); }

}  // namespace corvant::net
