// Certificates made by the test with OpenSSL, written as PEM files: a CA,
// and certificates it (or the leaf itself) signs, with the names and
// validity a case needs.
#pragma once

#include <string>
#include <vector>

namespace corvant::test {

struct CertFiles {
  std::string cert, key;  // PEM files
  std::string sha256;     // the certificate's fingerprint, lower-case hex
  std::string hashName;   // "1a2b3c4d.0": its name in a rehashed directory
};

struct CertRequest {
  std::string commonName{};
  std::vector<std::string> dnsNames{};// subjectAltName DNS entries
  std::vector<std::string> ipNames{}; // subjectAltName IP entries
  long validFromDays = -1;            // relative to now
  long validToDays = 30;
  bool ca = false;
};

// Writes `stem`.pem and `stem`.key; signed by `issuer`, or by itself when
// `issuer` is null. Aborts the test program on an OpenSSL failure.
CertFiles MakeCert(const std::string& stem, const CertRequest& request,
                   const CertFiles* issuer = nullptr);

}  // namespace corvant::test
