/*
 * Rebuilds the port list from the device map and stores each port number as its item's user data,
 * which PortOfItem reads back.
 */
#include "shell/ports.h"

#include "shell/controls.h"

namespace corvant::shell {

void ListComPorts(ComboBox& list) {
  std::string problem;
  const std::vector<PortItem> items = PortItemsFromMap(ReadDeviceMap(&problem));
  list.setToolTip(QString::fromLocal8Bit(form::PortListHint(problem).c_str()));
  // Taken before clear(), which would lose the text on show.
  const QString shown = list.currentText();
  list.clear();
  for (const PortItem& item : items) {
    list.addItem(QString::fromStdString(item.text), item.number);
    const int row = list.count() - 1;
    list.setItemData(row, QString::fromLocal8Bit(form::PortItemHint(item.device).c_str()),
                     Qt::ToolTipRole);
  }
  list.ShowDesignText(shown);  // filling the list selects nothing
}

int PortOfItem(const ComboBox& list, int index) {
  if (index < 0 || index >= list.count()) return 0;
  // An item whose data is no number gives 0 too, like a bad index.
  return list.itemData(index).toInt();
}

}  // namespace corvant::shell
