// The socket service on Winsock. Errors are Winsock's own codes (WSAE*),
// which OsErrorText words through FormatMessage like any GetLastError code.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "platform/comm.h"
#include "platform/net_socket.h"
#include "platform/os.h"

namespace corvant::net {

const int kTimedOut = WSAETIMEDOUT;
const int kConnectionReset = WSAECONNRESET;
const int kInterrupted = WSAEINTR;

std::int64_t NowMs() { return static_cast<std::int64_t>(GetTickCount64()); }

namespace {

// Winsock needs one WSAStartup per process before any call; it is never
// undone, as the process end releases it.
bool Started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

// Waits up to `ms` (at most a short slice) for one of `events` on `s`,
// through a network event rather than select: Wine's server can fail an
// assertion when a select of a socket times out just as the socket becomes
// ready, and then every program of that Wine hangs. The slice bounds what
// an event missed between a read and the wait could cost; the callers wait
// again until their own limit. 1: something happened (in `happened`),
// 0: nothing within the wait, SOCKET_ERROR: the wait failed.
constexpr int kSliceMs = 20;
int WaitFor(SOCKET s, long events, int ms, WSANETWORKEVENTS* happened) {
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return SOCKET_ERROR;
  int r = SOCKET_ERROR;
  if (WSAEventSelect(s, event, events) == 0) {
    const DWORD wait = static_cast<DWORD>(ms < 0 ? 0 : ms < kSliceMs ? ms : kSliceMs);
    const DWORD w = WaitForSingleObject(event, wait);
    if (w == WAIT_OBJECT_0)
      r = WSAEnumNetworkEvents(s, event, happened) == 0 ? 1 : SOCKET_ERROR;
    else if (w == WAIT_TIMEOUT)
      r = 0;
    WSAEventSelect(s, nullptr, 0);  // the socket stays non-blocking
  }
  WSACloseEvent(event);
  return r;
}

// Finishes a non-blocking connect: 0, or the error it ended with.
int AwaitConnect(SOCKET s, std::int64_t deadline) {
  for (;;) {
    if (OpenCancelled()) return WSAEINTR;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return WSAETIMEDOUT;
    WSANETWORKEVENTS happened{};
    const int r = WaitFor(s, FD_CONNECT, static_cast<int>(left), &happened);
    if (r == SOCKET_ERROR) return WSAGetLastError();
    if (r == 1 && (happened.lNetworkEvents & FD_CONNECT))
      return happened.iErrorCode[FD_CONNECT_BIT];
    // An end the event did not carry: the socket's own state tells.
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err != 0)
      return err;
    sockaddr_storage peer{};
    int peerLen = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return 0;
  }
}

}  // namespace

Socket Connect(const std::string& host, const std::string& port, int limitMs, int* error,
               std::string* why) {
  if (!Started()) {
    *error = WSAGetLastError();
    return kNoSocket;
  }
  const std::int64_t deadline = NowMs() + limitMs;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: Windows does not count the loopback as configured, so
  // a machine off the network could not reach a server on 127.0.0.1.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    *error = 0;
    *why = "cannot resolve " + host + ": " + OsErrorText(gai);
    return kNoSocket;
  }
  int last = WSAECONNREFUSED;
  Socket result = kNoSocket;
  for (addrinfo* a = list; a && result == kNoSocket; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = WSAGetLastError();
      continue;
    }
    // Not inherited by child processes: the line is this program's alone.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    int err = ioctlsocket(s, FIONBIO, &nonBlocking) == 0 ? 0 : WSAGetLastError();
    if (err == 0 && connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) err = AwaitConnect(s, deadline);
    }
    if (err != 0) {
      closesocket(s);
      last = err;
      if (err == WSAETIMEDOUT || err == WSAEINTR) break;  // the limit is for the whole open
      continue;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    result = static_cast<Socket>(s);
  }
  freeaddrinfo(list);
  if (result == kNoSocket) *error = last;
  return result;
}

namespace {
// An IPv4 address written as IPv6 reaches the IPv4 address.
void UnmapIpv4(sockaddr_storage* a, int* length) {
  if (a->ss_family != AF_INET6) return;
  const auto* six = reinterpret_cast<const sockaddr_in6*>(a);
  const unsigned char* b = six->sin6_addr.s6_addr;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, sizeof kMapped) != 0) return;
  sockaddr_in four{};
  four.sin_family = AF_INET;
  std::memcpy(&four.sin_addr, b + 12, 4);
  std::memset(a, 0, sizeof *a);
  std::memcpy(a, &four, sizeof four);
  *length = sizeof four;
}
}  // namespace

std::optional<std::string> NumericHost(const std::string& host) {
  if (!Started()) return std::nullopt;
  addrinfo hints{};  // any family
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  sockaddr_storage address{};
  int length = static_cast<int>(list->ai_addrlen);
  std::memcpy(&address, list->ai_addr, list->ai_addrlen);
  freeaddrinfo(list);
  UnmapIpv4(&address, &length);
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, nullptr,
                  0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  return std::string(text);
}

long Send(Socket s, const std::uint8_t* data, std::size_t n, int* error) {
  const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
  const int r = ::send(Native(s), reinterpret_cast<const char*>(data), chunk, 0);
  if (r != SOCKET_ERROR) return r;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINTR) return 0;
  *error = err;
  return -1;
}

long Receive(Socket s, std::uint8_t* data, std::size_t n, int* error) {
  const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
  const int r = ::recv(Native(s), reinterpret_cast<char*>(data), chunk, 0);
  if (r > 0) return r;
  if (r == 0) {
    *error = 0;
    return -1;
  }
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINTR) return 0;
  *error = err;
  return -1;
}

bool Wait(Socket s, bool forWrite, int ms) {
  WSANETWORKEVENTS happened{};
  const long events = forWrite ? FD_WRITE | FD_CLOSE : FD_READ | FD_CLOSE;
  return WaitFor(Native(s), events, ms, &happened) != 0;
}

void ShutdownSend(Socket s) { ::shutdown(Native(s), SD_SEND); }

void Close(Socket s) {
  if (s != kNoSocket) closesocket(Native(s));
}

bool ClaimListenAddress(Socket s, int* error) {
  const BOOL on = TRUE;
  if (setsockopt(Native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) == 0)
    return true;
  *error = WSAGetLastError();
  return false;
}

}  // namespace corvant::net
