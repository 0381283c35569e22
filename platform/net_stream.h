// What a network line reads and writes through: the socket itself, or TLS
// over it (tls.h). The telnet and raw drivers see only this, so both run
// the same over either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net_socket.h"

namespace corvant::net {

class Stream {
 public:
  virtual ~Stream() = default;
  // As net::Send and net::Receive: bytes moved, 0 for none now, -1 when
  // the connection ended (`error` 0 for an orderly end).
  virtual long Send(const std::uint8_t* data, std::size_t n, int* error) = 0;
  virtual long Receive(std::uint8_t* data, std::size_t n, int* error) = 0;
  // Up to `ms` for something to read (or room to write); true at once when
  // bytes already wait above the socket.
  virtual bool Wait(bool forWrite, int ms) = 0;
  // This side sends no more.
  virtual void ShutdownSend() = 0;
  // Why the stream ended, in the TLS library's words; empty for a plain
  // socket or an orderly end.
  virtual std::string Trouble() const { return {}; }
  // After Receive said the peer ended the stream: waits, up to `deadline`
  // (net::NowMs), for the connection itself to close.
  virtual void AwaitEnd(std::int64_t) {}
};

// The socket as it is; the stream closes it.
std::unique_ptr<Stream> PlainStream(Socket s);

}  // namespace corvant::net
