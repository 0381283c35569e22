// TLS with Schannel (SSPI), the system's own: nothing is bundled. Schannel
// is told to check nothing itself (manual validation); the checks run when
// the handshake is done, with the system's chain engine and SSL policy, so
// that each failure is told in the words tls_openssl.cpp uses. Unlike there,
// a client certificate has then already gone to the server.
//
// On Windows a client certificate is a PKCS#12 file (cert=FILE.pfx, with
// its key and no password), as Windows keeps them; key= is not used.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/comm.h"
#include "platform/os.h"
#include "platform/tls.h"

namespace corvant::tls {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The SSL policy's SECURITY_FLAG_IGNORE_* (wininet.h, not included here).
constexpr DWORD kIgnoreUnknownCa = 0x00000100, kIgnoreRevocation = 0x00000080;

// The length -1 makes both calls count the terminating NUL, so n is one more than the text: "ab"
// gives n = 3 and the resize leaves 2. An empty or failed conversion ends as an empty string.
std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

std::string Code(SECURITY_STATUS st) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(st));
  const std::string words = OsErrorText(static_cast<int>(st));
  return words.empty() ? hex : words + " (" + hex + ")";
}

// Inside this namespace the name hides the Win32 ReadFile. Binary mode keeps the bytes as they
// are, which a PKCS#12 file needs. An empty file counts as read and leaves `out` empty, so callers
// must judge the content themselves.
bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Lower-case hex, 64 digits; the byte 0xAF becomes "af". Each step runs only if the ones before it
// worked, and any failure gives an empty string. That can never equal a non-empty pin, so in
// CheckServer a failed hash refuses the server.
std::string Sha256(const std::uint8_t* data, std::size_t n) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  std::uint8_t digest[32] = {};
  bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ok = ok && BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0) == 0;
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The hash covers the whole encoded certificate, not just its key, so a renewed certificate needs
// a new pin even when the key stays the same.
std::string Fingerprint(PCCERT_CONTEXT cert) { return Sha256(cert->pbCertEncoded, cert->cbCertEncoded); }

std::string Subject(PCCERT_CONTEXT cert) {
  char text[512] = {};
  CertNameToStrA(X509_ASN_ENCODING, &cert->pCertInfo->Subject,
                 CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, sizeof text);
  std::string s = text;
  // "CN=a, O=b" as OpenSSL writes it: "CN=a,O=b".
  for (std::size_t at; (at = s.find(", ")) != std::string::npos;) s.erase(at + 1, 1);
  return s.empty() ? "(empty subject)" : s;
}

std::string Presented(PCCERT_CONTEXT leaf) {
  return "; the server presented " + Subject(leaf) + ", sha256:" + Fingerprint(leaf);
}

// The CA certificates of a PEM file, in a store of their own.
HCERTSTORE ReadCaFile(const std::string& path, std::string* why) {
  Bytes text;
  if (!ReadFile(path, &text)) {
    *why = "cannot read the CA file " + path;
    return nullptr;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  const std::string pem(text.begin(), text.end());
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  // Each block is decoded in two calls, one for the size and one for the bytes. A block that does
  // not decode is passed over and the rest still count; a BEGIN with no END after it stops the
  // search. The store returned belongs to the caller.
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at + 1)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string one = pem.substr(at, end + kEnd.size() - at);
    DWORD n = 0;
    if (!CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &n, nullptr, nullptr))
      continue;
    Bytes der(n);
    if (CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER,
                             der.data(), &n, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n,
                                         CERT_STORE_ADD_ALWAYS, nullptr))
      ++added;
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    *why = "cannot read the CA file " + path + ": no PEM certificate in it";
    return nullptr;
  }
  return store;
}

// Certificates are the same only when their encodings match byte for byte; the length is compared
// first so that std::equal stays within both. The enumeration frees the context it is handed back,
// so only the early return has to free one itself.
bool InStore(HCERTSTORE store, PCCERT_CONTEXT cert) {
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
    if (c->cbCertEncoded == cert->cbCertEncoded &&
        std::equal(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded, cert->pbCertEncoded)) {
      CertFreeCertificateContext(c);
      return true;
    }
  return false;
}

// An IP address against the certificate's subjectAltName IP entries, byte
// for byte (the system decodes the extension).
bool HasIpName(PCCERT_CONTEXT cert, const std::string& ip) {
  // The address is put in network byte order, 4 bytes for IPv4 and 16 for IPv6, and an entry must
  // have that same length before its bytes are compared. An address written as text in a DNS entry
  // therefore does not count.
  std::uint8_t want[16];
  ULONG wantSize = 0;
  if (InetPtonA(AF_INET, ip.c_str(), want) == 1)
    wantSize = 4;
  else if (InetPtonA(AF_INET6, ip.c_str(), want) == 1)
    wantSize = 16;
  else
    return false;
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == wantSize &&
            std::equal(want, want + wantSize, e.IPAddress.pbData);
  }
  LocalFree(names);
  return found;
}

// The checks of the URL's options on what the server presented; empty
// when they pass.
std::string CheckServer(PCCERT_CONTEXT leaf, const std::string& host,
                        const telnet::TlsOptions& o, bool* ours) {
  // The pin is compared before anything else. A matching pin with no CA file ends the checks here,
  // without looking at name or dates; with a CA file too, both the pin and the chain have to hold.
  if (!leaf) return "the server presented no certificate";
  if (!o.pin.empty() && Fingerprint(leaf) != o.pin)
    return "pin check failed: the server's certificate is not sha256:" + o.pin + Presented(leaf);
  if (!o.pin.empty() && o.ca.empty()) return {};  // the pin is the check

  std::string why;
  HCERTSTORE ca = nullptr;
  // A CA file that cannot be used is a fault on this side, not the server's, and `ours` tells the
  // caller so.
  if (!o.ca.empty() && !(ca = ReadCaFile(o.ca, &why))) {
    *ours = true;
    return why;
  }
  // The collection gives the chain engine further certificates to build with: those that came
  // along with the leaf, such as intermediates, and those of the CA file. Being in it makes no
  // certificate trusted, so a private root still comes back marked as untrusted.
  HCERTSTORE more = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  CertAddStoreToCollection(more, leaf->hCertStore, 0, 0);
  if (ca) CertAddStoreToCollection(more, ca, 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::string failure;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, more, &para, 0, nullptr, &chain) ||
      chain->cChain == 0) {
    failure = "chain check failed: no chain could be built" + Presented(leaf);
  } else {
    // The last element is the top of the chain: the root, or the highest issuer found when the
    // chain is partial.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    DWORD status = chain->TrustStatus.dwErrorStatus;
    const bool rootIsOurs = ca && InStore(ca, root);
    // A CA file stands instead of the system's store: its CA is trusted,
    // and only it.
    if (rootIsOurs) status &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    const DWORD untrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    // With a CA file, a root outside it fails even if the system trusts it. A file holding just an
    // intermediate is not enough either: if the chain stops there, the partial-chain bit is still
    // set, since only the untrusted-root bit was cleared.
    if ((ca && !rootIsOurs) || (status & untrusted)) {
      failure = "chain check failed: no CA " +
                (o.ca.empty() ? std::string("of the system's store") : "in " + o.ca) +
                " issued the certificate" + Presented(leaf);
    } else if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
      failure = std::string("chain check failed: the certificate ") +
                (CertVerifyTimeValidity(nullptr, leaf->pCertInfo) < 0 ? "is not valid yet"
                                                                      : "has expired") +
                Presented(leaf);
    } else if (status != CERT_TRUST_NO_ERROR) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
      failure = std::string("chain check failed: the chain is not valid (trust status ") + hex +
                ")" + Presented(leaf);
    } else if (const auto numeric = net::NumericHost(host)) {
      if (!HasIpName(leaf, *numeric))
        failure = "name check failed: the certificate is not for " + host + Presented(leaf);
    } else {
      // The system's SSL policy matches a DNS name (wildcards and all); the
      // chain was judged above.
      std::wstring name = Wide(host);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.fdwChecks = kIgnoreUnknownCa | kIgnoreRevocation;
      ssl.pwszServerName = name.data();
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS result{};
      result.cbSize = sizeof result;
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) ||
          result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
        failure = "name check failed: the certificate is not for " + host + Presented(leaf);
    }
  }
  // Every path past the opening of the collection comes through here, so the branches above only
  // set `failure` and must not return by themselves, or the chain and stores would leak.
  if (chain) CertFreeCertificateChain(chain);
  CertCloseStore(more, 0);
  if (ca) CertCloseStore(ca, 0);
  return failure;
}

// The handshake, Renegotiate and ShutdownSend all pass these same flags. Because of
// ISC_REQ_ALLOCATE_MEMORY Schannel allocates the output tokens, and each caller has to release
// them with FreeContextBuffer.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                                ISC_REQ_USE_SUPPLIED_CREDS;

// Sends all of `data` within `ms`, on the non-blocking socket.
bool SendAll(net::Socket s, const std::uint8_t* data, std::size_t n, int ms, int* error) {
  // One deadline covers the whole buffer, however many pieces it goes out in. A send that takes
  // nothing is no error: it leads to a wait for room. `done` is tested before the clock, so a last
  // piece that goes out late still counts as success.
  const std::int64_t deadline = net::NowMs() + ms;
  std::size_t done = 0;
  while (done < n) {
    const long r = net::Send(s, data + done, n - done, error);
    if (r < 0) return false;
    done += static_cast<std::size_t>(r);
    if (done == n) break;
    const std::int64_t left = deadline - net::NowMs();
    if (left <= 0) {
      *error = net::kTimedOut;
      return false;
    }
    net::Wait(s, true, static_cast<int>(left));
  }
  return true;
}

// The session's handles, freed together.
struct Session {
  CredHandle cred{};
  CtxtHandle ctx{};
  // The SSPI handles are plain structures, so these flags record which of them were really
  // obtained and have to be released.
  bool haveCred = false, haveCtx = false;
  HCERTSTORE pfx = nullptr;
  PCCERT_CONTEXT clientCert = nullptr;
  // Kept for the session's whole life, because the context calls made after the handshake pass the
  // name again.
  std::wstring target;
  ~Session() {
    // The context goes before the credentials it was made with, and the client certificate before
    // the store it came from.
    if (haveCtx) DeleteSecurityContext(&ctx);
    if (haveCred) FreeCredentialsHandle(&cred);
    if (clientCert) CertFreeCertificateContext(clientCert);
    if (pfx) CertCloseStore(pfx, 0);
  }
};

// Received bytes go from the socket into enc_, are decrypted by Fill into plain_, and leave
// through Receive. Sending keeps no buffer: each Send encrypts one record and writes it out. The
// stream owns the socket and the session, and its context must have finished the handshake before
// construction.
class SchannelStream final : public net::Stream {
 public:
  SchannelStream(net::Socket s, std::unique_ptr<Session> session, Bytes extra, bool asked,
                 bool hadCert)
      : s_(s), session_(std::move(session)), enc_(std::move(extra)), asked_(asked),
        hadCert_(hadCert) {
    // Send takes its record layout from these sizes, and they can be asked for only once the
    // handshake is complete.
    QueryContextAttributesW(&session_->ctx, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  }
  ~SchannelStream() override {
    session_.reset();
    net::Close(s_);
  }

  // Sends at most one record and returns how much plain text it took, so the caller has to loop.
  // With a maximum of 16384, a call with 20000 bytes returns 16384 and leaves 3616 for the next
  // one.
  long Send(const std::uint8_t* data, std::size_t n, int* error) override {
    if (n == 0) return 0;
    const std::size_t chunk = std::min<std::size_t>(n, sizes_.cbMaximumMessage);
    Bytes record(sizes_.cbHeader + chunk + sizes_.cbTrailer);
    std::copy(data, data + chunk, record.begin() + sizes_.cbHeader);
    // EncryptMessage works in place, so header, data and trailer lie side by side in one buffer,
    // with the text copied in after the room for the header.
    SecBuffer b[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<ULONG>(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS st = EncryptMessage(&session_->ctx, 0, &desc, 0);
    if (st != SEC_E_OK) {
      // Error 0 means that the socket itself did not fail; the reason is kept for Trouble().
      trouble_ = "cannot encrypt: " + Code(st);
      *error = 0;
      return -1;
    }
    // The sizes are added up again after encrypting, since the trailer may come out shorter than
    // the room reserved for it.
    const std::size_t total = b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
    if (!SendAll(s_, record.data(), total, 1000, error)) return -1;
    return static_cast<long>(chunk);
  }

  long Receive(std::uint8_t* data, std::size_t n, int* error) override {
    // Decrypted bytes are handed out before the socket is read again, and the end is reported only
    // once they are used up, so data that came ahead of a close or a failure is not lost. With 10
    // bytes held and n = 4, the calls return 4, 4 and 2. A return of 0 means nothing yet, not the
    // end.
    if (plain_.empty() && !ended_) Fill(error);
    if (!plain_.empty()) {
      const std::size_t got = std::min(n, plain_.size());
      std::copy(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(got), data);
      plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(got));
      return static_cast<long>(got);
    }
    if (ended_) {
      *error = endError_;
      return -1;
    }
    return 0;
  }

  bool Wait(bool forWrite, int ms) override {
    // Bytes already decrypted, or an end already seen, would not make the socket readable again.
    // Without this test a reader could sleep through data it already has.
    if (!forWrite && (!plain_.empty() || ended_)) return true;
    return net::Wait(s_, forWrite, ms);
  }

  void ShutdownSend() override {
    // The control token only marks the context as closing; the context call after it produces the
    // close_notify to send. The TCP side is shut down even if that fails, and errors are dropped
    // because the line is ending anyway.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    if (ApplyControlToken(&session_->ctx, &inDesc) == SEC_E_OK) {
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      ULONG attrs = 0;
      InitializeSecurityContextW(&session_->cred, &session_->ctx, session_->target.data(),
                                 kContextFlags, 0, 0, nullptr, 0, nullptr, &outDesc, &attrs,
                                 nullptr);
      if (out.pvBuffer) {
        int error = 0;
        SendAll(s_, static_cast<std::uint8_t*>(out.pvBuffer), out.cbBuffer, 1000, &error);
        FreeContextBuffer(out.pvBuffer);
      }
    }
    net::ShutdownSend(s_);
  }

  std::string Trouble() const override {
    // A recorded encryption or decryption failure comes first. Failing that, a server that asked
    // for a client certificate is offered as the likely cause, worded by whether one was given.
    if (!trouble_.empty() || !asked_) return trouble_;
    return CertificateAskedTrouble(hadCert_);
  }

  // After the close_notify, the TCP close: the server has let go of the line.
  void AwaitEnd(std::int64_t deadline) override {
    // Reads straight from the socket and throws the bytes away undecrypted, so it belongs after
    // the last Receive. It ends when the socket reports a close or an error, or at the deadline,
    // which is on the clock of net::NowMs.
    std::uint8_t rest[256];
    int error = 0;
    while (net::Receive(s_, rest, sizeof rest, &error) >= 0) {
      const std::int64_t left = deadline - net::NowMs();
      if (left <= 0) break;
      net::Wait(s_, false, static_cast<int>(left));
    }
  }

 private:
  // Takes what the socket holds and decrypts every whole record of it.
  void Fill(int* error) {
    std::uint8_t buf[8192];
    bool closed = false;
    // At most 64 reads of 8192 bytes, 512 KiB in all, so that a server sending without pause
    // cannot keep the caller in this loop.
    for (int reads = 0; reads < 64; ++reads) {
      const long r = net::Receive(s_, buf, sizeof buf, error);
      if (r < 0) {
        closed = true;
        // The close is only noted here, since the bytes read before it may still hold whole
        // records to decrypt below.
        endError_ = *error;
        break;
      }
      if (r == 0) break;
      enc_.insert(enc_.end(), buf, buf + r);
    }
    while (!enc_.empty() && !ended_) {
      // DecryptMessage decrypts inside enc_ itself and uses the three empty buffers to say where
      // the plain text and any bytes after the record lie.
      SecBuffer b[4] = {{static_cast<ULONG>(enc_.size()), SECBUFFER_DATA, enc_.data()},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      const SECURITY_STATUS st = DecryptMessage(&session_->ctx, &desc, 0, nullptr);
      // The record is not all here yet. Its beginning stays in enc_, and the next Fill adds to it.
      if (st == SEC_E_INCOMPLETE_MESSAGE) break;
      if (st == SEC_I_CONTEXT_EXPIRED) {  // the peer's close_notify
        ended_ = true;
        endError_ = 0;
        break;
      }
      if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE) {
        trouble_ = "cannot decrypt: " + Code(st);
        ended_ = true;
        endError_ = 0;
        break;
      }
      Bytes extra;
      // These pointers lead into enc_, so text and leftover must both be copied out before the
      // swap replaces it. The leftover is the start of the next record, which the loop then takes
      // up.
      for (int i = 1; i < 4; ++i) {
        auto* p = static_cast<std::uint8_t*>(b[i].pvBuffer);
        if (b[i].BufferType == SECBUFFER_DATA && p) plain_.insert(plain_.end(), p, p + b[i].cbBuffer);
        if (b[i].BufferType == SECBUFFER_EXTRA && p) extra.assign(p, p + b[i].cbBuffer);
      }
      enc_.swap(extra);
      // TLS 1.3 sends handshake messages after the handshake (tickets):
      // Schannel wants them back through the context call.
      if (st == SEC_I_RENEGOTIATE) Renegotiate();
    }
    // After a close no more bytes can complete a partial record, so whatever is left in enc_ is
    // given up and the stream ends with the socket's error.
    if (closed && !ended_) ended_ = true;
  }

  void Renegotiate() {
    // Whatever Fill left in enc_ goes in as the token, and any answer Schannel produces is sent at
    // once.
    SecBuffer in[2] = {{static_cast<ULONG>(enc_.size()), SECBUFFER_TOKEN, enc_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attrs = 0;
    InitializeSecurityContextW(&session_->cred, &session_->ctx, session_->target.data(),
                               kContextFlags, 0, 0, enc_.empty() ? nullptr : &inDesc, 0, nullptr,
                               &outDesc, &attrs, nullptr);
    // Schannel reports only how many bytes at the end it did not use. If enc_ held 300 bytes and
    // 100 were extra, the last 100 stay for Fill to decrypt.
    Bytes extra;
    if (in[1].BufferType == SECBUFFER_EXTRA)
      extra.assign(enc_.end() - in[1].cbBuffer, enc_.end());
    enc_.swap(extra);
    if (out.pvBuffer) {
      int error = 0;
      SendAll(s_, static_cast<std::uint8_t*>(out.pvBuffer), out.cbBuffer, 1000, &error);
      FreeContextBuffer(out.pvBuffer);
    }
  }

  net::Socket s_;
  std::unique_ptr<Session> session_;
  SecPkgContext_StreamSizes sizes_{};
  // enc_ holds bytes not yet decrypted, including any that came with the end of the handshake;
  // plain_ holds text not yet fetched by Receive.
  Bytes enc_, plain_;
  bool ended_ = false;
  // What Receive reports once ended_ is set: 0 after a close_notify or a decryption failure,
  // otherwise the error of the socket read that found the line closed.
  int endError_ = 0;
  bool asked_, hadCert_;
  std::string trouble_;
};

// A PKCS#12 file's certificate with its key, for the client's side.
bool LoadClientCertificate(const std::string& path, Session* s, std::string* why) {
  Bytes file;
  if (!ReadFile(path, &file)) {
    *why = "cannot read the client certificate " + path;
    return false;
  }
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(file.size()), file.data()};
  if (!PFXIsPFXBlob(&blob)) {
    *why = "the client certificate " + path +
           " is not a PKCS#12 (.pfx) file: on Windows cert= names one with its key";
    return false;
  }
  // No password: given as none, or as an empty one, as the file was made.
  for (const wchar_t* password : {static_cast<const wchar_t*>(nullptr), L""})
    for (const DWORD flags : {static_cast<DWORD>(PKCS12_NO_PERSIST_KEY), static_cast<DWORD>(0)})
      if (!s->pfx) s->pfx = PFXImportCertStore(&blob, password, flags);
  if (!s->pfx) {
    *why = "cannot read the client certificate " + path + ": " +
           OsErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  // The file may also hold CA certificates, so the first one with a key attached is taken. Which
  // property shows the key depends on how the import stored it, hence three are tried.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s->pfx, c)) != nullptr;) {
    DWORD size = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        CertGetCertificateContextProperty(c, CERT_NCRYPT_KEY_HANDLE_PROP_ID, nullptr, &size) ||
        CertGetCertificateContextProperty(c, CERT_KEY_CONTEXT_PROP_ID, nullptr, &size)) {
      // The duplicate is the session's own reference, released by its destructor. The
      // enumeration's reference is freed here because leaving the loop early skips the call that
      // would do it.
      s->clientCert = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
      return true;
    }
  }
  *why = "the client certificate " + path + " holds no certificate with its key";
  return false;
}

}  // namespace

// Takes over the socket in every case: on failure it is closed here and null is returned, on
// success the stream closes it. `ours` is set when the fault lies in a local file, the client
// certificate or the CA file, rather than with the server.
std::unique_ptr<net::Stream> Connect(net::Socket s, const std::string& host,
                                     const telnet::TlsOptions& options, std::int64_t deadline,
                                     int* error, std::string* why, bool* ours) {
  *error = 0;
  *ours = false;
  auto session = std::make_unique<Session>();
  const auto fail = [&](std::string text, int code = 0) -> std::unique_ptr<net::Stream> {
    *why = std::move(text);
    *error = code;
    session.reset();
    net::Close(s);
    return nullptr;
  };
  if (!options.cert.empty() && !LoadClientCertificate(options.cert, session.get(), why)) {
    *ours = true;
    return fail(*why);
  }
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // Without default credentials Schannel does not pick a client certificate from the user's store
  // by itself; only one named by cert= is offered.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  if (session->clientCert) {
    cred.cCreds = 1;
    cred.paCred = &session->clientCert;
  }
  TimeStamp expiry{};
  SECURITY_STATUS st = AcquireCredentialsHandleW(
      nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
      nullptr, &session->cred, &expiry);
  if (st != SEC_E_OK) return fail("TLS cannot start: " + Code(st));
  session->haveCred = true;
  // The name goes out for the server to choose its certificate (SNI).
  session->target = Wide(host);

  // The handshake gets its own limit, but never runs past the caller's deadline.
  const std::int64_t limit = std::min(deadline, net::NowMs() + kHandshakeLimitMs);
  Bytes in;
  bool asked = false;
  bool first = true;
  // Reads what the server sends next; "" when some came.
  const auto readMore = [&]() -> std::string {
    std::uint8_t buf[8192];
    for (;;) {
      int err = 0;
      const long r = net::Receive(s, buf, sizeof buf, &err);
      if (r > 0) {
        in.insert(in.end(), buf, buf + r);
        return {};
      }
      if (r < 0) {
        *error = err;
        return "the server closed the connection during the TLS handshake";
      }
      if (OpenCancelled()) {
        *error = net::kInterrupted;
        return "the open was stopped during the TLS handshake";
      }
      const std::int64_t left = limit - net::NowMs();
      if (left <= 0) {
        *error = net::kTimedOut;
        return "no TLS handshake within " + std::to_string(kHandshakeLimitMs / 1000) +
               " s: is it a plain port? write rfc2217:// or socket://";
      }
      // Waits last at most 50 ms, so that a cancelled open is noticed soon even when the server
      // stays silent.
      net::Wait(s, false, static_cast<int>(std::min<std::int64_t>(left, 50)));
    }
  };
  for (;;) {
    SecBuffer inBufs[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attrs = 0;
    // The first round has no context and no input: it creates the context and yields the
    // ClientHello. Later rounds pass that context back in, together with what the server sent.
    st = InitializeSecurityContextW(&session->cred, first ? nullptr : &session->ctx,
                                    session->target.data(), kContextFlags, 0, 0,
                                    first ? nullptr : &inDesc, 0, first ? &session->ctx : nullptr,
                                    &outDesc, &attrs, nullptr);
    if (first) session->haveCtx = true;
    first = false;
    // The output is sent before the status is looked at, because a failed call may also leave
    // something for the server, such as an alert.
    if (out.pvBuffer) {
      int err = 0;
      const bool sent =
          out.cbBuffer == 0 || SendAll(s, static_cast<std::uint8_t*>(out.pvBuffer), out.cbBuffer,
                                       static_cast<int>(std::max<std::int64_t>(1, limit - net::NowMs())), &err);
      FreeContextBuffer(out.pvBuffer);
      if (!sent) return fail("the server closed the connection during the TLS handshake", err);
    }
    // `in` is kept whole and only added to, as Schannel wants the full message again from its
    // start.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (std::string e = readMore(); !e.empty()) return fail(e, *error);
      continue;
    }
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a client certificate and none was given: go on
      // without one; a server that insists ends the session.
      asked = true;
      continue;
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) {
      if (st == SEC_E_ILLEGAL_MESSAGE || st == SEC_E_INVALID_TOKEN || st == SEC_E_MESSAGE_ALTERED ||
          st == SEC_E_DECRYPT_FAILURE || st == SEC_E_UNSUPPORTED_FUNCTION)
        return fail("the server does not speak TLS (" + Code(st) +
                    "): is it a plain port? write rfc2217:// or socket://");
      return fail("the TLS handshake failed: " + Code(st));
    }
    // Only the unused tail of the input is kept. It may be the next handshake message or, when the
    // handshake is done, the first encrypted data, which the stream receives as its starting enc_.
    Bytes extra;
    if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer <= in.size())
      extra.assign(in.end() - inBufs[1].cbBuffer, in.end());
    in.swap(extra);
    if (st == SEC_E_OK) break;
    // Bytes left over are handled before any more are read: the server may have sent all it has to
    // say and be waiting for our answer.
    if (in.empty())
      if (std::string e = readMore(); !e.empty()) return fail(e, *error);
  }

  // With `insecure` none of CheckServer runs, so a pin or a CA file given along with it is not
  // looked at either.
  if (!options.insecure) {
    PCCERT_CONTEXT leaf = nullptr;
    // `leaf` stays null when there is no certificate to fetch, and CheckServer turns that into a
    // failure.
    QueryContextAttributesW(&session->ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf);
    const std::string failure = CheckServer(leaf, host, options, ours);
    if (leaf) CertFreeCertificateContext(leaf);
    if (!failure.empty()) return fail(failure);
  }
  // Read before the session is moved into the stream, since the pointer is empty afterwards.
  const bool hadCert = session->clientCert != nullptr;
  return std::make_unique<SchannelStream>(s, std::move(session), std::move(in), asked, hadCert);
}

}  // namespace corvant::tls
