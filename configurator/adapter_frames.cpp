/*
 * Builds the forms that edit how a channel reaches its decoder and carries values between their
 * controls and a ChannelConfig. A derived constructor reads the record, adds its rows through the
 * base helpers and calls Finish last, which fixes the frame's size. On saving, VerifyParametrs has
 * to pass first, because WriteParametrs copies the controls without testing them again. Most lists
 * store the position of the chosen item or use it as a table index, so reordering their items
 * changes what a saved record means. Some record fields serve several frames, for example
 * AveragingFactorCom_D21 for CAN and COM.
 */
#include "configurator/adapter_frames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <cstdio>
#include <string>
#include <vector>

#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/parity_captions.h"
#include "channels/recording/config_store.h"
#include "foundation/hex_text.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "platform/qt/port_list_box.h"
#include "platform/vci_can/can_interfaces.h"

namespace configurator {

namespace {

// Shared by the base constructor and Finish, so frames differ in height only.
constexpr int kFrameWidth = 360;

// The items must keep the order of kSerialSpeedTable, since SpeedListIndex uses a table position
// as a list position. They must also stay plain digits, because StoreLine turns the chosen text
// back into a number. Position 7, 115200, is the one the fixed line of type 2 selects.
const QStringList& SpeedItems() {
  static const QStringList items = {QStringLiteral("2400"),  QStringLiteral("4800"),  QStringLiteral("9600"),
                                    QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("38400"),
                                    QStringLiteral("57600"), QStringLiteral("115200")};
  return items;
}

// The list index of a rate: its position in the store's table (9 when it is not there); the list
// has eight items, so 128000 and rates off the table select nothing.
int SpeedListIndex(uint32_t speed) {
  for (size_t i = 0; i < kSerialSpeedTable.size(); ++i)
    if (kSerialSpeedTable[i] == speed) return i < size_t(SpeedItems().size()) ? int(i) : -1;
  // With -1 the list shows no selection, and StoreLine then leaves the stored rate alone.
  return -1;
}

// Pads to eight lowercase digits, so 0x1A becomes "0000001a"; a 32-bit value never needs more,
// which leaves room in the buffer.
QString Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.08x", v);
  return QString::fromLatin1(buf);
}

// The edit has no validator or length limit: what was typed is judged only when ParseHexText reads
// it.
QLineEdit* HexEdit(QWidget* parent, const QString& name, uint32_t value) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setText(Hex8(value));
  return e;
}

// Adding the control to the box's layout makes the box its parent, whatever parent it was created
// with. The prefix is a separate label, so the control's own text holds no "0x".
QWidget* WithPrefix(QWidget* parent, const QString& prefix, QWidget* control) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addWidget(new QLabel(prefix, box));
  row->addWidget(control);
  return box;
}

}  // namespace

// ---- TRBaseFrame ---------------------------------------------------------------------------------

TRBaseFrame::TRBaseFrame(QWidget* owner, const ChannelConfig* /*config*/, int top, int left) : QFrame(owner) {
  // A derived constructor replaces this name with its own.
  setObjectName(QStringLiteral("AdapterFrame"));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(2, 2, 2, 2);
  grid_->setVerticalSpacing(2);
  move(left, top);
  // A virtual call made here would not reach a derived NeededHeight, so the plain frame's height
  // is given directly. Derived frames are resized by Finish.
  setFixedSize(kFrameWidth, 38);
}

void TRBaseFrame::WriteParametrs(ChannelConfig& /*config*/) {}

// Frames without an override check their number fields only; a frame that has none passes.
bool TRBaseFrame::VerifyParametrs() {
  return CheckNumbers();
}

void TRBaseFrame::AddRow(const QString& caption, QWidget* control) {
  // Read once before anything is added: placing the caption enlarges the grid, so a second
  // rowCount() would put the control one row lower.
  const int row = grid_->rowCount();
  auto* label = new QLabel(caption, this);
  label->setWordWrap(true);
  grid_->addWidget(label, row, 0);
  grid_->addWidget(control, row, 1);
}

platform::TPortListBox* TRBaseFrame::AddPortList(const ChannelConfig* config, bool can) {
  auto* list = new platform::TPortListBox(
      this, can ? platform::TPortListBox::Kind::Can : platform::TPortListBox::Kind::Serial,
      config->ComPortNumber);
  list->setObjectName(QStringLiteral("CBComPort"));
  AddRow(QStringLiteral("Номер COM-порта"), list);
  return list;
}

QComboBox* TRBaseFrame::AddList(const QString& name, const QString& caption, const QStringList& items,
                                int index) {
  auto* list = new QComboBox(this);
  list->setObjectName(name);
  list->addItems(items);
  // A combo box selects its first item when it is filled, so an index outside the list has to be
  // turned into -1 explicitly. The frames store a list only when currentIndex() >= 0, so a stored
  // code the list does not know survives a save instead of becoming item 0.
  list->setCurrentIndex(index >= 0 && index < items.size() ? index : -1);
  AddRow(caption, list);
  return list;
}

TNumberEdit* TRBaseFrame::AddNumber(const QString& name, const QString& caption, int64_t min, int64_t max,
                                    int64_t value) {
  auto* edit = new TNumberEdit(this, name, min, max, value);
  AddRow(caption, edit);
  return edit;
}

QLineEdit* TRBaseFrame::AddText(const QString& name, const QString& caption, const QString& text,
                                int maxLength) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  // The limit is set before the text, so a longer stored text is cut to it as well.
  edit->setMaxLength(maxLength);
  edit->setText(text);
  AddRow(caption, edit);
  return edit;
}

// Must come after the last row. The stretch goes to a new empty row below the others, which takes
// the spare height and keeps the rows together at the top; a row added later would land under it.
// NeededHeight is virtual and gives the derived height only once that class's own constructor body
// is running, so a base constructor must not call Finish on behalf of a derived frame.
void TRBaseFrame::Finish() {
  grid_->setRowStretch(grid_->rowCount(), 1);
  grid_->setColumnStretch(0, 1);
  setFixedSize(kFrameWidth, NeededHeight());
}

bool TRBaseFrame::CheckNumbers() {
  // The search covers nested widgets too, which is how the field inside the D31 group box is
  // found. Disabled fields are skipped, so an empty averaging factor does not block saving while
  // the automatic choice is on.
  for (TNumberEdit* edit : findChildren<TNumberEdit*>()) {
    if (edit->isEnabled() && !edit->Value()) {
      edit->setFocus();
      return false;
    }
  }
  return true;
}

void TRBaseFrame::StorePort(const platform::TPortListBox* list, uint8_t& field) {
  const int n = list->Number();
  // The record keeps the port in one byte: 256 would wrap to 0, so a number outside 1..255 leaves
  // the old port in place.
  if (n > 0 && n <= 255) field = uint8_t(n);
}

// Message boxes raised by a frame carry the caption of the top-level window it sits in.
QString TRBaseFrame::Title() const {
  return window()->windowTitle();
}

// ---- CAN -----------------------------------------------------------------------------------------

TRCAN_PortFrame::TRCAN_PortFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("RCAN_PortFrame"));
  CBComPort = AddPortList(config, true);
  // A rate missing from the table leaves 0, so the list opens on its first item rather than empty.
  // The three captions below must follow the order of kCanBitRateTable, because WriteParametrs
  // uses the list position as the table index.
  int rate = 0;
  for (size_t i = 0; i < kCanBitRateTable.size(); ++i)
    if (kCanBitRateTable[i] == config->CANBaudRate) rate = int(i);
  CBBaudRate =
      AddList(QStringLiteral("CBBaudRate"), QStringLiteral("CAN port baud rate"),
              {QStringLiteral("250 000"), QStringLiteral("500 000"), QStringLiteral("1 000 000")}, rate);
  CBBaudRate->setToolTip(QString::fromUtf8(vci::kCanRateHint));
  EAcceptanceFilter = HexEdit(this, QStringLiteral("EAcceptanceFilter"), config->AcceptanceFilter);
  AddRow(QStringLiteral("Фильтр ID для приема (hex)"),
         WithPrefix(this, QStringLiteral("0x"), EAcceptanceFilter));
  EMessageID = HexEdit(this, QStringLiteral("EMessageID"), config->MessageID);
  AddRow(QStringLiteral("ID сообщений для передачи (hex)"),
         WithPrefix(this, QStringLiteral("0x"), EMessageID));
  EAveragingFactor =
      AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения (min=20)"), 20,
                5000, config->AveragingFactorCom_D21);
  Finish();
}

// The hexadecimal edits are plain line edits that CheckNumbers does not look at, so they are
// tested here. They come first, so with several bad inputs the focus goes to the filter, then the
// identifier, then the number field.
bool TRCAN_PortFrame::VerifyParametrs() {
  if (ParseHexText(EAcceptanceFilter->text().toStdString()) == 0) {
    EAcceptanceFilter->setFocus();
    return false;
  }
  if (ParseHexText(EMessageID->text().toStdString()) == 0) {
    EMessageID->setFocus();
    return false;
  }
  return CheckNumbers();
}

void TRCAN_PortFrame::WriteParametrs(ChannelConfig& c) {
  StorePort(CBComPort, c.ComPortNumber);
  if (CBBaudRate->currentIndex() >= 0) c.CANBaudRate = kCanBitRateTable[size_t(CBBaudRate->currentIndex())];
  // Both texts are stored whatever they parse to; the rule that they are not 0 is kept by
  // VerifyParametrs alone.
  c.AcceptanceFilter = ParseHexText(EAcceptanceFilter->text().toStdString());
  c.MessageID = ParseHexText(EMessageID->text().toStdString());
  // The upper limit of 5000 fits int16_t, so the cast loses nothing. If Take gives no value, the
  // record keeps its old factor.
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorCom_D21 = int16_t(*v);
}

// ---- COM -----------------------------------------------------------------------------------------

TRComPortFrame::TRComPortFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRComPortFrame(owner, config, top, left, false) {
  // The delegated constructor has already added the port and line rows. Only the averaging row
  // differs from the D31 frame, so it is added here, followed by Finish.
  setObjectName(QStringLiteral("RComPortFrame"));
  // For type 2 the field opens at 1 whatever the record holds, and an unedited save stores that 1.
  EAveragingFactor = AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения"),
                               1, 32000, type_ == 2 ? 1 : config->AveragingFactorCom_D21);
  Finish();
}

// Builds the rows both COM frames share. The bool only selects this overload. EAveragingFactor
// stays null until the constructor that called this one creates it, and Finish is left to that
// constructor too. The decoder type is copied because StoreLine needs it after the record is gone.
TRComPortFrame::TRComPortFrame(QWidget* owner, const ChannelConfig* config, int top, int left, bool /*d31*/)
    : TRBaseFrame(owner, config, top, left), EAveragingFactor(nullptr), type_(config->DecoderType) {
  CBComPort = AddPortList(config);
  const bool fixed = type_ == 2;  // D11: 115200, no parity, one stop bit
  // Position 7 in SpeedItems is 115200, matching the constant StoreLine writes for type 2.
  CBSpeed = AddList(QStringLiteral("CBSpeed"), QStringLiteral("Скорость"), SpeedItems(),
                    fixed ? 7 : SpeedListIndex(config->ComPortSpeed));
  // The captions depend on the decoder type, but the record holds only the position in this list,
  // so each list's order has to match the parity codes of its type.
  QStringList parity;
  for (const char* caption : ParityCaptions(ParityMasterOfDecoderType(type_)))
    parity << QString::fromUtf8(caption);
  CBParity = AddList(QStringLiteral("CBParity"), QStringLiteral("Паритет"), parity,
                     fixed ? 0 : config->ComPortParity);
  CBStopBits = AddList(QStringLiteral("CBStopBits"), QStringLiteral("Стоповые биты"),
                       {QStringLiteral("1"), QStringLiteral("2")}, fixed ? 0 : config->ComPortStopBits);
  // With the line fixed, the three lists only show the values and cannot be changed.
  CBSpeed->setEnabled(!fixed);
  CBParity->setEnabled(!fixed);
  CBStopBits->setEnabled(!fixed);
}

void TRComPortFrame::StoreLine(ChannelConfig& c) {
  StorePort(CBComPort, c.ComPortNumber);
  // Type 2 gets constants instead of the list positions, so whatever line an earlier record held
  // is replaced on saving.
  if (type_ == 2) {
    c.ComPortSpeed = 115200;
    c.ComPortParity = 0;
    c.ComPortStopBits = 0;
    return;
  }
  // The speed is stored as the rate itself, 57600 for "57600", while parity and stop bits are
  // stored as positions: 0 means one stop bit and 1 means two. A stored 128000 matches no item, so
  // nothing is selected and it stays as it was.
  if (CBSpeed->currentIndex() >= 0) c.ComPortSpeed = CBSpeed->currentText().toUInt();
  if (CBParity->currentIndex() >= 0) c.ComPortParity = uint8_t(CBParity->currentIndex());
  if (CBStopBits->currentIndex() >= 0) c.ComPortStopBits = uint8_t(CBStopBits->currentIndex());
}

void TRComPortFrame::WriteParametrs(ChannelConfig& c) {
  StoreLine(c);
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorCom_D21 = int16_t(*v);
}

// Uses the shared line rows but puts the averaging factor in its own group, where two radio
// buttons decide whether the number counts. EAveragingFactor is the base class's member, so it has
// to be set here before the click handlers touch it.
TRComPortFrameD31::TRComPortFrameD31(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRComPortFrame(owner, config, top, left, true) {
  setObjectName(QStringLiteral("RComPortFrameD31"));
  auto* group = new QFrame(this);
  group->setFrameShape(QFrame::StyledPanel);
  auto* g = new QGridLayout(group);
  g->setContentsMargins(2, 2, 2, 2);
  g->addWidget(new QLabel(QStringLiteral("Коэффициент усреднения"), group), 0, 0, 1, 2);
  RBAuto = new QRadioButton(QStringLiteral("Вычисляется автоматически"), group);
  RBAuto->setObjectName(QStringLiteral("RBAuto"));
  RBManual = new QRadioButton(QStringLiteral("Задается вручную"), group);
  RBManual->setObjectName(QStringLiteral("RBManual"));
  EAveragingFactor = new TNumberEdit(group, QStringLiteral("EAveragingFactor"), 1, 32000, 1);
  g->addWidget(RBAuto, 1, 0, 1, 2);
  g->addWidget(RBManual, 2, 0);
  g->addWidget(EAveragingFactor, 2, 1);
  // The group takes the next free row and spans the caption and control columns.
  grid_->addWidget(group, grid_->rowCount(), 0, 1, 2);
  connect(RBAuto, &QRadioButton::clicked, this, &TRComPortFrameD31::RBAutoClick);
  connect(RBManual, &QRadioButton::clicked, this, &TRComPortFrameD31::RBManualClick);
  // A stored 0 means automatic. setChecked does not emit clicked, so the handlers are called by
  // hand to bring the field's enabled state in line with the button. In automatic mode the field
  // keeps its initial 1, which is what a switch to manual then offers.
  if (config->AveragingFactorCom_D21 != 0) {
    RBManual->setChecked(true);
    RBManualClick();
    EAveragingFactor->SetValue(uint16_t(config->AveragingFactorCom_D21));
  } else {
    RBAuto->setChecked(true);
    RBAutoClick();
  }
  Finish();
}

// Disabling the field also takes it out of CheckNumbers.
void TRComPortFrameD31::RBAutoClick() {
  EAveragingFactor->setEnabled(false);
}

void TRComPortFrameD31::RBManualClick() {
  EAveragingFactor->setEnabled(true);
}

void TRComPortFrameD31::WriteParametrs(ChannelConfig& c) {
  StoreLine(c);
  // Returning before Take means a number left in the disabled field is not stored. The 0 cannot be
  // confused with a manual factor, whose range starts at 1.
  if (RBAuto->isChecked()) {
    c.AveragingFactorCom_D21 = 0;
    return;
  }
  // The range ends at 32000, below the int16_t limit of 32767.
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorCom_D21 = int16_t(*v);
}

// ---- Ethernet ------------------------------------------------------------------------------------

TREthernetFrame::TREthernetFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("REthernetFrame"));
  EServerAddress = AddText(QStringLiteral("EServerAddress"), QStringLiteral("Адрес сервера"),
                           QString::fromStdString(config->ServerAddressText()), 127);
  EServerBasePortNumber =
      AddNumber(QStringLiteral("EServerBasePortNumber"), QStringLiteral("Базовый номер порта сервера"), 0,
                65535, config->ServerBasePortNumber);
  // The cast reads the signed field as unsigned, so a stored -1 reaches the edit as 65535 and not
  // as a negative number.
  EAveragingFactor = AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения"),
                               1, 5000, uint16_t(config->AveragingFactorEthernet));
  // The position is the stored protocol code: 0 for Modbus TCP, 1 for the other. A code above 1
  // shows no selection and is kept on saving.
  CBProtocol = AddList(QStringLiteral("CBProtocol"), QStringLiteral("Протокол"),
                       {QStringLiteral("Modbus TCP"), QStringLiteral("Протокол КАДРЕН")},
                       config->EthernetProtocolType);
  Finish();
}

void TREthernetFrame::WriteParametrs(ChannelConfig& c) {
  // The address is handed over as typed, even when empty, since verification here covers only
  // number fields.
  c.SetServerAddress(EServerAddress->text().toStdString());
  if (const auto v = EServerBasePortNumber->Take()) c.ServerBasePortNumber = uint32_t(*v);
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorEthernet = int16_t(*v);
  if (CBProtocol->currentIndex() >= 0) c.EthernetProtocolType = uint8_t(CBProtocol->currentIndex());
}

// ---- MODBUS --------------------------------------------------------------------------------------

TRModbusFrame::TRModbusFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("RModbusFrame"));
  // The range 1..127 fits the one-byte address field, so the cast in WriteParametrs keeps the
  // value.
  EDeviceAddress =
      AddNumber(QStringLiteral("EDeviceAddress"), QStringLiteral("Адрес устройства в сети MODBUS"), 1, 127,
                config->MODBUS_DeviceAddress);
  EAveragingFactor =
      AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения (min=100)"), 100,
                5000, uint16_t(config->AveragingFactorModbus));
  Finish();
}

void TRModbusFrame::WriteParametrs(ChannelConfig& c) {
  if (const auto v = EDeviceAddress->Take()) c.MODBUS_DeviceAddress = uint8_t(*v);
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorModbus = int16_t(*v);
}

// ---- Remote --------------------------------------------------------------------------------------

TRRemoteFrame::TRRemoteFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("RRemoteFrame"));
  // Address and base port are the same record fields the Ethernet frame edits, so a channel
  // switched between the two kinds shows what the other one stored.
  EServerAddress = AddText(QStringLiteral("EServerAddress"), QStringLiteral("Адрес сервера"),
                           QString::fromStdString(config->ServerAddressText()), 127);
  EServerBasePortNumber =
      AddNumber(QStringLiteral("EServerBasePortNumber"), QStringLiteral("Базовый номер порта сервера"), 0,
                65535, config->ServerBasePortNumber);
  // The channel number is shown and stored unchanged, counted from 1.
  EServerChannelNumber = AddNumber(QStringLiteral("EServerChannelNumber"),
                                   QStringLiteral("Номер канала сервера"), 1, 8, config->ServerChannelNumber);
  Finish();
}

void TRRemoteFrame::WriteParametrs(ChannelConfig& c) {
  c.SetServerAddress(EServerAddress->text().toStdString());
  if (const auto v = EServerBasePortNumber->Take()) c.ServerBasePortNumber = uint32_t(*v);
  if (const auto v = EServerChannelNumber->Take()) c.ServerChannelNumber = uint8_t(*v);
}

// ---- USB -----------------------------------------------------------------------------------------

namespace {

// The averaging field of a USB type (const or not).
template <typename Config>
auto* UsbAveragingField(Config& c, uint8_t type) {
  // The constructor and WriteParametrs both go through this switch, so the field shown is the
  // field written. The result points into the caller's record and is const when the record is. All
  // the returned fields must have the same type, or the return type cannot be deduced. A type
  // without its own case lands on the simulator field, so a new USB type has to be added here.
  switch (type) {
    case 6:
    case 10:
    case 15:
      return &c.AveragingFactorUsb_D24;
    case 13:
    case 20:
      return &c.AveragingFactorUsb_D38;
    default:  // 4, 14: the simulators
      return &c.AveragingFactor_Simulator;
  }
}

}  // namespace

TRUsbFrame::TRUsbFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left), type_(config->DecoderType) {
  setObjectName(QStringLiteral("RUsbFrame"));
  // The value is copied out at once; only the type is kept, and it finds the field again on
  // saving.
  const int16_t shown = *UsbAveragingField(*config, type_);
  EAveragingFactor = AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения"),
                               1, 5000, uint16_t(shown));
  Finish();
}

void TRUsbFrame::WriteParametrs(ChannelConfig& c) {
  // The field follows the type the frame was made for, not the DecoderType of the record passed
  // in: a frame made for type 13 writes AveragingFactorUsb_D38.
  if (const auto v = EAveragingFactor->Take()) *UsbAveragingField(c, type_) = int16_t(*v);
}

// ---- Virtual COM ---------------------------------------------------------------------------------

TRVCOMFrame::TRVCOMFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("RVCOMFrame"));
  CBComPort = AddPortList(config);
  // This is the field USB types 6, 10 and 15 use, but here the range goes up to 32000 instead of
  // 5000.
  EAveragingFactor = AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения"),
                               1, 32000, uint16_t(config->AveragingFactorUsb_D24));
  CBProtocol =
      AddList(QStringLiteral("CBProtocol"), QStringLiteral("Протокол"),
              {QStringLiteral("Modbus RTU"), QStringLiteral("Протокол КАДРЕН")}, config->VComProtocolType);
  EDeviceAddress =
      AddNumber(QStringLiteral("EDeviceAddress"), QStringLiteral("Адрес устройства в сети MODBUS"), 1, 127,
                config->MODBUS_DeviceAddress);
  Finish();
}

// The port and protocol keep their stored values when nothing valid is selected, and the device
// address goes to the same field the MODBUS frame edits.
void TRVCOMFrame::WriteParametrs(ChannelConfig& c) {
  StorePort(CBComPort, c.ComPortNumber);
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorUsb_D24 = int16_t(*v);
  if (CBProtocol->currentIndex() >= 0) c.VComProtocolType = uint8_t(CBProtocol->currentIndex());
  if (const auto v = EDeviceAddress->Take()) c.MODBUS_DeviceAddress = uint8_t(*v);
}

// ---- Wi-Fi ---------------------------------------------------------------------------------------

TRWifiFrame::TRWifiFrame(QWidget* owner, const ChannelConfig* config, int top, int left)
    : TRBaseFrame(owner, config, top, left) {
  setObjectName(QStringLiteral("RWifiFrame"));
  // Port and averaging factor share their record fields with the Ethernet frame, but the factor's
  // minimum is 50 here instead of 1.
  EServerBasePortNumber = AddNumber(QStringLiteral("EServerBasePortNumber"),
                                    QStringLiteral("Базовый номер порта (для опытных пользователей)"), 0,
                                    65535, config->ServerBasePortNumber);
  EAveragingFactor =
      AddNumber(QStringLiteral("EAveragingFactor"), QStringLiteral("Коэффициент усреднения (min=50)"), 50,
                5000, uint16_t(config->AveragingFactorEthernet));
  CBToolPositionVisible = new QCheckBox(QStringLiteral("Отображение положения инструмента"), this);
  CBToolPositionVisible->setObjectName(QStringLiteral("CBToolPositionVisible"));
  CBToolPositionVisible->setChecked(config->ToolPositionVisible != 0);
  // The check box carries its own caption, so it spans both columns instead of going through
  // AddRow.
  grid_->addWidget(CBToolPositionVisible, grid_->rowCount(), 0, 1, 2);
  Finish();
}

bool TRWifiFrame::VerifyParametrs() {
  // The port is tested before CheckNumbers, which would also stop at an empty port but without a
  // message.
  const std::optional<int64_t> port = EServerBasePortNumber->Value();
  if (!port) {
    platform::ShowMessage(this, QMessageBox::Critical, Title(), QStringLiteral("Не указан номер порта"));
    EServerBasePortNumber->setFocus();
    return false;
  }
  if (!CheckNumbers()) return false;
  // Comes after the other checks, so the warning appears only when the frame is about to pass. It
  // repeats on every verification while the port differs.
  if (*port != 4000)
    platform::ShowMessage(
        this, QMessageBox::Warning, Title(),
        QStringLiteral("Номер порта отличается от стандартного. Нужно задать такой же номер в "
                       "параметрах датчика"));
  return true;
}

void TRWifiFrame::WriteParametrs(ChannelConfig& c) {
  if (const auto v = EServerBasePortNumber->Take()) c.ServerBasePortNumber = uint32_t(*v);
  if (const auto v = EAveragingFactor->Take()) c.AveragingFactorEthernet = int16_t(*v);
  // Stored as exactly 1 or 0, though the constructor treats any nonzero value as checked.
  c.ToolPositionVisible = CBToolPositionVisible->isChecked() ? 1 : 0;
}

}  // namespace configurator
