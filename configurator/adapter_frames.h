// The connection frames of the decoder rows: TRBaseFrame (decoder type 0, nothing to set) and the
// nine frames derived from it, one per kind of connection. A frame shows the channel's ChannelConfig
// when it is made, reports the height it needs, checks its input (VerifyParametrs) and stores its
// controls into a record (WriteParametrs) when the main window saves. Frames run on the GUI thread
// and are made and deleted only by their row.
//
// Number fields take digits only and are clamped to their ranges when stored; an empty enabled
// number field fails VerifyParametrs (focus on it), so WriteParametrs never meets one. A list
// without a selection (a port no longer present, a speed off the list such as 128000) keeps the
// stored value. The port lists hold the machine's serial ports (the CAN frame's: its CAN
// interfaces) under their COM numbers, read off the GUI thread (platform/qt/port_list_box.h).
#pragma once

#include <QFrame>
#include <cstdint>

#include "channels/recording/channel_config.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QRadioButton;
class TNumberEdit;

namespace platform {
class TPortListBox;
}

namespace configurator {

class TRBaseFrame : public QFrame {
  Q_OBJECT

 public:
  // The record is not kept; the frame is placed at (left, top) of its owner.
  TRBaseFrame(QWidget* owner, const ChannelConfig* config, int top, int left);

  virtual void WriteParametrs(ChannelConfig& config);
  virtual int NeededHeight() const { return 38; }
  virtual bool VerifyParametrs();

 protected:
  // The frames' common pieces: a caption and its control on the next row of the grid.
  void AddRow(const QString& caption, QWidget* control);
  // The port choice of the record's ComPortNumber: the serial ports, or (can) the CAN interfaces.
  platform::TPortListBox* AddPortList(const ChannelConfig* config, bool can = false);
  QComboBox* AddList(const QString& name, const QString& caption, const QStringList& items, int index);
  TNumberEdit* AddNumber(const QString& name, const QString& caption, int64_t min, int64_t max,
                         int64_t value);
  QLineEdit* AddText(const QString& name, const QString& caption, const QString& text, int maxLength);
  // Finishes the layout at the frame's needed height.
  void Finish();
  // False (focus on it) at the first enabled number field left empty.
  bool CheckNumbers();
  static void StorePort(const platform::TPortListBox* list, uint8_t& field);
  QString Title() const;

  QGridLayout* grid_ = nullptr;
};

// CAN indicators (types 19, 22): the converter's COM port, the CAN rate, the acceptance filter and
// the message identifier (hexadecimal), the averaging factor (min 20).
class TRCAN_PortFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRCAN_PortFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 151; }
  // A filter or identifier that reads as 0 fails, with the focus on its edit and no message.
  bool VerifyParametrs() override;

  platform::TPortListBox* CBComPort;
  QComboBox* CBBaudRate;
  QLineEdit* EAcceptanceFilter;
  QLineEdit* EMessageID;
  TNumberEdit* EAveragingFactor;
};

// COM decoders D11 and D21 (types 2, 8). For D11 the line is fixed at 115200, no parity, one stop
// bit, and that is what is stored.
class TRComPortFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRComPortFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 142; }

  platform::TPortListBox* CBComPort;
  QComboBox* CBSpeed;
  QComboBox* CBParity;
  QComboBox* CBStopBits;
  TNumberEdit* EAveragingFactor;

 protected:
  TRComPortFrame(QWidget* owner, const ChannelConfig* config, int top, int left, bool d31);
  void StoreLine(ChannelConfig& config);
  uint8_t type_;
};

// D31 on RS-232 (types 9, 16): the line as above and the averaging factor, computed by the decoder
// ("Вычисляется автоматически", stored as 0) or given by hand.
class TRComPortFrameD31 : public TRComPortFrame {
  Q_OBJECT
 public:
  TRComPortFrameD31(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 191; }
  void RBAutoClick();
  void RBManualClick();

  QRadioButton* RBAuto;
  QRadioButton* RBManual;
};

// Ethernet (types 5, 18, 26).
class TREthernetFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TREthernetFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 107; }

  QLineEdit* EServerAddress;
  TNumberEdit* EServerBasePortNumber;
  TNumberEdit* EAveragingFactor;
  QComboBox* CBProtocol;
};

// RS-485 MODBUS (types 1, 7, 11, 17, 23): the device address and the averaging factor (min 100);
// the line is the global MODBUS line of the general settings.
class TRModbusFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRModbusFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 65; }

  TNumberEdit* EDeviceAddress;
  TNumberEdit* EAveragingFactor;
};

// A channel served by another instance (type 3).
class TRRemoteFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRRemoteFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 84; }

  QLineEdit* EServerAddress;
  TNumberEdit* EServerBasePortNumber;
  TNumberEdit* EServerChannelNumber;
};

// USB decoders and the simulators (types 4, 6, 10, 13, 14, 15, 20): one averaging factor, the field
// of which depends on the type.
class TRUsbFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRUsbFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 82; }

  TNumberEdit* EAveragingFactor;

 private:
  uint8_t type_;
};

// Virtual COM (types 24, 25).
class TRVCOMFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRVCOMFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 120; }

  platform::TPortListBox* CBComPort;
  TNumberEdit* EAveragingFactor;
  QComboBox* CBProtocol;
  TNumberEdit* EDeviceAddress;
};

// Wi-Fi transducer (type 21).
class TRWifiFrame : public TRBaseFrame {
  Q_OBJECT
 public:
  TRWifiFrame(QWidget* owner, const ChannelConfig* config, int top, int left);
  void WriteParametrs(ChannelConfig& config) override;
  int NeededHeight() const override { return 105; }
  // An empty port fails with "Не указан номер порта"; a port other than 4000 passes after a warning.
  bool VerifyParametrs() override;

  TNumberEdit* EServerBasePortNumber;
  TNumberEdit* EAveragingFactor;
  QCheckBox* CBToolPositionVisible;
};

}  // namespace configurator
