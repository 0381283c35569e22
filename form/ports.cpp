/*
 * Turns the machine's device map into the operator's port list and words the tooltips around it.
 * ListComPorts reads the map, and on the way PortItemsFromMap marks the listed numbers in
 * PortPresent. CollectPresentPorts packs those marks into PresentPorts, so it has to run again
 * after each refill to match the list. The hint builders only return text and touch none of the
 * shared port variables.
 */
#include "form/ports.h"

#include <algorithm>

#include "form/layout.h"
#include "platform/os.h"
#include "platform/serial_adapter.h"
#include "platform/telnet.h"
#include "platform/tls.h"

namespace corvant {

std::int32_t PortPresent[100] = {};
std::int32_t PresentPorts[100] = {};
std::int32_t PresentPortCount = 0;
std::int32_t PortNumber = 0;
std::string BoundPort;

std::vector<PortItem> PortItemsFromMap(const std::vector<DeviceMapEntry>& map) {
  std::fill(std::begin(PortPresent), std::end(PortPresent), 0);
  std::vector<PortItem> items = PortListFromMap(map).items;
  // The number indexes the table directly, so PortListFromMap must keep it within 0 to 99.
  for (const PortItem& item : items) PortPresent[item.number] = 1;
  return items;
}

void CollectPresentPorts() {
  PresentPortCount = 0;
  std::fill(std::begin(PresentPorts), std::end(PresentPorts), 0);
  // Scanning upward gives the ascending order: with 3 and 7 marked, PresentPorts starts 3, 7, 0
  // and the count is 2.
  for (int n = 1; n <= kMaxComPort; ++n)
    if (PortPresent[n] == 1) PresentPorts[PresentPortCount++] = n;
}

namespace form {

void ListComPorts(Selector& list) {
  std::string problem;
  const std::vector<PortItem> items = PortItemsFromMap(ReadDeviceMap(&problem));
  list.SetHint(PortListHint(problem));
  // Taken before Clear and put back after the refill, so the operator's text survives a refresh.
  const std::string shown = list.Text();
  list.Clear();
  for (const PortItem& item : items) list.AddItem(item.text, item.number, PortItemHint(item.device));
  list.ShowText(shown);  // filling the list selects nothing
}

int PortOfItem(const Selector& list, int index) {
  // An index at or past Count also gives 0, the value for no port.
  if (index < 0 || index >= list.Count()) return 0;
  return list.ItemData(index);
}

std::string PortListHint(const std::string& problem) {
  return problem.empty() ? std::string(kPortListHint) : std::string(kPortListHint) + "\n" + problem;
}

std::string InsecureNote(const std::string& device) {
  if (!telnet::IsNetworkUrl(device)) return {};
  const auto address = telnet::ParseNetworkUrl(device);
  return address && address->tls.insecure ? std::string(tls::kInsecureWarning) : std::string();
}

std::string PortItemHint(const std::string& device) {
  std::string tip = device;
  if (const std::string note = InsecureNote(device); !note.empty()) tip += "\n" + note;
  const SerialAdapter adapter = DescribeAdapter(device);
  if (const std::string text = AdapterText(adapter); !text.empty()) tip += "\n" + text;
  // The by-id name is left out when the map already names the device by it.
  if (!adapter.byId.empty() && adapter.byId != device) tip += "\n" + adapter.byId;
  return tip;
}

std::string OpenFailureHint(const std::string& port, const CommFailure& failure) {
  if (port.empty()) return "No port chosen";
  std::string tip = port;
  if (!failure.device.empty()) tip += " (" + failure.device + ")";
  // No open failure recorded means the fault came later, so detail and system error are not
  // consulted.
  if (failure.kind == OpenFailure::None) return tip + ": the line could not be set up";
  // The platform's words for a denied open name the dialout group; here the
  // advice follows only where that group owns the device.
  tip += std::string(": ") + (failure.kind == OpenFailure::AccessDenied
                                  ? "permission denied"
                                  : OpenFailureText(failure.kind));
  // A network server's own words, and the system's reason where the kind
  // alone does not tell it (refused, timed out, reset).
  if (!failure.detail.empty()) tip += ": " + failure.detail;
  const bool osSays = failure.kind == OpenFailure::Unreachable ||
                      failure.kind == OpenFailure::ServerRefused || failure.kind == OpenFailure::Other;
  if (osSays && failure.osError != 0) tip += " [" + OsErrorText(failure.osError) + "]";
  if (failure.kind == OpenFailure::AccessDenied) {
    // Empty advice adds nothing, not even the separator.
    if (const char* advice = AccessAdvice(failure.device); *advice)
      tip += std::string(";\n") + advice;
  }
  return tip;
}

}  // namespace form
}  // namespace corvant
