// TRDecoderFrame: one decoder row of the configurator (channel 1..8) in its category panel: the
// decoder type from a list of 26 items, the transducer identifier, the server mode, the
// extra-parameters button and the connection frame of the chosen type. The row edits the channel's
// ChannelConfig in place: the type at once when the list selection changes, the rest when the main
// window saves (VerifyParametrs for every row first, then WriteParametrs and the connection frame's
// WriteParametrs).
//
// A stored type without a list item (12, 27 and above) keeps its code, shows item 0 and gets a plain
// TRBaseFrame, so the row stays usable; choosing an item replaces the code.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "channels/recording/channel_config.h"
#include "configurator/adapter_frames.h"
#include "configurator/wifi_search.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace configurator {

class TCategoryPanel;

enum class AdapterFrameKind { Base, Com, ComD31, Ethernet, Modbus, Remote, Usb, Vcom, Can, Wifi };
enum class TransducerSelection { None, Usb, Wifi };

struct DecoderTypeItem {
  const char* text;
  uint8_t code;
  AdapterFrameKind frame;
  bool sixComponent;  // extra parameters in TFAdditionalParametersD38
  TransducerSelection selection;
};

inline constexpr int kDecoderTypeItemCount = 26;
extern const std::array<DecoderTypeItem, kDecoderTypeItemCount> kDecoderTypeItems;

// List index to code (0 for an index off 0..25) and code to list index (0 for a code without an
// item).
int DecoderTypeOfIndex(int index);
int IndexOfDecoderType(int code);
// The connection frame a type gets (Base for a code without an item).
AdapterFrameKind AdapterFrameKindOf(int code);
// Types whose extra parameters are the six-component dialog.
bool HasSixComponentParameters(int code);
// Types for which "Выбор датчика из списка доступных" is shown.
bool HasTransducerSelection(int code);

class TRDecoderFrame : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kAdapterTop = 34;

  // The owner is the channel's category panel (its body holds the row). heightChanged (may be
  // empty) is called when the row changed its panel's height: the main window fits itself to it.
  TRDecoderFrame(TCategoryPanel* panel, int channelIndex, ChannelConfig* config, DecoderParams* params,
                 std::function<void()> heightChanged);

  int NeededHeight() const;
  bool VerifyParametrs();
  // Stores the identifier (text and its seven bytes) and the server mode.
  void WriteParametrs(ChannelConfig& config);

  void CBDecoderTypeChange(int index);
  void BAdditionalParametersClick();
  // "Выбор датчика из списка доступных": the Wi-Fi selection for type 21, the USB one otherwise;
  // the chosen transducer's identifier goes into EDatchikID.
  void B_TransducerSelectClick();

  // The adapter last chosen in the Wi-Fi selection and the two indexes (-1 until then).
  const WifiAdapterEntry& WifiAdapter() const { return wifiAdapter_; }
  int32_t WifiAdapterIndex() const { return adapterIndex_; }
  int32_t WifiTransducerIndex() const { return transducerIndex_; }

  TRBaseFrame* AdapterFrame() const { return adapterFrame_; }
  int ChannelIndex() const { return channelIndex_; }
  DecoderParams* Params() const { return params_; }

  QWidget* TitlePanel = nullptr;
  QComboBox* CBDecoderType = nullptr;
  QLineEdit* EDatchikID = nullptr;
  QCheckBox* ServerMode = nullptr;
  QPushButton* BAdditionalParameters = nullptr;
  QPushButton* B_TransducerSelect = nullptr;

 private:
  void CreateAdapterFrame();
  void Resize();

  ChannelConfig* config_;
  DecoderParams* params_;
  TCategoryPanel* panel_;
  std::function<void()> heightChanged_;
  TRBaseFrame* adapterFrame_ = nullptr;
  int channelIndex_;
  WifiAdapterEntry wifiAdapter_;
  int32_t adapterIndex_ = -1;
  int32_t transducerIndex_ = -1;
};

}  // namespace configurator
