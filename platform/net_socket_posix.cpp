/*
 * Opens and drives non-blocking TCP sockets through the BSD calls. Connect resolves the name, then
 * tries its addresses one after another against a single deadline, waiting out each pending
 * attempt in AwaitConnect. Once connected, Send and Receive return at once and give 0 where the
 * socket would block, so a caller pairs them with Wait. Receive turns the end of the stream into
 * -1 with error 0, which keeps it apart from "nothing yet".
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/comm.h"
#include "platform/net_socket.h"

namespace corvant::net {

const int kTimedOut = ETIMEDOUT;
const int kConnectionReset = ECONNRESET;
const int kInterrupted = EINTR;

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so a 32-bit time_t cannot overflow. 12 s and 345678901 ns give
  // 12345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Finishes a non-blocking connect: 0, or the error it ended with.
int AwaitConnect(int fd, std::int64_t deadline) {
  for (;;) {
    // Asked before the deadline, so a cancelled open reports EINTR even when its time has also run
    // out.
    if (OpenCancelled()) return EINTR;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return ETIMEDOUT;
    // With 120 ms left, the polls last at most 50, 50 and 20 ms. Each turn works out the time left
    // anew, so signals do not stretch the limit.
    pollfd p{fd, POLLOUT, 0};
    // In slices, so that a cancelled open is seen soon.
    const int r = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 50)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) continue;
    // Becoming writable only says the attempt is over; SO_ERROR tells how, with 0 for connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace

Socket Connect(const std::string& host, const std::string& port, int limitMs, int* error,
               std::string* why) {
  // Fixed before the lookup, so resolving uses up the same limit: of 5000 ms, a lookup of 1200
  // leaves 3800 for the addresses together.
  const std::int64_t deadline = NowMs() + limitMs;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    *error = gai == EAI_SYSTEM ? errno : 0;
    if (gai != EAI_SYSTEM) *why = "cannot resolve " + host + ": " + gai_strerror(gai);
    return kNoSocket;
  }
  int last = ECONNREFUSED;
  Socket result = kNoSocket;
  for (addrinfo* a = list; a && result == kNoSocket; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0)
      err = errno == EINPROGRESS ? AwaitConnect(fd, deadline) : errno;
    if (err != 0) {
      ::close(fd);
      // Overwritten by each failure, so the caller gets the error of the last address tried.
      last = err;
      if (err == ETIMEDOUT || err == EINTR) break;  // the limit is for the whole open
      continue;
    }
    int one = 1;
    // The result is ignored: without the option the connection still works, only small writes may
    // be held back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result = fd;
  }
  freeaddrinfo(list);
  if (result == kNoSocket) *error = last;
  return result;
}

namespace {
// An IPv4 address written as IPv6 reaches the IPv4 address.
void UnmapIpv4(sockaddr_storage* a, socklen_t* length) {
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
  addrinfo hints{};  // any family
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  sockaddr_storage address{};
  socklen_t length = static_cast<socklen_t>(list->ai_addrlen);
  // Copied out so that the list can be freed before the address is rewritten and formatted.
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
  // Without MSG_NOSIGNAL, sending to a peer that has gone could raise SIGPIPE; this way it fails
  // with EPIPE.
  const ssize_t r = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
  if (r >= 0) return static_cast<long>(r);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  *error = errno;
  return -1;
}

long Receive(Socket s, std::uint8_t* data, std::size_t n, int* error) {
  const ssize_t r = ::recv(static_cast<int>(s), data, n, 0);
  if (r > 0) return static_cast<long>(r);
  if (r == 0) {
    *error = 0;
    return -1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  *error = errno;
  return -1;
}

bool Wait(Socket s, bool forWrite, int ms) {
  pollfd p{static_cast<int>(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  // A negative time would make poll wait forever, so it becomes a plain check without waiting.
  const int r = poll(&p, 1, ms < 0 ? 0 : ms);
  // poll also reports errors and hang-ups that were not asked for, so a failed connection counts
  // as ready. An interrupted wait counts as nothing yet.
  return r > 0 || (r < 0 && errno != EINTR);
}

void ShutdownSend(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

void Close(Socket s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

bool ClaimListenAddress(Socket, int*) { return true; }

}  // namespace corvant::net
