// The port list's rules, toolkit-free: which COM ports the machine has, as
// the operator picks them ("COM01".."COM60", in text order = number order),
// the chosen one and the device bound to it at Open, and what the list's
// items and the Open button say in their tooltips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/device_map.h"
#include "platform/roles.h"
#include "serial/port_list.h"

namespace corvant {

extern std::int32_t PortPresent[100];   // entry n is 1 when COMn is listed
extern std::int32_t PresentPorts[100];  // the listed numbers, ascending
extern std::int32_t PresentPortCount;
extern std::int32_t PortNumber;  // the chosen port, 0 for none
// What the port opened by Open reaches (ComPortTarget at that moment),
// kept until Close; empty while closed.
extern std::string BoundPort;

// The items for a device map (see PortListFromMap), with PortPresent filled.
std::vector<PortItem> PortItemsFromMap(const std::vector<DeviceMapEntry>& map);

// Rebuilds PresentPorts/PresentPortCount from PortPresent.
void CollectPresentPorts();

namespace form {

// Fills the list from the machine's device map. Each item carries its port
// number and shows its device as hint, with the USB adapter behind it; a
// map that cannot be read says why in the list's hint. Selects nothing.
void ListComPorts(Selector& list);

// The port number an item of the list stands for, 0 for index -1.
int PortOfItem(const Selector& list, int index);

// The list's own tooltip: its design hint, then why a map that cannot be
// read lists nothing (`problem`, empty when it could be read).
std::string PortListHint(const std::string& problem);

// An item's tooltip: the device, then for a USB adapter what it is and its
// stable /dev/serial/by-id name.
std::string PortItemHint(const std::string& device);
// For a TLS port opened with `insecure`, the warning the window shows each
// time it opens the port; empty otherwise.
std::string InsecureNote(const std::string& device);

// Why an open of `port` ("COM03", empty for none chosen) failed, with what
// to do about it: the driver's report, a network server's own words, the
// system's reason, and the dialout advice where that group owns the device.
std::string OpenFailureHint(const std::string& port, const CommFailure& failure);

}  // namespace form
}  // namespace corvant
