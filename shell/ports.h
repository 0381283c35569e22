// The port list as Qt shows it: filled from the machine's device map by the
// rules of form/ports.h.
#pragma once

#include "form/layout.h"
#include "form/ports.h"

namespace corvant::shell {

class ComboBox;

using form::kPortListHint;

// Fills the list from the machine's device map. Each item carries its port
// number and shows its device as tooltip, with the USB adapter behind it; a
// map that cannot be read says why in the list's tooltip.
void ListComPorts(ComboBox& list);

// The port number an item of the list stands for, 0 for index -1.
int PortOfItem(const ComboBox& list, int index);

}  // namespace corvant::shell
