// CreateChannelWindow: the live window of one channel, of the kind its decoder type asks for
// (DecideChannelWindowKind, channel_state.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "channels/base_channel.h"
#include "transducer/channel_state.h"

class QWidget;

namespace transducer {

// Makes the window of channel index + 1 with host as its owner window and config as its record;
// servedType: the decoder type served to a remote channel (-1: not known; a remote channel then
// asks its server, off the GUI thread, for at most about 3 s). The window takes the channel's
// decoder over from config.DecoderObject.
TFBaseChannel* CreateChannelWindow(QObject* host, ChannelConfig& config, int32_t channelIndex,
                                   int32_t servedType = -1, QWidget* parent = nullptr);

// The interim live window of multi-component channels until their live window is in the tree
// (single-component channels get TFSingleDynamic): on its first show it registers as its decoder's listener, opens the decoder
// (the base handles its messages, flags, events and the indicator) and reports itself prepared.
// It measures and records without a display: on the reading thread each record is re-based on
// the common start and, while recording runs and is not paused, handed to the recorder re-based
// on the recording's start (the six components; values 7 and 8 with an extra quantity).
class TFInterimChannel : public TFBaseChannel {
  Q_OBJECT

 public:
  TFInterimChannel(QObject* host, ChannelConfig* config, int32_t channel, ChannelWindowKind kind,
                   QWidget* parent = nullptr);
  ~TFInterimChannel() override;

  ChannelWindowKind Kind() const { return kind_; }
  void CHANNEL_PREPARATION_Processor() override;
  int32_t StartMeasuringKanala(int32_t full) override;
  int32_t StopMeasuringKanala(int32_t full) override;
  void PeredatDannye(DecoderDataRecord* record) override;  // reading thread
  void StartZapis(int32_t flag) override;
  void PriostZapis(int32_t flag) override;
  void ProdolZapis(int32_t flag) override;
  void StopZapisKanala(int32_t withStopEvent) override;

 private:
  ChannelWindowKind kind_;
  // Written by the GUI thread, read by the reading thread.
  std::atomic<double> deferredTime_{0};
  std::atomic<double> recordingStart_{0};
  std::atomic<bool> recording_{false};
  std::atomic<bool> recordingPaused_{false};
  std::atomic<bool> extraQuantity_{false};
};

}  // namespace transducer
