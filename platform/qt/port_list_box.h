// A port choice: the serial ports (platform/serial_ports.h) or the CAN interfaces
// (platform/vci_can/can_interfaces.h) of the machine, each under its COM number and with the
// device's own words ("COM3 — FT232R USB UART", "COM1 (ttyS0)", "COM1 — can0 (CANable)"; each entry's
// tool tip adds its node and path, and a CAN interface's rate now), for the connection frames and
// dialogs.
//
//   auto* box = new platform::TPortListBox(parent, platform::TPortListBox::Kind::Serial, stored);
//   ...
//   if (box->Number() > 0) record.ComPortNumber = box->Number();   // none chosen: keep the stored one
//
// The list is read off the GUI thread, on the box's own runner ("port-list"), when the box is made
// and again each time its list opens (an adapter plugged in meanwhile is there; one pulled out is
// gone); until it comes the box is empty. A listing gives the adapters met for the first time their
// numbers and keeps them in the settings store. The number asked for (the stored one, then the
// user's choice) stays chosen across listings: a port that goes leaves the box without a choice,
// and the same port coming back is chosen again. The whole text of the chosen entry is the box's
// tool tip.
#pragma once

#include <QComboBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform {

class TRequestRunner;

class TPortListBox : public QComboBox {
  Q_OBJECT

 public:
  enum class Kind { Serial, Can };

  struct Entry {
    int number = 0;
    std::string text;     // the choice text (UTF-8)
    std::string details;  // the tool tip beyond the text: the node and path, a CAN interface's rate
  };

  // The characters the box has room for before its list comes.
  static constexpr int kMinimumCharacters = 22;

  // number: the port to choose once listed (0 or below: none). hive: the settings store whose
  // numbering the box shows and extends.
  TPortListBox(QWidget* parent, Kind kind, int number, RegistryHive hive = RegistryHive::CurrentUser());
  ~TPortListBox() override;

  // The chosen port's number; 0 when none is chosen.
  int Number() const;
  // Chooses the port of that number, now or when it is listed.
  void SetNumber(int number);
  // Lists the ports again (off the GUI thread).
  void Refresh();
  // True from a Refresh until its list is shown.
  bool Listing() const { return pending_ > 0; }
  // Called on the GUI thread each time a list has been shown (tests, a window that follows it).
  void SetListedHandler(std::function<void()> handler) { listed_ = std::move(handler); }

  void showPopup() override;

  // The entries of one listing (what the runner's job returns), for the kind.
  static std::vector<Entry> ListEntries(Kind kind, RegistryHive hive);

 private:
  void Show(const std::vector<Entry>& entries);
  void Chosen(int index);
  void UpdateToolTip();

  const Kind kind_;
  int wanted_;
  const RegistryHive hive_;
  int pending_ = 0;
  std::function<void()> listed_;
  std::unique_ptr<TRequestRunner> runner_;
};

}  // namespace platform
