/*
 * Builds P-256 certificates with OpenSSL and writes each one and its private key as PEM files.
 * MakeCert fills in the certificate, adds the extensions, signs it, and only then takes the
 * fingerprint and hash name from the finished result. An issuer is passed as file names and read
 * back from disk, so a CA has to be made before the certificates it signs.
 */
#include "support/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace corvant::test {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "certs: %s failed\n", what);
  std::abort();
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

template <class T, class Read>
T* ReadPem(const std::string& path, Read read) {
  FILE* f = std::fopen(path.c_str(), "r");
  Require(f != nullptr, "open PEM");
  T* v = read(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  Require(v != nullptr, "read PEM");
  return v;
}

}  // namespace

CertFiles MakeCert(const std::string& stem, const CertRequest& r, const CertFiles* issuer) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Require(key != nullptr, "key");
  X509* cert = X509_new();
  // X.509 counts versions from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  // Counts on across calls, so certificates from one issuer differ in serial number.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), r.validFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), r.validToDays * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Corvant tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(r.commonName.c_str()), -1, -1, 0);
  // Self-signed unless an issuer is given; then both pointers move to objects read from disk,
  // which are freed after signing.
  X509* signerCert = cert;
  EVP_PKEY* signerKey = key;
  if (issuer) {
    signerCert = ReadPem<X509>(issuer->cert, PEM_read_X509);
    signerKey = ReadPem<EVP_PKEY>(issuer->key, PEM_read_PrivateKey);
  }
  X509_set_issuer_name(cert, X509_get_subject_name(signerCert));
  AddExtension(cert, signerCert, NID_basic_constraints, r.ca ? "critical,CA:TRUE" : "CA:FALSE");
  // "hash" digests the certificate's public key, so the key must already be set.
  AddExtension(cert, signerCert, NID_subject_key_identifier, "hash");
  if (r.ca) AddExtension(cert, signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  std::string sans;
  for (const std::string& d : r.dnsNames) sans += (sans.empty() ? "DNS:" : ",DNS:") + d;
  for (const std::string& ip : r.ipNames) sans += (sans.empty() ? "IP:" : ",IP:") + ip;
  if (!sans.empty()) AddExtension(cert, signerCert, NID_subject_alt_name, sans);
  // The signature covers names, dates and extensions, so all of them must be in place by now.
  Require(X509_sign(cert, signerKey, EVP_sha256()) > 0, "sign");
  if (issuer) {
    X509_free(signerCert);
    EVP_PKEY_free(signerKey);
  }

  CertFiles files{stem + ".pem", stem + ".key", {}, {}};
  FILE* f = std::fopen(files.cert.c_str(), "w");
  Require(f && PEM_write_X509(f, cert), "write certificate");
  std::fclose(f);
  f = std::fopen(files.key.c_str(), "w");
  Require(f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
  std::fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < n; ++i) {
    files.sha256 += kHex[md[i] >> 4];
    files.sha256 += kHex[md[i] & 15];
  }
  char hash[16];
  // OpenSSL finds a CA in a directory by subject hash plus a counter; 0 fits while no other
  // certificate there shares the hash.
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert));
  files.hashName = hash;
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace corvant::test
