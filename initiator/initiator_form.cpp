/*
 * Shows a window that writes new line parameters and holding registers to a decoder on a serial
 * port. The fields describe the decoder's present parameters and the wanted ones; BBOKClick copies
 * them into a job, a worker runs it on the shared line, and WriteDone reports the result. Closing
 * the window cancels a write in progress, sends a reboot first if one is wanted after a successful
 * write, and then saves the settings. busy_ allows one operation at a time, and the line's mutex
 * keeps a new job off the port until the previous one has let it go.
 */
#include "initiator/initiator_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "foundation/dbg_print.h"
#include "foundation/line_parity.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/qt/message_box.h"
#include "platform/qt/port_list_box.h"
#include "platform/qt/screen_fit.h"

namespace initiator {

namespace {

// The position of an item is the decoder type index, which is saved in the settings and passed to
// DecoderCodeOfIndex, so a new order would give saved settings another meaning. Each text must fit
// in 24 bytes with its terminating zero.
constexpr char kTypeItems[kDecoderTypeCount][24] = {
    "D15 (RS-485, MODBUS)", "D21 (RS-232)", "D27 (RS-485, MODBUS)", "D31 (RS-232)", "D35 (RS-485, MODBUS)"};

QString U(const char* text) {
  return QString::fromUtf8(text);
}

QComboBox* List(QWidget* parent, const char* name, const QStringList& items, int index) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItems(items);
  box->setCurrentIndex(index);
  return box;
}

QSpinBox* Spin(QWidget* parent, const char* name, int min, int max, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  // The range comes before the value: a new spin box ends at 99 and would cut a start value of 100
  // down to that.
  spin->setRange(min, max);
  spin->setValue(value);
  return spin;
}

// Items keep the order of kSpeeds, so the index chosen in the box is also the index into that
// table.
QStringList SpeedItems() {
  QStringList items;
  for (uint32_t s : kSpeeds) items << QString::number(s);
  return items;
}

// Each item shows the caption of the parity it sets on the line.
QStringList ParityItems() {
  QStringList items;
  for (int i = 0; i < kParityCount; ++i) items << U(LineParityCaption(ParitySystemCode(i)));
  return items;
}

// A value out of range is replaced by the fallback, not moved to the nearest end: with a count of
// 5, 4 stays 4, while 5 and -1 (no selection) both give the fallback.
int Bounded(int32_t value, int count, int fallback) {
  return value >= 0 && value < count ? value : fallback;
}

// Lines are broken by hand because the help window does not wrap; the longest entry sets the
// window's width.
const char* const kHelpLines[] = {
    "    1. Декодеры D15 и D27 для работы в сети MODBUS поставляются со следующими исходными ",
    "значениями параметров:",
    "    - Сетевой адрес - 1;",
    "    - Скорость приема/передачи - 9600 бод;",
    "    - Количество бит данных - 8;",
    "    - Количество стоповых бит -1;",
    "    - Контроль четности - Нет.",
    "",
    "     2. Для приведения параметров декодера к исходным значениям нужно выполнить следующие ",
    "действия:",
    "    - Выключить питание;",
    "    - Снять верхнюю крышку;",
    "    - Нажать и удерживать кнопку SB1;",
    "    - Включить питание устройства. При этом должен загореться светодиод;",
    "    - Отпустить кнопку SB1. Светодиод должен погаснуть;",
    "",
    "    3. Для вступления в силу измененных параметров нужно выключить и через секунду включить ",
    "питание устройства. Светодиод должен загореться.",
};
const char* const kHelp4Lines[] = {
    "    1. Декодеры D31 и D35 поставляются со следующими исходными ",
    "значениями параметров:",
    "    - Сетевой адрес - 1;",
    "    - Скорость приема/передачи - 115200 бод;",
    "    - Количество бит данных - 8;",
    "    - Количество стоповых бит - 1;",
    "    - Контроль четности - Нет.",
    "",
    "     2. Для приведения параметров декодера к исходным значениям нужно выполнить следующие ",
    "действия:",
    "    - Выключить питание (декодеры D31 и D35 питаются от датчика);",
    "    - Снять верхнюю крышку;",
    "    - Нажать кнопку;",
    "    - Включить питание устройства. Светодиод должен стать красным и мигнуть 5 раз.",
    "      При этом параметры примут исходные значения.",
    "    - Отпустить кнопку.",
};

}  // namespace

// Returns at once with the window open. The window deletes itself when closed, so the returned
// pointer must not be used after that; each call makes a new window.
QDialog* CreateHelpWindow(QWidget* owner, bool currentGeneration) {
  auto* dialog = new QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint);
  dialog->setObjectName(currentGeneration ? "TFHelp4" : "TFHelp");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(U("Помощь"));
  auto* memo = new QPlainTextEdit(dialog);
  memo->setObjectName("Memo1");
  memo->setReadOnly(true);
  QStringList lines;
  if (currentGeneration)
    for (const char* l : kHelp4Lines) lines << U(l);
  else
    for (const char* l : kHelpLines) lines << U(l);
  memo->setPlainText(lines.join('\n'));
  // The text's own line ends only: a line is never wrapped after a word or two, the window is
  // as wide and as high as the text (within the screen).
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* ok = new QPushButton("OK", dialog);
  ok->setObjectName("BitBtn1");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(memo);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  const QFontMetrics metrics(memo->font());
  int textWidth = 0;
  for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  // What the text area needs besides the text: frame and document margin on both sides, and room
  // for one scroll bar. The same sum serves for width and height.
  const int chrome = 2 * memo->frameWidth() + 2 * int(memo->document()->documentMargin()) +
                     memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QMargins m = layout->contentsMargins();
  // One line more than the text has is reserved: the 18 entries of kHelpLines get 19 line heights.
  QSize size(textWidth + chrome + m.left() + m.right() + 8, int(lines.size() + 1) * metrics.lineSpacing() +
                                                                chrome + ok->sizeHint().height() +
                                                                layout->spacing() + m.top() + m.bottom());
  // At most nine tenths of the free screen area: 1920 x 1040 allows 1728 x 936. A longer text is
  // then reached with the scroll bars.
  if (const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  // Applied last, so the minimum of 320 x 200 wins even over the screen limit.
  dialog->resize(size.expandedTo(QSize(320, 200)));
  dialog->show();
  return dialog;
}

// Builds the controls with their defaults and connects most of the slots at the end, so that
// filling the lists does not call them; saved values arrive later, in FormShow. The line is held
// by a shared pointer because a worker may still be using it when the window is gone.
TFInitiator::TFInitiator(platform::RegistryHive& hive, QWidget* parent)
    : QWidget(parent), hive_(hive), line_(std::make_shared<SharedLine>(hive)) {
  setObjectName("TFInitiator");
  setWindowTitle(U(kInitiatorCaption));
  setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
  // Holds every control except PWait, so SetWorking can disable them together while the wait label
  // keeps its look.
  content_ = new QWidget(this);

  CSENumber = Spin(content_, "CSENumber", 1, 255, 1);
  CBDecoderType = new QComboBox(content_);
  CBDecoderType->setObjectName("CBDecoderType");
  for (const char* item : kTypeItems) CBDecoderType->addItem(U(item));
  CBAutoSpeed = new QCheckBox(U("Автоматический подбор скорости"), content_);
  CBAutoSpeed->setObjectName("CBAutoSpeed");
  // The machine's serial ports: choosing one sets the number, and the number chooses its port.
  CBComPorts = new platform::TPortListBox(content_, platform::TPortListBox::Kind::Serial, CSENumber->value());
  CBComPorts->setObjectName("CBComPorts");
  // activated comes only from a choice by the user, so SetNumber in the connection below does not
  // lead back here. An entry with no positive number leaves the port number as it is.
  connect(CBComPorts, &QComboBox::activated, this, [this] {
    if (const int n = CBComPorts->Number(); n > 0) CSENumber->setValue(n);
  });
  connect(CSENumber, &QSpinBox::valueChanged, this, [this](int n) { CBComPorts->SetNumber(n); });
  auto* top = new QFormLayout;
  top->addRow(U("Номер порта RS-485 или RS-232, к которому подключен декодер"), CSENumber);
  top->addRow(U("Порт компьютера"), CBComPorts);
  top->addRow(U("Тип декодера"), CBDecoderType);
  top->addRow(CBAutoSpeed);

  // Builds both parameter groups alike and stores the new controls in the members passed by
  // reference. The suffix separates the object names: "Isx" gives CBSpeedIsx for the present
  // parameters, an empty one gives CBSpeed for the wanted ones.
  auto group = [&](QGroupBox*& box, const char* name, const char* title, const char* colour,
                   QComboBox*& speed, QComboBox*& parity, QComboBox*& stop, QSpinBox*& address,
                   const char* suffix) {
    box = new QGroupBox(U(title), content_);
    box->setObjectName(name);
    // The selector names this one box, so the colour does not spread to the controls inside it.
    box->setStyleSheet(QString("QGroupBox#%1 { background: %2; }").arg(name, colour));
    const std::string s = suffix;
    speed = List(box, ("CBSpeed" + s).c_str(), SpeedItems(), kDefaultSpeedIndex);
    parity = List(box, ("CBParity" + s).c_str(), ParityItems(), 0);
    stop = List(box, ("CBStopBits" + s).c_str(), {"1", "2"}, 0);
    address = Spin(box, ("CSEDeviceAddress" + s).c_str(), 1, 255, 1);
    auto* form = new QFormLayout(box);
    form->addRow(U("Скорость"), speed);
    form->addRow(U("Четность"), parity);
    form->addRow(U("Стоповые биты"), stop);
    form->addRow(U("Сетевой адрес"), address);
  };
  group(GroupIsx, "GroupIsx", "Исходные параметры в декодере", "white", CBSpeedIsx, CBParityIsx,
        CBStopBitsIsx, CSEDeviceAddressIsx, "Isx");
  group(GroupNew, "GroupNew", "Параметры, которые нужно установить в декодере", "#fffbf0", CBSpeed, CBParity,
        CBStopBits, CSEDeviceAddress, "");

  HoldingRegisterPanel =
      new QGroupBox(U("Значения регистров хранения, которые нужно установить в декодере"), content_);
  HoldingRegisterPanel->setObjectName("HoldingRegisterPanel");
  // The lower limit is provisional; CBDecoderTypeChange sets the one for the chosen type.
  CSpinEdit1 = Spin(HoldingRegisterPanel, "CSpinEdit1", 1, 65535, 100);
  // In the four flag lists the index equals the value shown, which is why BBOKClick tests for
  // index 1.
  CBStartStop = List(HoldingRegisterPanel, "CBStartStop", {"0", "1"}, 1);
  CBStreamingTransfer = List(HoldingRegisterPanel, "CBStreamingTransfer", {"0", "1"}, 0);
  CBExternalSS = List(HoldingRegisterPanel, "CBExternalSS", {"0", "1"}, 0);
  CBUsingFloat = List(HoldingRegisterPanel, "CBUsingFloat", {"0", "1"}, 1);
  auto* regs = new QFormLayout(HoldingRegisterPanel);
  regs->addRow(U("Коэффициент усреднения"), CSpinEdit1);
  auto* flags = new QGroupBox(U("Флаги конфигурации"), HoldingRegisterPanel);
  auto* flagForm = new QFormLayout(flags);
  flagForm->addRow(U("Старт/Стоп измерений"), CBStartStop);
  flagForm->addRow(U("Потоковая передача"), CBStreamingTransfer);
  flagForm->addRow(U("Внешний датчик скорости"), CBExternalSS);
  flagForm->addRow(U("Использование float"), CBUsingFloat);
  regs->addRow(flags);
  // Hidden until CBDecoderTypeChange finds a decoder of the current generation.
  HoldingRegisterPanel->hide();

  CBAutoSbros = new QCheckBox(U("Автоматическая перезагрузка декодера после выхода из программы"), content_);
  CBAutoSbros->setObjectName("CBAutoSbros");
  BBOK = new QPushButton(U("Запись"), content_);
  BBOK->setObjectName("BBOK");
  BBHelp = new QPushButton(U("Помощь"), content_);
  BBHelp->setObjectName("BBHelp");
  BBCancel = new QPushButton(U("Выход"), content_);
  BBCancel->setObjectName("BBCancel");

  PWait = new QLabel(U("ЖДИТЕ ЗАВЕРШЕНИЯ ОПЕРАЦИИ..."), this);
  PWait->setObjectName("PWait");
  PWait->setAlignment(Qt::AlignCenter);
  PWait->setStyleSheet("background: navy; color: white; font-weight: bold; padding: 6px;");
  PWait->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BBOK);
  buttons->addWidget(BBHelp);
  buttons->addWidget(BBCancel);
  auto* inner = new QVBoxLayout(content_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->addLayout(top);
  inner->addWidget(GroupIsx);
  inner->addWidget(GroupNew);
  inner->addWidget(HoldingRegisterPanel);
  inner->addWidget(CBAutoSbros);
  inner->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  outer->setSizeConstraint(QLayout::SetFixedSize);  // sized to its contents
  outer->addWidget(content_);
  outer->addWidget(PWait);

  // Connected after the list was filled, so the slot has not yet run for the first item; FormShow
  // makes up for that.
  connect(CBDecoderType, &QComboBox::currentIndexChanged, this, &TFInitiator::CBDecoderTypeChange);
  // clicked does not fire for setChecked, so loading the settings does not run the check box
  // slots.
  connect(CBAutoSpeed, &QCheckBox::clicked, this, &TFInitiator::CBAutoSpeedClick);
  connect(CBAutoSbros, &QCheckBox::clicked, this, &TFInitiator::CBAutoSbrosClick);
  connect(BBOK, &QPushButton::clicked, this, &TFInitiator::BBOKClick);
  connect(BBHelp, &QPushButton::clicked, this, &TFInitiator::BBHelpClick);
  // The button takes the same way as the window's own close control, through closeEvent with its
  // reboot and saving.
  connect(BBCancel, &QPushButton::clicked, this, &QWidget::close);
}

TFInitiator::~TFInitiator() {
  // A job still running is cancelled first, then its link stopped (a job that has just reset the
  // stop sees the cancel): it ends at its next wait and closes the port, without being waited for.
  writer_.reset();
  rebooter_.reset();
  line_->link.Stop();
}

// icon is a QMessageBox::Icon value passed as int; text must be UTF-8.
void TFInitiator::Box(int icon, const char* text) {
  platform::ShowMessage(this, static_cast<QMessageBox::Icon>(icon), windowTitle(), U(text));
}

void TFInitiator::showEvent(QShowEvent* event) {
  // Show events also come when a minimized window is restored. Only the first may load the
  // settings, or the user's entries would be overwritten.
  if (!shown_) {
    shown_ = true;
    FormShow();
    // Centred as the window is at its tallest (a current-generation decoder adds the holding
    // registers' panel below), so that it grows inside the screen when the decoder type changes:
    // a move after the growth may come too late for the window manager, which then keeps the
    // window where it stood, its bottom off the screen.
    QSize tallest = size();
    // isHidden tells whether the panel itself was hidden, independent of its window being on
    // screen. If it is already shown, size() includes it and nothing is added.
    if (HoldingRegisterPanel->isHidden()) {
      const QLayout* column = HoldingRegisterPanel->parentWidget()->layout();
      tallest.rheight() += HoldingRegisterPanel->sizeHint().height() +
                           (column != nullptr ? std::max(0, column->spacing()) : 0);
    }
    platform::CentreOnScreen(this, tallest);
  }
  QWidget::showEvent(event);
}

void TFInitiator::FormShow() {
  ReadSettings();
  CBAutoSbros->setChecked(autoSbros_);
  // setCurrentIndex gives no signal when the index stays the same. With type 0 saved and 0 already
  // selected the slot would not run, and code_ and the panel would not be set, so it is called
  // directly. The comparison must come before the index is set.
  const bool same = CBDecoderType->currentIndex() == decoderTypeIndex_;
  CBDecoderType->setCurrentIndex(decoderTypeIndex_);
  if (same) CBDecoderTypeChange(decoderTypeIndex_);
}

// Each value is read separately: a missing one keeps its default, and one out of range is replaced
// by a default, so a damaged entry does not affect the others.
void TFInitiator::ReadSettings() {
  platform::TRegistry reg(hive_);
  if (!reg.OpenKeyReadOnly(kInitiatorKey)) {
    // A missing key leaves every default; one that exists but cannot be read is reported.
    if (reg.status() == platform::RegStatus::CannotOpen) Box(QMessageBox::Warning, kCantOpenRegistry);
    return;
  }
  bool flag = false;
  if (reg.ReadBool("AutoSbros", flag)) autoSbros_ = flag;
  int32_t v = 0;
  if (reg.ReadInteger("NCOMPortInitiator", v)) CSENumber->setValue(v >= 1 && v <= 255 ? v : 1);
  // Only the member is set here; FormShow carries it into the list afterwards.
  if (reg.ReadInteger("DecoderTypeIndex", v)) decoderTypeIndex_ = Bounded(v, kDecoderTypeCount, 0);
  // One saved speed fills both groups, as address, parity and stop bits do below. WriteSettings
  // stores the wanted values, so the next session starts with them as the present ones too.
  int speed = kDefaultSpeedIndex;
  if (reg.ReadInteger("ComPortSpeedIndexInitiator", v)) speed = Bounded(v, kSpeedCount, kDefaultSpeedIndex);
  CBSpeedIsx->setCurrentIndex(speed);
  CBSpeed->setCurrentIndex(speed);
  if (reg.ReadInteger("DeviceAddressInitiator", v)) {
    const int address = v >= 1 && v <= 255 ? v : 1;
    CSEDeviceAddressIsx->setValue(address);
    CSEDeviceAddress->setValue(address);
  }
  if (reg.ReadInteger("ComPortParityInitiator", v)) {
    CBParityIsx->setCurrentIndex(Bounded(v, kParityCount, 0));
    CBParity->setCurrentIndex(Bounded(v, kParityCount, 0));
  }
  if (reg.ReadInteger("ComPortStopBitsInitiator", v)) {
    CBStopBitsIsx->setCurrentIndex(Bounded(v, kStopBitsCount, 0));
    CBStopBits->setCurrentIndex(Bounded(v, kStopBitsCount, 0));
  }
}

// Saves the port, the decoder type, the reboot choice and the wanted line parameters. The holding
// registers and the automatic speed choice are not saved and start from their defaults.
void TFInitiator::WriteSettings() {
  platform::RegistryWrites writes(kInitiatorKey);
  writes.WriteInteger("NCOMPortInitiator", CSENumber->value())
      .WriteBool("AutoSbros", autoSbros_)
      .WriteInteger("DecoderTypeIndex", decoderTypeIndex_)
      .WriteInteger("DeviceAddressInitiator", CSEDeviceAddress->value())
      .WriteInteger("ComPortSpeedIndexInitiator", CBSpeed->currentIndex())
      .WriteInteger("ComPortParityInitiator", CBParity->currentIndex())
      .WriteInteger("ComPortStopBitsInitiator", CBStopBits->currentIndex());
  // The outcome arrives later through a callback, which does not open the box itself but posts it
  // through the token of settingsBack_.
  writes.Queue(hive_, [back = settingsBack_.Token(), this](platform::RegStatus st) {
    if (st != platform::RegStatus::Ok) back.Post([this] { Box(QMessageBox::Warning, kCantOpenRegistry); });
  });
}

void TFInitiator::CBDecoderTypeChange(int index) {
  decoderTypeIndex_ = Bounded(index, kDecoderTypeCount, 0);
  code_ = DecoderCodeOfIndex(decoderTypeIndex_);
  if (IsCurrentGeneration(code_)) {
    // Averaging starts at 1 for the D31 and at 100 for the other current-generation types. The
    // value is reset to that minimum too, so a change of type discards a number typed before.
    const int minimum = code_ == kCodeD31 ? 1 : 100;
    CSpinEdit1->setMinimum(minimum);
    CSpinEdit1->setValue(minimum);
    HoldingRegisterPanel->show();
  } else {
    HoldingRegisterPanel->hide();
  }
  // The panel changes the window's height; the resize then reaches resizeEvent, which keeps the
  // window on the screen.
  adjustSize();
}

void TFInitiator::CBAutoSpeedClick() {
  autoSpeed_ = CBAutoSpeed->isChecked();
  // With automatic search the present speed is not the user's to enter; the field stays visible
  // because the speed found is shown in it.
  CBSpeedIsx->setEnabled(!autoSpeed_);
}

void TFInitiator::CBAutoSbrosClick() {
  autoSbros_ = CBAutoSbros->isChecked();
}

void TFInitiator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  platform::KeepOnScreen(this);
}

// Disabling content_ also disables the exit button, but the window's own close control still
// works, so closeEvent must cope with a running operation.
void TFInitiator::SetWorking(bool on) {
  PWait->setVisible(on);
  content_->setEnabled(!on);
}

void TFInitiator::BBOKClick() {
  if (busy_) return;
  // Everything the worker needs is copied here, because widgets may be read only on the GUI
  // thread.
  WriteJob job;
  job.comNumber = CSENumber->value();
  job.code = code_;
  job.autoSpeed = autoSpeed_;
  job.presentSpeedIndex = CBSpeedIsx->currentIndex();
  job.presentParityIndex = CBParityIsx->currentIndex();
  job.presentStopBitsIndex = CBStopBitsIsx->currentIndex();
  // The spin boxes for addresses run from 1 to 255, so the cast to eight bits loses nothing.
  job.presentAddress = static_cast<uint8_t>(CSEDeviceAddressIsx->value());
  job.target.address = static_cast<uint8_t>(CSEDeviceAddress->value());
  job.target.parityIndex = CBParity->currentIndex();
  job.target.stopBitsIndex = CBStopBits->currentIndex();
  // The wanted speed is passed as a rate, the present one above as an index. Bounded keeps an
  // empty selection (-1) from reading outside kSpeeds.
  job.target.speed = kSpeeds[Bounded(CBSpeed->currentIndex(), kSpeedCount, kDefaultSpeedIndex)];
  job.target.averaging = static_cast<uint16_t>(CSpinEdit1->value());
  job.target.flags =
      ConfigurationFlags(CBStartStop->currentIndex() == 1, CBStreamingTransfer->currentIndex() == 1,
                         CBExternalSS->currentIndex() == 1, CBUsingFloat->currentIndex() == 1);
  SetWorking(true);
  busy_ = true;
  // Created at the first write and kept for later ones.
  if (!writer_) writer_ = std::make_unique<platform::TRequestRunner>(this, "init-write");
  // The speed found is shown while the write goes on (GUI thread, while the write counts).
  auto found = [this](int index) { CBSpeedIsx->setCurrentIndex(index); };
  writer_->Run(
      [line = line_, job, found](const platform::RequestToken& token) {
        // Held for the whole job, so a reboot started after a cancelled write waits here until
        // that write has released the port.
        std::lock_guard lock(line->busy);
        // The reset comes before the check of the token. closeEvent cancels first and stops the
        // link second, so if this reset wipes out that stop, the cancel is already visible in the
        // next line.
        line->link.ResetStop();
        if (token.Cancelled()) return WriteResult{.outcome = WriteOutcome::Cancelled};
        // The posted function copies found and index, since it runs later on the GUI thread, when
        // this callback has already returned.
        return RunWrite(line->link, job,
                        [&token, &found](int index) { token.Post([found, index] { found(index); }); });
      },
      [this](WriteResult result) { WriteDone(result); });
}

void TFInitiator::WriteDone(WriteResult result) {
  // A write the close handler cancelled reports nothing: its result never comes.
  busy_ = false;
  lastWrite_ = result;
  SetWorking(false);
  switch (result.outcome) {
    case WriteOutcome::Success: {
      writeSucceeded_ = true;
      // The reboot goes out with the parameters the decoder answered to, not the new ones, which
      // take effect only after a restart: moving from 9600 to 115200, it is still sent at 9600.
      // They are copied because the fields can be edited before the window closes.
      rebootLine_ = {kSpeeds[result.foundSpeedIndex], CBParityIsx->currentIndex(),
                     CBStopBitsIsx->currentIndex()};
      rebootAddress_ = static_cast<uint8_t>(CSEDeviceAddressIsx->value());
      rebootCode_ = code_;
      rebootCom_ = CSENumber->value();
      Box(QMessageBox::Information, kSaveSuccess);
      // Without the automatic reboot the user has to switch the decoder off and on.
      if (!autoSbros_) Box(QMessageBox::Warning, kPowerCycle);
      break;
    }
    case WriteOutcome::OpenFailed:
      Box(QMessageBox::NoIcon, kInitComPortError);
      break;
    case WriteOutcome::Failed: {
      // The box says where and why: the port, the address and the last step's completion code.
      const char* step =
          result.foundSpeedIndex < 0 ? "декодер не ответил" : "декодер не принял новые параметры";
      const std::string text = std::string(kSaveError) + "\nCOM" + std::to_string(CSENumber->value()) +
                               ", адрес " + std::to_string(CSEDeviceAddressIsx->value()) + ": " + step +
                               " — " + RetCodeText(result.lastCode);
      Box(QMessageBox::Warning, text.c_str());
      break;
    }
    case WriteOutcome::Cancelled:
      break;
  }
}

void TFInitiator::RebootDone(int32_t rc) {
  busy_ = false;
  // Set after a failure too, so that the close() below does not start the reboot again but goes on
  // to saving.
  rebootDone_ = true;
  SetWorking(false);
  if (rc != kRcOk) {
    const std::string text =
        std::string(kSaveError1) + "\nCOM" + std::to_string(rebootCom_) + ": " + RetCodeText(rc);
    Box(QMessageBox::Warning, text.c_str());
    DbgPrintText(1, "TFInitiator::FormClose", "Не удалось выполнить команду RUN_SBROS");
  }
  // Repeats the close that closeEvent put off. busy_ must be false by now, or closeEvent would
  // ignore this one as well.
  close();
}

void TFInitiator::BBHelpClick() {
  CreateHelpWindow(this, IsCurrentGeneration(code_));
}

// May run twice for one closing: the first pass starts the reboot and refuses the event, the
// second comes from RebootDone and accepts it.
void TFInitiator::closeEvent(QCloseEvent* event) {
  if (busy_ && rebootStarted_) {
    event->ignore();  // the reboot request is on its way; the window closes when it is sent
    return;
  }
  if (busy_) {
    // A write in progress: cancelled (nothing of it is reported), then told to stop; it ends at
    // its next wait on the worker and closes the port there. Nothing waits for it here.
    writer_->Cancel();
    line_->link.Stop();
    // Cleared here because WriteDone will not be called for a cancelled write.
    busy_ = false;
    SetWorking(false);
  }
  // Depends on an earlier success in this window; a later write that failed or was cancelled does
  // not clear it, and the reboot then uses the values kept from the successful one.
  if (autoSbros_ && writeSucceeded_ && !rebootDone_) {
    event->ignore();
    SetWorking(true);
    busy_ = true;
    rebootStarted_ = true;
    // Local copies go into the job, so the worker does not read members of the window.
    const int com = rebootCom_;
    const uint8_t code = rebootCode_, address = rebootAddress_;
    const LineParameters line = rebootLine_;
    if (!rebooter_) rebooter_ = std::make_unique<platform::TRequestRunner>(this, "init-reboot");
    rebooter_->Run(
        [shared = line_, com, code, address, line](const platform::RequestToken& token) {
          std::lock_guard lock(shared->busy);  // a cancelled write lets the port go first
          shared->link.ResetStop();
          if (token.Cancelled()) return int32_t{kRcNoPort};  // not delivered
          return RunReboot(shared->link, com, code, address, line);
        },
        [this](int32_t rc) { RebootDone(rc); });
    return;
  }
  // The port is closed by the procedures themselves (and by the line's end at the latest).
  WriteSettings();
  event->accept();
}

}  // namespace initiator
