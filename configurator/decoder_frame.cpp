/*
 * Builds and runs one decoder row, driven by a table that ties each list item to a stored type
 * code, a connection frame, a parameter dialog and a transducer selection. Choosing a type writes
 * its code into the channel's record at once and rebuilds the connection frame from it, while the
 * identifier and the server mode stay in their controls until WriteParametrs. The code in the
 * record, not the list position, decides which frame, dialog and selection button the row uses.
 */
#include "configurator/decoder_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "channels/dialogs/additional_params.h"
#include "channels/dialogs/additional_params_d38.h"
#include "configurator/category_panel.h"
#include "configurator/transducer_selection.h"
#include "configurator/usb_discovery.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"

namespace configurator {

using K = AdapterFrameKind;
using S = TransducerSelection;

// A position here is a list index, while code is what the record stores; the two are unrelated
// (index 0 holds code 2, index 1 code 0). Codes must stay unique, since the lookups stop at the
// first match.
const std::array<DecoderTypeItem, kDecoderTypeItemCount> kDecoderTypeItems = {{
    {"Декодер D11 (COM)", 2, K::Com, false, S::None},
    {"Декодер D14 (USB)", 0, K::Base, false, S::Usb},
    {"Декодер D15 (RS-485, MODBUS)", 1, K::Modbus, false, S::None},
    {"Декодер D21 (RS-232)", 8, K::Com, false, S::None},
    {"Декодер D24 (USB)", 6, K::Usb, false, S::Usb},
    {"Декодер D27 (RS-485, MODBUS)", 7, K::Modbus, false, S::None},
    {"Декодер D28 (ETHERNET)", 5, K::Ethernet, false, S::None},
    {"Декодер D31 (RS-232)", 9, K::ComD31, false, S::None},
    {"Декодер D34 (USB)", 10, K::Usb, false, S::Usb},
    {"Декодер D35 (RS-485, MODBUS)", 11, K::Modbus, false, S::None},
    {"Индикатор D31 (USB)", 15, K::Usb, false, S::Usb},
    {"Индикатор D31 (RS-232)", 16, K::ComD31, false, S::None},
    {"Индикатор D31 (RS-485, MODBUS)", 17, K::Modbus, false, S::None},
    {"Индикатор D31 (Ethernet)", 18, K::Ethernet, false, S::None},
    {"Индикатор D31 (VCOM)", 24, K::Vcom, false, S::None},
    {"Индикатор D31 (CAN)", 22, K::Can, false, S::None},
    {"Индикатор S73 (USB)", 20, K::Usb, true, S::Usb},
    {"Индикатор S73 (CAN)", 19, K::Can, true, S::None},
    {"Декодер D38 (USB)", 13, K::Usb, true, S::Usb},
    {"Декодер D38 (RS-485, MODBUS)", 23, K::Modbus, true, S::None},
    // The six-component D38 on Ethernet and virtual COM: the six-component dialog too (the general
    // one would write single-component axes).
    {"Декодер D38 (Ethernet)", 26, K::Ethernet, true, S::None},
    {"Декодер D38 (VCOM)", 25, K::Vcom, true, S::None},
    {"Датчик SxxW (Wi-Fi)", 21, K::Wifi, true, S::Wifi},
    {"Удаленный", 3, K::Remote, false, S::None},
    {"Симулятор", 4, K::Usb, false, S::None},
    {"Симулятор 6 компонентный", 14, K::Usb, true, S::None},
}};

namespace {

const DecoderTypeItem* FindItem(int code) {
  for (const DecoderTypeItem& item : kDecoderTypeItems)
    if (item.code == code) return &item;
  return nullptr;
}

std::unique_ptr<TRBaseFrame> MakeFrame(AdapterFrameKind kind, QWidget* owner, const ChannelConfig* c, int top,
                                       int left) {
  switch (kind) {
    case K::Com:
      return std::make_unique<TRComPortFrame>(owner, c, top, left);
    case K::ComD31:
      return std::make_unique<TRComPortFrameD31>(owner, c, top, left);
    case K::Ethernet:
      return std::make_unique<TREthernetFrame>(owner, c, top, left);
    case K::Modbus:
      return std::make_unique<TRModbusFrame>(owner, c, top, left);
    case K::Remote:
      return std::make_unique<TRRemoteFrame>(owner, c, top, left);
    case K::Usb:
      return std::make_unique<TRUsbFrame>(owner, c, top, left);
    case K::Vcom:
      return std::make_unique<TRVCOMFrame>(owner, c, top, left);
    case K::Can:
      return std::make_unique<TRCAN_PortFrame>(owner, c, top, left);
    case K::Wifi:
      return std::make_unique<TRWifiFrame>(owner, c, top, left);
    case K::Base:
      break;
  }
  return std::make_unique<TRBaseFrame>(owner, c, top, left);
}

QLabel* Caption(QWidget* parent, const QString& text, int x, int width) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, 0, width, 31);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

constexpr int kTypeLeft = 4, kTypeWidth = 250;
constexpr int kIdLeft = 260, kIdWidth = 140;
constexpr int kServerLeft = 790, kExtraLeft = 880;
constexpr int kRowWidth = 960;

}  // namespace

int DecoderTypeOfIndex(int index) {
  // An index off the list gives code 0, which is the item at index 1, not the first item (code 2).
  if (index < 0 || index >= kDecoderTypeItemCount) return 0;
  return kDecoderTypeItems[size_t(index)].code;
}

int IndexOfDecoderType(int code) {
  for (int i = 0; i < kDecoderTypeItemCount; ++i)
    if (kDecoderTypeItems[size_t(i)].code == code) return i;
  // Code 12 and code 2 both give 0, so the index alone cannot tell a missing item from the first
  // one; the record keeps the true code.
  return 0;
}

AdapterFrameKind AdapterFrameKindOf(int code) {
  const DecoderTypeItem* item = FindItem(code);
  return item != nullptr ? item->frame : K::Base;
}

bool HasSixComponentParameters(int code) {
  const DecoderTypeItem* item = FindItem(code);
  return item != nullptr && item->sixComponent;
}

bool HasTransducerSelection(int code) {
  const DecoderTypeItem* item = FindItem(code);
  return item != nullptr && item->selection != S::None;
}

// The record is edited through the kept pointer, so it must outlive the row. The controls come
// first, then the connection frame, then Resize, because each step uses what the one before made.
TRDecoderFrame::TRDecoderFrame(TCategoryPanel* panel, int channelIndex, ChannelConfig* config,
                               DecoderParams* params, std::function<void()> heightChanged)
    : QFrame(panel->Body()),
      config_(config),
      params_(params),
      panel_(panel),
      heightChanged_(std::move(heightChanged)),
      channelIndex_(channelIndex) {
  setObjectName(QStringLiteral("RAdapterFrame%1").arg(channelIndex + 1));
  TitlePanel = new QFrame(this);
  TitlePanel->setObjectName(QStringLiteral("TitlePanel"));
  TitlePanel->setGeometry(0, 0, kRowWidth, 31);
  TitlePanel->setMinimumWidth(800);
  QFont small = TitlePanel->font();
  small.setPointSize(std::max(6, small.pointSize() - 1));
  TitlePanel->setFont(small);
  Caption(TitlePanel, QStringLiteral("Тип  декодера"), kTypeLeft, kTypeWidth);
  Caption(TitlePanel, QStringLiteral("Идентификатор датчика (не обязательно)"), kIdLeft - 20, kIdWidth + 40);
  Caption(TitlePanel, QStringLiteral("Параметры декодера"), kIdLeft + kIdWidth + 10, 360);
  Caption(TitlePanel, QStringLiteral("Режим сервера"), kServerLeft - 25, 74);
  Caption(TitlePanel, QStringLiteral("Дополнительные параметры"), kExtraLeft - 30, 110);

  QFont mono(QStringLiteral("Courier New"));
  mono.setBold(true);
  CBDecoderType = new QComboBox(this);
  CBDecoderType->setObjectName(QStringLiteral("CBDecoderType"));
  CBDecoderType->setFont(mono);
  CBDecoderType->setMaxVisibleItems(10);
  for (const DecoderTypeItem& item : kDecoderTypeItems) CBDecoderType->addItem(QString::fromUtf8(item.text));
  CBDecoderType->setGeometry(kTypeLeft, kAdapterTop, kTypeWidth, 24);
  CBDecoderType->setCurrentIndex(IndexOfDecoderType(config_->DecoderType));

  EDatchikID = new QLineEdit(this);
  EDatchikID->setObjectName(QStringLiteral("EDatchikID"));
  EDatchikID->setFont(mono);
  // Fourteen characters are the seven identifier bytes as two hexadecimal digits each.
  EDatchikID->setMaxLength(14);
  EDatchikID->setGeometry(kIdLeft, kAdapterTop, kIdWidth, 24);
  EDatchikID->setText(QString::fromStdString(config_->IdText()).toUpper().left(14));
  // textEdited reports the user's edits only, so the setText inside does not call this again.
  // setText moves the cursor to the end, hence the saved position: an "a" typed in the middle
  // becomes "A" and the cursor stays behind it.
  connect(EDatchikID, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    const int pos = EDatchikID->cursorPosition();
    EDatchikID->setText(upper);
    EDatchikID->setCursorPosition(pos);
  });

  // The button's caption wraps over two lines, as a push button's own text cannot.
  B_TransducerSelect = new QPushButton(this);
  B_TransducerSelect->setObjectName(QStringLiteral("B_TransducerSelect"));
  B_TransducerSelect->setGeometry(kIdLeft, kAdapterTop + 30, kIdWidth, 40);
  B_TransducerSelect->setToolTip(QStringLiteral("Выбор датчика из списка доступных"));
  auto* selectLayout = new QHBoxLayout(B_TransducerSelect);
  selectLayout->setContentsMargins(4, 2, 4, 2);
  auto* selectCaption = new QLabel(QStringLiteral("Выбор датчика из списка доступных"), B_TransducerSelect);
  selectCaption->setWordWrap(true);
  selectCaption->setAlignment(Qt::AlignCenter);
  selectCaption->setFont(small);
  selectCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  selectLayout->addWidget(selectCaption);

  ServerMode = new QCheckBox(this);
  ServerMode->setObjectName(QStringLiteral("ServerMode"));
  ServerMode->setGeometry(kServerLeft, kAdapterTop, 24, 24);
  ServerMode->setChecked(config_->ServerMode != 0);

  BAdditionalParameters = new QPushButton(this);
  BAdditionalParameters->setObjectName(QStringLiteral("BAdditionalParameters"));
  BAdditionalParameters->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  BAdditionalParameters->setGeometry(kExtraLeft, kAdapterTop, 40, 28);

  CreateAdapterFrame();
  B_TransducerSelect->setVisible(HasTransducerSelection(config_->DecoderType));

  // activated is sent for a choice by the user, not for setCurrentIndex, so showing the stored
  // type above does not rewrite the record. It is sent also when the current item is picked again.
  connect(CBDecoderType, &QComboBox::activated, this, &TRDecoderFrame::CBDecoderTypeChange);
  connect(BAdditionalParameters, &QPushButton::clicked, this, &TRDecoderFrame::BAdditionalParametersClick);
  connect(B_TransducerSelect, &QPushButton::clicked, this, &TRDecoderFrame::B_TransducerSelectClick);
  Resize();
}

void TRDecoderFrame::CreateAdapterFrame() {
  std::unique_ptr<TRBaseFrame> frame = MakeFrame(AdapterFrameKindOf(config_->DecoderType), this, config_,
                                                 kAdapterTop, kIdLeft + kIdWidth + 10);
  frame->setFocusPolicy(Qt::TabFocus);
  adapterFrame_ = frame.release();  // owned by the row as its child
  // A child made after its parent was shown stays hidden until shown itself, which is the case
  // after a change of type.
  adapterFrame_->show();
  setTabOrder(EDatchikID, adapterFrame_);
}

// Connection frame plus title strip: a frame 80 high gives 80 + 31 = 111. The gap between the
// strip and the frame is added in Resize.
int TRDecoderFrame::NeededHeight() const {
  return adapterFrame_->NeededHeight() + TitlePanel->height();
}

void TRDecoderFrame::Resize() {
  // The frame starts at kAdapterTop, 34, not right under the 31 high strip, so the strip's height
  // is swapped for it and 4 is left below: for a frame of 80, 111 + 34 - 31 + 4 = 118.
  setGeometry(0, 0, kRowWidth, NeededHeight() + kAdapterTop - TitlePanel->height() + 4);
  parentWidget()->setMinimumSize(width(), height());
}

bool TRDecoderFrame::VerifyParametrs() {
  return adapterFrame_->VerifyParametrs();
}

void TRDecoderFrame::WriteParametrs(ChannelConfig& c) {
  // The text goes in first and is read back, so that the bytes come from the identifier as stored.
  // They are zeroed before the conversion, so no byte of an earlier identifier remains where it
  // writes none.
  c.SetIdText(EDatchikID->text().toStdString());
  c.TransducerID.fill(0);
  HexIdToBytes(c.IdText(), c.TransducerID);
  c.ServerMode = ServerMode->isChecked() ? 1 : 0;
}

// The new code must be in the record before CreateAdapterFrame reads it. The old frame is deleted
// without a call of its WriteParametrs, so what it held only in its controls goes with it.
void TRDecoderFrame::CBDecoderTypeChange(int index) {
  config_->DecoderType = uint8_t(DecoderTypeOfIndex(index));
  delete adapterFrame_;
  adapterFrame_ = nullptr;
  CreateAdapterFrame();
  Resize();
  // The same sum as when the main window first adds the row: needed height, header and 2, so the
  // panel still fits its row after the change.
  const int h = NeededHeight() + panel_->HeaderHeight() + 2;
  panel_->SetExpandedHeight(h);
  // An identifier entered for the previous type does not carry over; the record keeps its own
  // until WriteParametrs.
  EDatchikID->clear();
  if (heightChanged_) heightChanged_();
  B_TransducerSelect->setVisible(HasTransducerSelection(config_->DecoderType));
}

void TRDecoderFrame::BAdditionalParametersClick() {
  if (HasSixComponentParameters(config_->DecoderType)) {
    TFAdditionalParametersD38 dialog(this, channelIndex_, config_);
    platform::RunModal(dialog);
  } else {
    TFAdditionalParameters dialog(this, channelIndex_, config_);
    platform::RunModal(dialog);
  }
}

}  // namespace configurator

namespace configurator {

void TRDecoderFrame::B_TransducerSelectClick() {
  // Code 21 is the table's one item with S::Wifi. Another such type would need this test changed
  // too, since other codes take the USB path.
  if (config_->DecoderType == 21) {
    auto* dialog = new TDWIFI_TransducerSelection(this, &wifiAdapter_, &adapterIndex_, &transducerIndex_);
    const int result = platform::RunModal(*dialog);
    TTransducerSelectionBase::Dispose(dialog);
    // The index starts at -1 and may not fit the list, so both bounds are tested; when a test
    // fails, the identifier field keeps its text.
    if (result != QDialog::Rejected && transducerIndex_ >= 0 &&
        size_t(transducerIndex_) < wifiAdapter_.transducers.size())
      EDatchikID->setText(
          QString::fromUtf8(wifiAdapter_.transducers[size_t(transducerIndex_)].id).toUpper().left(14));
    return;
  }
  _AvailableDevice device;
  auto* dialog = new TDUSB_TransducerSelection(this, &device);
  const int result = platform::RunModal(*dialog);
  TTransducerSelectionBase::Dispose(dialog);
  if (result == QDialog::Rejected) return;
  const std::string_view name = UsbText(device.DecoderName);
  const std::string_view id = UsbText(device.TransducerID);
  const QString title = panel_->Header()->text();
  // The decoder name is judged before the identifier, so an unknown decoder is reported as such
  // even when no transducer is connected to it.
  const bool known =
      std::find(usb_discovery::kKnownDecoderNames.begin(), usb_discovery::kKnownDecoderNames.end(), name) !=
      usb_discovery::kKnownDecoderNames.end();
  if (!known) {
    platform::ShowMessage(nullptr, QMessageBox::Information, title,
                          QStringLiteral("Неизвестный тип декодера"));
    return;
  }
  // This identifier marks a decoder without a transducer; it must not get into the field, so the
  // earlier text stays.
  if (id == usb_discovery::kUnknownId) {
    platform::ShowMessage(nullptr, QMessageBox::Information, title, QStringLiteral("Датчик не подключен"));
    return;
  }
  // The view is passed with its length, as it need not end in a null. Only the field changes here;
  // the record takes the identifier in WriteParametrs.
  EDatchikID->setText(QString::fromUtf8(id.data(), qsizetype(id.size())).toUpper().left(14));
}

}  // namespace configurator
