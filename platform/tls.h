// TLS under a network line, with the platform's own library: OpenSSL
// (tls_openssl.cpp) or Schannel (tls_schannel.cpp), chosen by the build.
// The server is checked as the URL's options say (telnet::TlsOptions): the
// chain against the CA file or the system's store and the name or address
// against the certificate, or the pinned fingerprint; nothing with insecure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net_stream.h"
#include "platform/telnet.h"

namespace corvant::tls {

// How long the handshake may wait for the server, inside the open's own
// limit: a plain raw port never answers a ClientHello, and that must be
// told well before the open's limit.
inline constexpr int kHandshakeLimitMs = 2000;

// The handshake over the connected socket `s`, which the stream then owns
// (closed on failure), within `deadline` (net::NowMs) and until the open
// is cancelled (then `error` is net::kInterrupted). nullptr with the reason
// in `why`: which check failed and what the server presented, in words.
// `error` is an OS code for a socket failure, net::kTimedOut for no answer,
// otherwise 0. `ours` is set when the fault is this machine's (a CA file or
// client certificate that cannot be used), not the server's.
std::unique_ptr<net::Stream> Connect(net::Socket s, const std::string& host,
                                     const telnet::TlsOptions& options, std::int64_t deadline,
                                     int* error, std::string* why, bool* ours);

// Said on every open with `insecure`, by the front-end that names the port.
inline constexpr const char* kInsecureWarning =
    "insecure: the server's certificate is not checked; anyone on the path can read the line "
    "or answer in the server's place";

// Why a server that asked for a client certificate ended the session: it
// drops a client it does not let in without an alert (ser2net), so the
// request is the one sign of why.
inline const char* CertificateAskedTrouble(bool certificateGiven) {
  return certificateGiven
             ? "the server asked for a client certificate and closed after this one"
             : "the server asked for a client certificate and none was given: give cert= and key=";
}

}  // namespace corvant::tls
