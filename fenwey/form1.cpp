#include "fenwey/form1.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt/screen_fit.h"
#include "platform/qt/task_modal_box.h"

namespace fenwey {

TForm1::TForm1(platform::RegistryHive& hive, QWidget* parent) : QWidget(parent), hive_(hive) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Настройка режима роллера"));

  CB_ChannelNumber = new QComboBox(this);
  CB_ChannelNumber->setObjectName(QStringLiteral("CB_ChannelNumber"));
  for (int n = 1; n <= 8; ++n) CB_ChannelNumber->addItem(QStringLiteral("Канал %1").arg(n));
  CB_Fenwey = new QComboBox(this);
  CB_Fenwey->setObjectName(QStringLiteral("CB_Fenwey"));
  CB_Fenwey->addItems({QStringLiteral("Включить"), QStringLiteral("Выключить")});
  CB_ChannelNumber->setCurrentIndex(0);
  CB_Fenwey->setCurrentIndex(0);
  Button1 = new QPushButton(QStringLiteral("Внести изменения в системный реестр"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Номер канала"), CB_ChannelNumber);
  form->addRow(QStringLiteral("Действие"), CB_Fenwey);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Button1);
  // Wide enough for the whole title beside the window manager's buttons, and for the button's
  // text with room to spare.
  QFont titleFont = font();
  titleFont.setBold(true);
  setMinimumWidth(std::max(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 120,
                           Button1->sizeHint().width() + 40));
}

void TForm1::showEvent(QShowEvent* event) {
  // Centred on the desktop when first shown (its size is known by then).
  if (!centred_) {
    centred_ = true;
    platform::CentreOnScreen(this);
  }
  QWidget::showEvent(event);
}

void TForm1::Button1Click() {
  const int n = CB_ChannelNumber->currentIndex() + 1;
  const bool on = CB_Fenwey->currentIndex() == 0;
  const std::string key = std::string(kConfigKey) + "\\Kanal" + std::to_string(n);
  // On the registry's writer thread: the click never waits for the registry file or another
  // program's lock on it. The outcome's box comes when the result is posted back.
  hive_.UpdateLater(
      key,
      [key, on](platform::RegistryData& data) {
        platform::RegistryData::SetValue(data.CreateKey(key), "Fenwey", uint32_t(on ? 1 : 0));
        return true;
      },
      [back = back_.Token(), this](platform::RegStatus status) {
        back.Post([this, status] { Told(status); });
      });
}

void TForm1::Told(platform::RegStatus status) {
  if (status != platform::RegStatus::Ok) {
    // The fixed text, then which store and why.
    const QString why = status == platform::RegStatus::WriteFailed
                            ? QStringLiteral("файл не удалось записать")
                            : QStringLiteral("файл не удалось прочитать");
    platform::ShowTaskModalBox(QMessageBox::Critical, windowTitle(),
                               QStringLiteral("Невозможно открыть раздел реестра\n%1: %2")
                                   .arg(QString::fromStdString(hive_.path().string()), why));
    return;
  }
  platform::ShowTaskModalBox(QMessageBox::Information, windowTitle(),
                             QStringLiteral("Изменения успешно внесены в системный реестр"));
}

}  // namespace fenwey
