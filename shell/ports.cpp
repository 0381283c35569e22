#include "shell/ports.h"

#include <algorithm>

#include "shell/controls.h"

namespace corvant::shell {

std::int32_t PortPresent[100] = {};
std::int32_t PresentPorts[100] = {};
std::int32_t PresentPortCount = 0;
std::int32_t PortNumber = 0;

std::vector<PortItem> PortItemsFromMap(const std::vector<DeviceMapEntry>& map) {
  std::fill(std::begin(PortPresent), std::end(PortPresent), 0);
  std::vector<PortItem> items = PortListFromMap(map).items;
  for (const PortItem& item : items) PortPresent[item.number] = 1;
  return items;
}

void ListComPorts(ComboBox& list) {
  const std::vector<PortItem> items = PortItemsFromMap(ReadDeviceMap());
  const QString shown = list.currentText();
  list.clear();
  for (const PortItem& item : items) {
    list.addItem(QString::fromStdString(item.text), item.number);
    const int row = list.count() - 1;
    list.setItemData(row, QString::fromLocal8Bit(item.device.c_str()), Qt::ToolTipRole);
  }
  list.ShowDesignText(shown);  // filling the list selects nothing
}

void CollectPresentPorts() {
  PresentPortCount = 0;
  std::fill(std::begin(PresentPorts), std::end(PresentPorts), 0);
  for (int n = 1; n <= kMaxComPort; ++n)
    if (PortPresent[n] == 1) PresentPorts[PresentPortCount++] = n;
}

int PortOfItem(const ComboBox& list, int index) {
  if (index < 0 || index >= list.count()) return 0;
  return list.itemData(index).toInt();
}

}  // namespace corvant::shell
