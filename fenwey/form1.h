// The window of Fenwey: switches the roller mode of one measuring channel on or off by writing
// the flag Fenwey (DWORD 1/0, the store's bool form) into the channel key
// Software\Kadren\Transducer\Config\Kanal<n>, created when missing, where the measuring program
// reads it at its next start. The key and the value are written in one registry transaction on
// the registry's writer thread (RegistryHive::UpdateLater), so the window never waits for another
// program's lock on the registry file. Outcomes are shown in boxes (platform/qt/task_modal_box.h)
// when the write's result comes back; the window stays open for further changes.
#pragma once

#include <QWidget>

#include "platform/qt/request_runner.h"
#include "platform/registry.h"

class QComboBox;
class QPushButton;

namespace fenwey {

inline constexpr std::string_view kConfigKey = "Software\\Kadren\\Transducer\\Config";

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
                  QWidget* parent = nullptr);

  QComboBox* CB_ChannelNumber;
  QComboBox* CB_Fenwey;
  QPushButton* Button1;

  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The write's result, on the GUI thread: the box of success or failure.
  void Told(platform::RegStatus status);

  platform::RegistryHive& hive_;
  bool centred_ = false;
  // The registry writer's results come back to the window through its tokens (while it lives).
  platform::TRequestRunner back_{this, "fenwey-settings"};
};

}  // namespace fenwey
