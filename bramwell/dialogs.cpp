/*
 * Builds three connection forms in code and copies their fields back through pointers the caller
 * gave. Each constructor has Frame lay out the group box and buttons, then fills the fields and
 * adds them as rows; OK runs the dialog's own accept, which stores the fields before calling
 * QDialog::accept. The pointers are kept, so the caller's variables must outlive the dialog.
 */
#include "bramwell/dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <vector>

#include "channels/dialogs/parity_captions.h"
#include "foundation/hex_text.h"
#include "platform/qt/port_list_box.h"
#include "platform/vci_can/can_interfaces.h"

namespace bramwell {
namespace {

// The framed group of fields and the OK / Cancel buttons to its right.
QFormLayout* Frame(QDialog* dialog, const char* caption) {
  dialog->setWindowTitle(U(caption));
  // Passing the dialog as parent installs this row as its layout. A widget takes one layout, so
  // Frame is called once per dialog.
  auto* row = new QHBoxLayout(dialog);
  auto* group = new QGroupBox(dialog);
  auto* form = new QFormLayout(group);
  row->addWidget(group);
  auto* buttons = new QDialogButtonBox(Qt::Vertical, dialog);
  auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("BOk");
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("BCancel");
  // accept is virtual, so this connection reaches the derived dialog's override, where the fields
  // are stored.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  row->addWidget(buttons);
  return form;
}

platform::TPortListBox* PortList(QWidget* parent, platform::TPortListBox::Kind kind, int number) {
  auto* box = new platform::TPortListBox(parent, kind, number);
  box->setObjectName("CBComPortNumber");
  return box;
}

}  // namespace

// line and portNumber are read here and must not be null. A null deviceAddress hides the address
// row, and accept then skips it.
TFComPortDialog::TFComPortDialog(QWidget* owner, int32_t decoderType, uint32_t* deviceAddress,
                                 LineSettings* line, uint32_t* portNumber)
    : QDialog(owner), deviceAddress_(deviceAddress), line_(line), portNumber_(portNumber) {
  QFormLayout* form = Frame(this, "Параметры декодера");
  CBComPortNumber = PortList(this, platform::TPortListBox::Kind::Serial, static_cast<int>(*portNumber));
  CBComPortSpeed = new QComboBox(this);
  CBComPortSpeed->setObjectName("CBComPortSpeed");
  for (const char* speed : {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"})
    CBComPortSpeed->addItem(speed);
  // A speed outside the list, say 56000, gives -1 from findText and leaves nothing chosen; accept
  // then keeps line->speed as it was.
  CBComPortSpeed->setCurrentIndex(CBComPortSpeed->findText(QString::number(line->speed)));
  CBComPortParity = new QComboBox(this);
  CBComPortParity->setObjectName("CBComPortParity");
  // What accept stores is the list index, not the caption, so the order of the captions must match
  // the parity codes.
  for (const char* caption : ParityCaptions(ParityMasterOfDecoderType(decoderType)))
    CBComPortParity->addItem(U(caption));
  CBComPortParity->setCurrentIndex(line->parity < 3 ? static_cast<int>(line->parity) : -1);
  CBComPortStopBits = new QComboBox(this);
  CBComPortStopBits->setObjectName("CBComPortStopBits");
  CBComPortStopBits->addItems({"1", "2"});
  // The code is a list index, not a number of stop bits: 1 shows "2", anything else shows "1".
  CBComPortStopBits->setCurrentIndex(line->stopBits == 1 ? 1 : 0);
  LDeviceAddress = new QLabel(U("Адрес устройства"), this);
  CSEDeviceAddress = new QSpinBox(this);
  CSEDeviceAddress->setObjectName("CSEDeviceAddress");
  // The range must come before setValue: a spin box starts with 0 to 99 and would cut address 120
  // to 99.
  CSEDeviceAddress->setRange(1, 127);
  form->addRow(U("Номер COM-порта"), CBComPortNumber);
  form->addRow(U("Скорость"), CBComPortSpeed);
  form->addRow(U("Четность"), CBComPortParity);
  form->addRow(U("Стоповые биты"), CBComPortStopBits);
  form->addRow(LDeviceAddress, CSEDeviceAddress);
  if (deviceAddress) {
    CSEDeviceAddress->setValue(static_cast<int>(*deviceAddress));
  } else {
    LDeviceAddress->hide();
    CSEDeviceAddress->hide();
  }
}

void TFComPortDialog::accept() {
  // With no port chosen the caller's number stays as it was.
  if (const int n = CBComPortNumber->Number(); n > 0) *portNumber_ = static_cast<uint32_t>(n);
  if (CBComPortSpeed->currentIndex() >= 0) line_->speed = CBComPortSpeed->currentText().toUInt();
  line_->dataBits = 8;
  if (CBComPortParity->currentIndex() >= 0)
    line_->parity = static_cast<uint32_t>(CBComPortParity->currentIndex());
  line_->stopBits = static_cast<uint32_t>(std::max(0, CBComPortStopBits->currentIndex()));
  if (deviceAddress_) {
    bool ok = false;
    const int typed = CSEDeviceAddress->text().toInt(&ok);  // a typed 200 becomes the limit 127
    if (ok) CSEDeviceAddress->setValue(std::clamp(typed, 1, 127));
    *deviceAddress_ = static_cast<uint32_t>(CSEDeviceAddress->value());
  }
  // Comes last because it closes the dialog as accepted, after which the caller reads its
  // variables.
  QDialog::accept();
}

TFEthernetDialog::TFEthernetDialog(QWidget* owner, uint8_t* protocol, uint32_t* port,
                                   std::string* serverAddress)
    : QDialog(owner), protocol_(protocol), port_(port), serverAddress_(serverAddress) {
  QFormLayout* form = Frame(this, "Параметры декодера");
  EServerAddress = new QLineEdit(QString::fromStdString(*serverAddress), this);
  EServerAddress->setObjectName("EServerAddress");
  EServerAddress->setMaxLength(kMaxServerAddress);
  CSEServerBasePortNumber = new QSpinBox(this);
  CSEServerBasePortNumber->setObjectName("CSEServerBasePortNumber");
  CSEServerBasePortNumber->setRange(0, 65535);
  // Limited while still unsigned: 4294967295 cast straight to int would be -1 and show as port 0
  // instead of 65535.
  CSEServerBasePortNumber->setValue(static_cast<int>(std::min<uint32_t>(*port, 65535)));
  CBProtocolType = new QComboBox(this);
  CBProtocolType->setObjectName("CBProtocolType");
  // The list index is the stored protocol code, 0 or 1, so a new entry belongs at the end.
  CBProtocolType->addItems({"Modbus TCP", U("Протокол КАДРЕН")});
  CBProtocolType->setCurrentIndex(0);
  form->addRow(U("Адрес сервера"), EServerAddress);
  form->addRow(U("Базовый номер порта сервера"), CSEServerBasePortNumber);
  form->addRow(U("Протокол"), CBProtocolType);
}

// The address is cut by characters, not bytes: outside ASCII its UTF-8 form can be longer than
// kMaxServerAddress. A port typed as 70000 is stored as 65535, and text that is no number leaves
// the spin box's value in force.
void TFEthernetDialog::accept() {
  *serverAddress_ = EServerAddress->text().left(kMaxServerAddress).toStdString();
  bool ok = false;
  const int typed = CSEServerBasePortNumber->text().toInt(&ok);
  if (ok) CSEServerBasePortNumber->setValue(std::clamp(typed, 0, 65535));
  *port_ = static_cast<uint32_t>(CSEServerBasePortNumber->value());
  *protocol_ = static_cast<uint8_t>(std::max(0, CBProtocolType->currentIndex()));
  QDialog::accept();
}

TFCANDialog::TFCANDialog(QWidget* owner, uint32_t* messageId, uint32_t* acceptanceFilter, uint32_t* bitRate,
                         uint32_t* portNumber)
    : QDialog(owner),
      messageId_(messageId),
      acceptanceFilter_(acceptanceFilter),
      bitRate_(bitRate),
      portNumber_(portNumber) {
  QFormLayout* form = Frame(this, "Параметры CAN декодера");
  // The CAN interfaces; as the converter's port was, none is chosen at first.
  CBComPortNumber = PortList(this, platform::TPortListBox::Kind::Can, 0);
  CB_BaudRate = new QComboBox(this);
  CB_BaudRate->setObjectName("CB_BaudRate");
  CB_BaudRate->addItems({"250 000", "500 000", "1 000 000"});
  CB_BaudRate->setCurrentIndex(0);
  CB_BaudRate->setToolTip(QString::fromUtf8(vci::kCanRateHint));
  // Both identifiers open on fixed texts, not on the caller's values, and are read as hexadecimal:
  // 00000400 is 1024.
  E_AcceptanceFilter = new QLineEdit("00000400", this);
  E_AcceptanceFilter->setObjectName("E_AcceptanceFilter");
  E_MessageID = new QLineEdit("00000200", this);
  E_MessageID->setObjectName("E_MessageID");
  form->addRow(U("Номер COM-порта"), CBComPortNumber);
  form->addRow("CAN port baud rate", CB_BaudRate);
  form->addRow(U("Фильтр ID для приема (hex)"), E_AcceptanceFilter);
  form->addRow(U("ID сообщений для передачи (hex)"), E_MessageID);
}

void TFCANDialog::accept() {
  if (const int n = CBComPortNumber->Number(); n > 0) *portNumber_ = static_cast<uint32_t>(n);
  // Same order as the captions of CB_BaudRate: index 1, "500 000", gives 500000. The clamp turns
  // -1, no choice, into the first rate and keeps the index inside the table.
  static constexpr uint32_t kRates[] = {250000, 500000, 1000000};
  *bitRate_ = kRates[std::clamp(CB_BaudRate->currentIndex(), 0, 2)];
  *acceptanceFilter_ = ParseHexText(E_AcceptanceFilter->text().toStdString());
  *messageId_ = ParseHexText(E_MessageID->text().toStdString());
  QDialog::accept();
}

}  // namespace bramwell
