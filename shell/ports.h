// The port list: which COM ports the machine has, as the operator picks
// them ("COM01".."COM60", in text order = number order), and the number of
// the chosen one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "form/layout.h"
#include "platform/device_map.h"
#include "serial/port_list.h"

namespace corvant::shell {

class ComboBox;

extern std::int32_t PortPresent[100];   // entry n is 1 when COMn is listed
extern std::int32_t PresentPorts[100];  // the listed numbers, ascending
extern std::int32_t PresentPortCount;
extern std::int32_t PortNumber;  // the chosen port, 0 for none
// What the port opened by Open reaches (ComPortTarget at that moment),
// kept until Close; empty while closed.
extern std::string BoundPort;

using form::kPortListHint;

// The items for a device map (see PortListFromMap), with PortPresent filled.
std::vector<PortItem> PortItemsFromMap(const std::vector<DeviceMapEntry>& map);

// Fills the list from the machine's device map. Each item carries its port
// number and shows its device as tooltip, with the USB adapter behind it; a
// map that cannot be read says why in the list's tooltip.
void ListComPorts(ComboBox& list);

// An item's tooltip: the device, then for a USB adapter what it is and its
// stable /dev/serial/by-id name.
QString PortToolTip(const std::string& device);

// Why the last open of `port` ("COM03", empty for none chosen) failed, with
// what to do about it, from the serial driver's report.
QString OpenFailureToolTip(const QString& port);

// Rebuilds PresentPorts/PresentPortCount from PortPresent.
void CollectPresentPorts();

// The port number an item of the list stands for, 0 for index -1.
int PortOfItem(const ComboBox& list, int index);

}  // namespace corvant::shell
