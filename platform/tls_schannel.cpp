// TLS on Windows is to be Schannel's (SSPI), with no bundled library. Until
// that handshake is written, a TLS URL is refused at the open with a
// message that says so, rather than reached without its checks.
#include "platform/tls.h"

namespace corvant::tls {

std::unique_ptr<net::Stream> Connect(net::Socket s, const std::string&, const telnet::TlsOptions&,
                                     std::int64_t, int* error, std::string* why) {
  net::Close(s);
  *error = 0;
  *why = "TLS ports are not yet supported by the Windows build; use the Linux build, or a plain "
         "rfc2217:// or socket:// port on a trusted network";
  return nullptr;
}

}  // namespace corvant::tls
