// The connection dialogs: serial line (RS-232 and RS-485 kinds), Ethernet server, CAN converter.
// Each edits the caller's variables only when it is accepted; Cancel leaves them as they were.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QSpinBox;
class QLabel;

namespace platform {
class TPortListBox;
}

namespace bramwell {

// Qt text of a UTF-8 string literal.
inline QString U(const char* text) {
  return QString::fromUtf8(text);
}

// The serial line settings the COM-port dialog edits: speed in bit/s, data bits (always 8),
// parity list index (the stored code), stop-bits list index.
struct LineSettings {
  uint32_t speed = 0;
  uint32_t dataBits = 8;
  uint32_t parity = 0;
  uint32_t stopBits = 0;
};

class TFComPortDialog : public QDialog {
 public:
  // deviceAddress: null for the RS-232 kinds (the address field is hidden). decoderType chooses
  // the parity captions (the master the setting reaches).
  TFComPortDialog(QWidget* owner, int32_t decoderType, uint32_t* deviceAddress, LineSettings* line,
                  uint32_t* portNumber);
  void accept() override;

  platform::TPortListBox* CBComPortNumber;  // the serial ports, listed off the GUI thread
  QComboBox* CBComPortSpeed;
  QComboBox* CBComPortParity;
  QComboBox* CBComPortStopBits;
  QLabel* LDeviceAddress;
  QSpinBox* CSEDeviceAddress;

 private:
  uint32_t* deviceAddress_;
  LineSettings* line_;
  uint32_t* portNumber_;
};

class TFEthernetDialog : public QDialog {
 public:
  // The server address is kept to kMaxServerAddress characters.
  TFEthernetDialog(QWidget* owner, uint8_t* protocol, uint32_t* port, std::string* serverAddress);
  void accept() override;

  QLineEdit* EServerAddress;
  QSpinBox* CSEServerBasePortNumber;
  QComboBox* CBProtocolType;

 private:
  uint8_t* protocol_;
  uint32_t* port_;
  std::string* serverAddress_;
};

class TFCANDialog : public QDialog {
 public:
  TFCANDialog(QWidget* owner, uint32_t* messageId, uint32_t* acceptanceFilter, uint32_t* bitRate,
              uint32_t* portNumber);
  void accept() override;

  platform::TPortListBox* CBComPortNumber;  // the CAN interfaces, listed off the GUI thread
  QComboBox* CB_BaudRate;
  QLineEdit* E_AcceptanceFilter;
  QLineEdit* E_MessageID;

 private:
  uint32_t* messageId_;
  uint32_t* acceptanceFilter_;
  uint32_t* bitRate_;
  uint32_t* portNumber_;
};

inline constexpr int kMaxServerAddress = 255;

}  // namespace bramwell
