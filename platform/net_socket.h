// Every socket call of the program: net_socket_posix.cpp (BSD sockets) or
// net_socket_win32.cpp (Winsock), chosen by the build. Non-blocking stream
// sockets only. Error codes are the platform's own (errno; WSAE* on
// Windows), so that OsErrorText words them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvant::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// The codes for a limit that passed, for a connection the peer reset, and
// for a connect given up because the open was cancelled (OpenCancelled).
extern const int kTimedOut;
extern const int kConnectionReset;
extern const int kInterrupted;

// Resolves `host`, connects within `limitMs` (every address of the name,
// in turn, inside that one limit) and sets TCP_NODELAY. kNoSocket with an
// error code in `error` otherwise (kTimedOut when the limit passed),
// or with 0 there and the resolver's words in `why` when the name is unknown.
Socket Connect(const std::string& host, const std::string& port, int limitMs, int* error,
               std::string* why);

// The address a numeric host is, in the system's one text form for it, as
// Connect's resolver reads it without asking any name service: "127.1" and
// "127.000.000.001" are "127.0.0.1", "[0:0::1]" is "::1", and an IPv4
// address written as IPv6 ("::ffff:127.0.0.1") is the IPv4 address it
// reaches. nullopt for a host name, which only a resolver could place.
std::optional<std::string> NumericHost(const std::string& host);

// Bytes sent; 0 when the socket takes none now; -1 on a failure (`error`).
long Send(Socket s, const std::uint8_t* data, std::size_t n, int* error);
// Bytes received; 0 when none are there now; -1 when the peer closed or
// the connection failed (`error` 0 for an orderly close).
long Receive(Socket s, std::uint8_t* data, std::size_t n, int* error);
// Waits up to `ms` for the socket to become readable (or writable); true
// when it is, or when the connection failed (the next call says so).
bool Wait(Socket s, bool forWrite, int ms);
// Says this side sends no more (the peer reads the end of the stream).
void ShutdownSend(Socket s);
void Close(Socket s);

// Before a listening socket is bound: no other program may bind its
// address while it holds it. Windows lets a later socket with SO_REUSEADDR
// take a port over unless the holder asked SO_EXCLUSIVEADDRUSE; POSIX never
// does, so there it asks nothing. False with the code in `error`.
bool ClaimListenAddress(Socket s, int* error);

// A monotonic clock in milliseconds, for the limits.
std::int64_t NowMs();

}  // namespace corvant::net
