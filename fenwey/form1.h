// The window of Fenwey: switches the roller mode of one measuring channel on or off by writing
// the flag Fenwey (DWORD 1/0, the store's bool form) into the channel key
// Software\Kadren\Transducer\Config\Kanal<n>, created when missing, where the measuring program
// reads it at its next start. The key and the value are written in one registry transaction.
// Outcomes are shown in boxes (platform/qt/task_modal_box.h); the window stays open for further
// changes.
#pragma once

#include <QWidget>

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
  platform::RegistryHive& hive_;
  bool centred_ = false;
};

}  // namespace fenwey
