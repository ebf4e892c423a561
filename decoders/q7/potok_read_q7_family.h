// TPotokReadQ7Family: the reading-thread hooks every current-generation decoder answers the same
// way: the device start, the waits for the transducer and its service information, streaming on,
// the link and the data processing, and the run of failed bring-up tries (the held messages, the
// growing pause) all forward to the family's decoder (DecoderT, a TDecoderQ7 with CurrentLink()). The family
// thread derives from it and adds only its own hooks (the adapter wait, what follows the start, whether
// streaming is switched on again).
#pragma once

#include <cstdint>
#include <memory>

#include "decoders/decoder_codes.h"
#include "decoders/potok_read_q7_base.h"

template <class DecoderT>
class TPotokReadQ7Family : public TPotokReadQ7Base {
 public:
  using TPotokReadQ7Base::TPotokReadQ7Base;

 protected:
  int32_t StartDevice() override { return decoder().DecoderStartQ7(); }
  int32_t WaitTransducerOn() override { return decoder().WaitTransducerOn(StopEvent()); }
  int32_t WaitServiceInformation() override { return decoder().WaitServiceInformation(StopEvent(), 1); }
  int32_t StartStreaming() override { return decoder().StreamingTransferSet(); }
  std::shared_ptr<TLinkBase> Link() override { return decoder().CurrentLink(); }
  TDataProcessing* Processing() override { return decoder().Processing(); }
  void BringUpStepFailed(bool beforeStart) override { decoder().BringUpFailed(beforeStart); }
  void TellDecoderOn(double reference) override { decoder().TellBringUpStep(reference, MESSAGE_DECODER_ON); }
  void BringUpDone() override { decoder().BringUpSucceeded(); }
  uint32_t RetryPauseMs() const override { return decoder().RetryPauseMs(); }

  DecoderT& decoder() const { return static_cast<DecoderT&>(*Decoder()); }
};
