// TLS with OpenSSL over the non-blocking socket. The checks run inside the
// handshake (a verify callback), so a client certificate never goes to a
// server that failed them; the callback keeps what the server presented for
// the message.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>

#include "platform/comm.h"
#include "platform/tls.h"

namespace corvant::tls {
namespace {

// Two lower-case digits per byte, high half first: 0xA7 gives 10 and 7, so "a7". The case matters
// because the pin is compared as a string.
std::string Hex(const unsigned char* p, unsigned n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// 32 digest bytes become 64 hex digits. A failed digest yields an empty string, which cannot equal
// a pin that is set.
std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &n)) return {};
  return Hex(md, n);
}

std::string Subject(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminating zero, so it is copied by length
  // before BIO_free.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out.empty() ? "(empty subject)" : out;
}

// The library's last words, one line.
std::string LibraryError() {
  // Takes the newest entry, then empties the whole queue: SSL_get_error also looks at the queue,
  // and an old entry would distort its next answer. A caller that needs the raw code must peek
  // before calling this.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return {};
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  const std::string s = text;
  // "error:0A000086:SSL routines::certificate verify failed": the reason.
  const auto colon = s.rfind(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

// What the checks saw, for the verify callback and the message after it.
struct Check {
  const telnet::TlsOptions* options = nullptr;
  std::string host;
  // A pin without a CA file: chain and name are not judged. With both given, the pin, the chain
  // and the name must all pass.
  bool pinOnly = false;
  X509* leaf = nullptr;  // owned
  // Kept apart from `error`, since a wrong pin has no X509 code; CheckFailure looks at it first.
  bool pinWrong = false;
  bool askedForCert = false;
  int error = X509_V_OK;  // the first failed check
  ~Check() { X509_free(leaf); }
};

// OpenSSL calls this during chain verification with its own verdict in `ok`; returning 0 ends the
// handshake. The Check travels as the session's app data, so Connect sets that before SSL_connect.
int Verify(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = static_cast<Check*>(SSL_get_app_data(ssl));
  if (!check->leaf) {
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
      // get0 lends the certificate for the duration of the verification; the extra reference keeps
      // it for the message afterwards and is dropped by ~Check.
      X509_up_ref(leaf);
      check->leaf = leaf;
    }
  }
  // Tested before `ok` is looked at, so a certificate with a valid chain is still refused when it
  // is not the pinned one.
  if (!check->options->pin.empty() && check->leaf &&
      Fingerprint(check->leaf) != check->options->pin) {
    check->pinWrong = true;
    return 0;
  }
  if (check->pinOnly) return 1;  // the pin is the check
  // Later failures do not overwrite the first, which is the one CheckFailure puts into words.
  if (!ok && check->error == X509_V_OK) check->error = X509_STORE_CTX_get_error(store);
  return ok;
}

// Called on a client when the server asks for its certificate.
int CertificateAsked(SSL* ssl, void*) {
  // Runs whether or not a client certificate is configured. It just notes the request; returning 1
  // lets the handshake go on with what the context holds.
  if (auto* check = static_cast<Check*>(SSL_get_app_data(ssl))) check->askedForCert = true;
  return 1;
}

std::string Presented(const Check& c) {
  if (!c.leaf) return "";
  return "; the server presented " + Subject(c.leaf) + ", sha256:" + Fingerprint(c.leaf);
}

// Turns the recorded result into words, with the presented subject and fingerprint appended so
// that the user can compare them with the URL's options.
std::string CheckFailure(const Check& c) {
  const telnet::TlsOptions& o = *c.options;
  if (c.pinWrong)
    return "pin check failed: the server's certificate is not sha256:" + o.pin + Presented(c);
  switch (c.error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name check failed: the certificate is not for " + c.host + Presented(c);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "chain check failed: the certificate has expired" + Presented(c);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "chain check failed: the certificate is not valid yet" + Presented(c);
    // Self-signed and missing-issuer codes share one message, because each means that the chain
    // did not reach a CA in the store that was consulted.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "chain check failed: no CA " +
             (o.ca.empty() ? std::string("of the system's store") : "in " + o.ca) +
             " issued the certificate" + Presented(c);
    default:
      return std::string("chain check failed: ") + X509_verify_cert_error_string(c.error) +
             Presented(c);
  }
}

// Owns the socket, the context and the session from construction on. Send and Receive return a
// byte count, 0 for "try again after Wait", or -1 for an end.
class TlsStream final : public net::Stream {
 public:
  TlsStream(net::Socket s, SSL_CTX* ctx, SSL* ssl) : s_(s), ctx_(ctx), ssl_(ssl) {}
  ~TlsStream() override {
    // SSL_set_fd does not hand the descriptor to the session, so freeing the session leaves the
    // socket open and it is closed separately, last.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    net::Close(s_);
  }

  long Send(const std::uint8_t* data, std::size_t n, int* error) override {
    if (n == 0) return 0;
    std::size_t done = 0;
    const int r = SSL_write_ex(ssl_, data, n, &done);
    // May be less than `n`, as partial writes are enabled; the caller sends the remainder.
    if (r == 1) return static_cast<long>(done);
    return Failed(SSL_get_error(ssl_, r), error);
  }

  long Receive(std::uint8_t* data, std::size_t n, int* error) override {
    std::size_t got = 0;
    const int r = SSL_read_ex(ssl_, data, n, &got);
    if (r == 1) return static_cast<long>(got);
    return Failed(SSL_get_error(ssl_, r), error);
  }

  bool Wait(bool forWrite, int ms) override {
    // Bytes already decrypted are invisible to a poll of the socket. If a record carries 100 bytes
    // and Receive took 60, the other 40 wait here, and polling could sleep although data is ready.
    if (!forWrite && SSL_pending(ssl_) > 0) return true;
    // TLS may have to write before a read can go on, so a wait for reading turns into one for
    // writing when the last stalled call asked for that.
    return net::Wait(s_, forWrite || wantWrite_, ms);
  }

  void ShutdownSend() override {
    SSL_shutdown(ssl_);  // close_notify; the peer's comes with its close
    net::ShutdownSend(s_);
  }

  std::string Trouble() const override {
    // A library error outranks the certificate hint, and the hint is given only if the server
    // asked; otherwise the text is empty.
    if (!trouble_.empty() || !asked_) return trouble_;
    return CertificateAskedTrouble(hadCert_);
  }

  // The peer's close_notify ends the session, but the server may still be
  // letting go of the line: its TCP close says when it has.
  void AwaitEnd(std::int64_t deadline) override {
    if (!ended_) return;
    std::uint8_t rest[256];
    int error = 0;
    // Reads the raw socket past the TLS session and discards the bytes. 0 means nothing yet and
    // keeps the loop waiting; a negative result is the TCP end. The deadline bounds it all.
    while (net::Receive(s_, rest, sizeof rest, &error) >= 0) {
      const std::int64_t left = deadline - net::NowMs();
      if (left <= 0) break;
      net::Wait(s_, false, static_cast<int>(left));
    }
  }

  void SetAsked(bool asked, bool hadCert) {
    asked_ = asked;
    hadCert_ = hadCert;
  }

 private:
  // 0 for "not now", -1 (with `error`) for an end, as net::Receive says.
  long Failed(int code, int* error) {
    wantWrite_ = code == SSL_ERROR_WANT_WRITE;
    // Neither case is an error: the same call is repeated once the socket is ready in the wanted
    // direction.
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return 0;
    *error = 0;
    if (code == SSL_ERROR_ZERO_RETURN) ended_ = true;
    // A system failure without an errno is reported as a reset connection, so the caller still
    // gets a code.
    if (code == SSL_ERROR_SYSCALL) *error = errno != 0 ? errno : net::kConnectionReset;
    // Keeps the first library error; later calls on the broken session do not replace it.
    if (code == SSL_ERROR_SSL && trouble_.empty()) trouble_ = LibraryError();
    ERR_clear_error();
    return -1;
  }

  net::Socket s_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  bool wantWrite_ = false;
  bool ended_ = false;  // the peer's close_notify came
  bool asked_ = false;    // the server asked for a client certificate
  bool hadCert_ = false;  // and one was given
  std::string trouble_;
};

}  // namespace

std::unique_ptr<net::Stream> Connect(net::Socket s, const std::string& host,
                                     const telnet::TlsOptions& options, std::int64_t deadline,
                                     int* error, std::string* why, bool* ours) {
  *error = 0;
  *ours = false;
  // Entries left by earlier OpenSSL calls on this thread would otherwise be taken for this
  // connection's errors.
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  // The common way out on failure. It may run before `ctx` or `ssl` exists, since both free
  // functions accept null, and it closes the socket that the caller handed over.
  const auto fail = [&](std::string text, int code = 0) -> std::unique_ptr<net::Stream> {
    *why = std::move(text);
    *error = code;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    net::Close(s);
    return nullptr;
  };
  // For faults in local files: sets `ours`, so the caller does not blame the server.
  const auto local = [&](std::string text) {
    *ours = true;
    return fail(std::move(text));
  };
  if (!ctx) return fail("TLS cannot start: " + LibraryError());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that drops the connection without close_notify has still ended
  // it: the line reads that as a hang-up, as on a plain socket.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let Send report progress instead of holding out for the whole buffer. The
  // moving-buffer mode allows a retry from another address, as when the caller's vector has been
  // reallocated.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  Check check;
  check.options = &options;
  check.host = host;
  // With a pin alone neither the system's store nor the name is used; adding ca= brings both the
  // chain and the name check back.
  check.pinOnly = !options.pin.empty() && options.ca.empty();
  if (!options.insecure) {
    if (!options.ca.empty()) {
      if (SSL_CTX_load_verify_locations(ctx, options.ca.c_str(), nullptr) != 1)
        return local("cannot read the CA file " + options.ca + ": " + LibraryError());
    } else if (!check.pinOnly) {
      SSL_CTX_set_default_verify_paths(ctx);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, Verify);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  if (!options.cert.empty()) {
    // Without key= the private key is looked for in the certificate's file.
    const std::string& key = options.key.empty() ? options.cert : options.key;
    if (SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str()) != 1)
      return local("cannot read the client certificate " + options.cert + ": " + LibraryError());
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The certificate is loaded first, so OpenSSL can compare the key with it here. The reason
      // is read before LibraryError, which clears the queue.
      const bool other = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
      const std::string words = LibraryError();
      return local(other ? "the client key " + key + " is not the certificate's"
                         : "cannot read the client key " + key + ": " + words);
    }
    if (SSL_CTX_check_private_key(ctx) != 1)
      return local("the client key " + key + " is not the certificate's: " + LibraryError());
  }
  SSL_CTX_set_cert_cb(ctx, CertificateAsked, nullptr);
  ssl = SSL_new(ctx);
  if (!ssl || SSL_set_fd(ssl, static_cast<int>(s)) != 1)
    return fail("TLS cannot start: " + LibraryError());
  SSL_set_app_data(ssl, &check);
  // The server name extension carries host names, not address literals, so a numeric host is left
  // out of it and is matched against the certificate's IP addresses instead.
  const auto numeric = net::NumericHost(host);
  if (!numeric) SSL_set_tlsext_host_name(ssl, host.c_str());
  // Only registers the expected name; the comparison happens during verification and reaches
  // Verify as a mismatch code.
  if (!options.insecure && !check.pinOnly) {
    const int set = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), numeric->c_str())
                            : SSL_set1_host(ssl, host.c_str());
    if (set != 1) return fail("cannot check the name " + host + ": " + LibraryError());
  }

  // The earlier of the two wins: with 5000 ms left until the deadline the handshake gets 2000,
  // with 800 left it gets 800.
  const std::int64_t limit = std::min(deadline, net::NowMs() + kHandshakeLimitMs);
  for (;;) {
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int code = SSL_get_error(ssl, r);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      if (OpenCancelled()) return fail("the open was stopped during the TLS handshake",
                                       net::kInterrupted);
      const std::int64_t left = limit - net::NowMs();
      if (left <= 0)
        return fail("no TLS handshake within " + std::to_string(kHandshakeLimitMs / 1000) +
                        " s: is it a plain port? write rfc2217:// or socket://",
                    net::kTimedOut);
      // Sleeps at most 50 ms at a time so that a cancelled open is noticed soon, even if the
      // server stays silent.
      net::Wait(s, code == SSL_ERROR_WANT_WRITE, static_cast<int>(std::min<std::int64_t>(left, 50)));
      continue;
    }
    // Comes before the library's own error, which would say just that verification failed, not
    // which check.
    if (check.pinWrong || check.error != X509_V_OK) return fail(CheckFailure(check));
    // Fetched before LibraryError empties the queue; the comparisons below need the code, not the
    // text.
    const unsigned long e = ERR_peek_last_error();
    const std::string words = LibraryError();
    if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN)
      return fail("the server closed the connection during the TLS handshake",
                  errno != 0 && code == SSL_ERROR_SYSCALL ? errno : 0);
    // A plain service's bytes, read as a TLS record header, give an impossible version or length,
    // hence these reasons.
    if (ERR_GET_LIB(e) == ERR_LIB_SSL &&
        (ERR_GET_REASON(e) == SSL_R_WRONG_VERSION_NUMBER ||
         ERR_GET_REASON(e) == SSL_R_PACKET_LENGTH_TOO_LONG ||
         ERR_GET_REASON(e) == SSL_R_UNKNOWN_PROTOCOL))
      return fail("the server does not speak TLS (" + words +
                  "): is it a plain port? write rfc2217:// or socket://");
    return fail("the TLS handshake failed: " + words);
  }
  // Belt and braces: the callback saw the certificate the session holds.
  if (!options.pin.empty()) {
    // A borrowed pointer, not to be freed. This test needs no callback, so it applies to a pin
    // under `insecure` as well.
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (!peer || Fingerprint(peer) != options.pin) {
      check.pinWrong = true;
      return fail(CheckFailure(check));
    }
  }
  // `check` lives in this function's frame, while the session lives on in the stream.
  SSL_set_app_data(ssl, nullptr);
  // The stream now owns socket, context and session; calling `fail` after this would release them
  // twice.
  auto stream = std::make_unique<TlsStream>(s, ctx, ssl);
  stream->SetAsked(check.askedForCert, !options.cert.empty());
  return stream;
}

}  // namespace corvant::tls
