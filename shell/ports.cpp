#include "shell/ports.h"

#include <algorithm>

#include "platform/comm.h"
#include "platform/os.h"
#include "platform/serial_adapter.h"
#include "shell/controls.h"

namespace corvant::shell {

std::int32_t PortPresent[100] = {};
std::int32_t PresentPorts[100] = {};
std::int32_t PresentPortCount = 0;
std::int32_t PortNumber = 0;
std::string BoundPort;

std::vector<PortItem> PortItemsFromMap(const std::vector<DeviceMapEntry>& map) {
  std::fill(std::begin(PortPresent), std::end(PortPresent), 0);
  std::vector<PortItem> items = PortListFromMap(map).items;
  for (const PortItem& item : items) PortPresent[item.number] = 1;
  return items;
}

void ListComPorts(ComboBox& list) {
  std::string problem;
  const std::vector<PortItem> items = PortItemsFromMap(ReadDeviceMap(&problem));
  // A map that cannot be read lists nothing: the list's own tooltip says why.
  QString hint = QString::fromLatin1(kPortListHint);
  if (!problem.empty()) hint += QLatin1Char('\n') + QString::fromLocal8Bit(problem.c_str());
  list.setToolTip(hint);
  const QString shown = list.currentText();
  list.clear();
  for (const PortItem& item : items) {
    list.addItem(QString::fromStdString(item.text), item.number);
    const int row = list.count() - 1;
    list.setItemData(row, PortToolTip(item.device), Qt::ToolTipRole);
  }
  list.ShowDesignText(shown);  // filling the list selects nothing
}

QString PortToolTip(const std::string& device) {
  QString tip = QString::fromLocal8Bit(device.c_str());
  const SerialAdapter adapter = DescribeAdapter(device);
  if (const std::string text = AdapterText(adapter); !text.empty())
    tip += QLatin1Char('\n') + QString::fromStdString(text);
  if (!adapter.byId.empty() && adapter.byId != device)
    tip += QLatin1Char('\n') + QString::fromLocal8Bit(adapter.byId.c_str());
  return tip;
}

QString OpenFailureToolTip(const QString& port) {
  if (port.isEmpty()) return QStringLiteral("No port chosen");
  const CommFailure failure = ActiveCommDriver().LastOpenFailure();
  QString tip = port;
  if (!failure.device.empty())
    tip += QStringLiteral(" (") + QString::fromLocal8Bit(failure.device.c_str()) + ')';
  if (failure.kind == OpenFailure::None) return tip + QStringLiteral(": the line could not be set up");
  // The platform's words for a denied open name the dialout group; here the
  // advice follows only where that group owns the device.
  tip += QStringLiteral(": ") + QString::fromLatin1(failure.kind == OpenFailure::AccessDenied
                                                        ? "permission denied"
                                                        : OpenFailureText(failure.kind));
  // A network server's own words, and the system's reason where the kind
  // alone does not tell it (refused, timed out, reset).
  if (!failure.detail.empty()) tip += QStringLiteral(": ") + QString::fromLocal8Bit(failure.detail.c_str());
  const bool osSays = failure.kind == OpenFailure::Unreachable ||
                      failure.kind == OpenFailure::ServerRefused || failure.kind == OpenFailure::Other;
  if (osSays && failure.osError != 0)
    tip += QStringLiteral(" [") + QString::fromLocal8Bit(OsErrorText(failure.osError).c_str()) + ']';
  if (failure.kind == OpenFailure::AccessDenied) {
    if (const char* advice = AccessAdvice(failure.device); *advice)
      tip += QStringLiteral(";\n") + QString::fromLatin1(advice);
  }
  return tip;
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
