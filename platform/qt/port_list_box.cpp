#include "platform/qt/port_list_box.h"

#include "platform/qt/request_runner.h"
#include "platform/serial_ports.h"
#include "platform/vci_can/can_interfaces.h"

namespace platform {

TPortListBox::TPortListBox(QWidget* parent, Kind kind, int number, RegistryHive hive)
    : QComboBox(parent), kind_(kind), wanted_(number > 0 ? number : 0), hive_(std::move(hive)) {
  // Wide enough from the start for a port's words (the list comes later; a dialog is laid out
  // before it), wider where an entry needs it.
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setMinimumContentsLength(kMinimumCharacters);
  // A choice by the user or the program (listings choose with the signals blocked).
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) { Chosen(index); });
  Refresh();
}

TPortListBox::~TPortListBox() = default;

std::vector<TPortListBox::Entry> TPortListBox::ListEntries(Kind kind, RegistryHive hive) {
  std::vector<Entry> entries;
  if (kind == Kind::Serial) {
    for (const SerialPortEntry& p : ListSerialPorts(hive, true)) {
      std::string details = p.usb && !p.description.empty() ? p.description + ", " + p.node : p.node;
      if (p.device != p.node) details += "\n" + p.device;
      entries.push_back({p.number, p.ChoiceText(), details});
    }
    return entries;
  }
  vci::ICanLinkControl& control = vci::CurrentCanLinkControl();
  for (const vci::CanInterfaceEntry& c : vci::ListCanInterfaces(hive, true)) {
    std::string details = "SocketCAN " + c.name + (c.description.empty() ? "" : ", " + c.description);
    // The rate the interface runs at now, where it has one to tell.
    vci::CanLinkState state;
    if (control.Query(c.name, state) == 0 && state.bitRate != 0)
      details += ", " + vci::GroupedRate(state.bitRate) + " бит/с";
    entries.push_back({c.number, c.ChoiceText(), details});
  }
  return entries;
}

void TPortListBox::Refresh() {
  if (!runner_) runner_ = std::make_unique<TRequestRunner>(this, "port-list");
  ++pending_;
  const Kind kind = kind_;
  // The job holds the store it reads: it may outlive the box, and the process's store may be
  // pointed elsewhere meanwhile (tests).
  const bool queued =
      runner_->Run([kind, hive = hive_](const RequestToken&) { return ListEntries(kind, hive); },
                   [this](std::vector<Entry> entries) {
                     --pending_;
                     Show(entries);
                   });
  if (!queued) --pending_;
}

void TPortListBox::showPopup() {
  Refresh();
  QComboBox::showPopup();
}

int TPortListBox::Number() const {
  return currentIndex() >= 0 ? itemData(currentIndex()).toInt() : 0;
}

void TPortListBox::SetNumber(int number) {
  wanted_ = number > 0 ? number : 0;
  setCurrentIndex(findData(wanted_));
  UpdateToolTip();
}

void TPortListBox::Show(const std::vector<Entry>& entries) {
  bool same = count() == static_cast<int>(entries.size());
  for (int i = 0; same && i < count(); ++i)
    same = itemData(i).toInt() == entries[size_t(i)].number &&
           itemText(i) == QString::fromStdString(entries[size_t(i)].text);
  if (same) {
    // The list as it was (an open list is left alone); the port asked for may be back.
    if (currentIndex() < 0 && wanted_ > 0) {
      const QSignalBlocker quiet(this);
      setCurrentIndex(findData(wanted_));
    }
  } else {
    const QSignalBlocker quiet(this);
    clear();
    for (const Entry& e : entries) {
      const QString text = QString::fromStdString(e.text);
      addItem(text, e.number);
      setItemData(count() - 1, text + QStringLiteral("\n") + QString::fromStdString(e.details),
                  Qt::ToolTipRole);
    }
    setCurrentIndex(wanted_ > 0 ? findData(wanted_) : -1);
  }
  UpdateToolTip();
  updateGeometry();
  if (listed_) listed_();
}

void TPortListBox::Chosen(int index) {
  if (index >= 0) wanted_ = itemData(index).toInt();
  UpdateToolTip();
}

void TPortListBox::UpdateToolTip() {
  setToolTip(currentIndex() >= 0 ? currentText() : QString());
}

}  // namespace platform
