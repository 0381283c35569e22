// Windows names its ports in the registry and has no sysfs: nothing more is
// told about the adapter behind a port than its name.
#include "platform/serial_adapter.h"

namespace corvant {

SerialAdapter DescribeAdapter(const std::string&, const SysfsRoots&) { return {}; }
std::string AdapterText(const SerialAdapter&) { return {}; }
const char* JoinDialoutAdvice() { return ""; }
const char* AccessAdvice(const std::string&) { return ""; }

}  // namespace corvant
