/*
 * Supplies what the shared template TCanIndicator leaves to the two indicators: the manager kind,
 * the source of the decoder differences, the type and log name of the reading thread and, for the
 * six-component one, the switching of coil 4.
 */
#include "decoders/q7/decoder_can.h"

TIndicatorD31_CAN::TIndicatorD31_CAN(uint32_t nKan, const CanChannelSettings& can, uint8_t debugFlag,
                                     DecoderParams* params, TUSB_Manager* usbManager)
    : TCanIndicator<TDecoderD34>(nKan, can, CanManagerKind::Single, debugFlag, params, usbManager) {}

int32_t TIndicatorD31_CAN::GetDecoderDifferences(DecoderDifferences& out) {
  // Factor and period come from one copy of the channel values, so the two figures belong
  // together.
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicatorCan, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

void TIndicatorD31_CAN::CreatePotokRead() {
  // Open calls this on each opening with streaming, so a thread that is still there is kept
  // instead of a second one reading the same unit. Params->DecoderObject must be set by then, as
  // Open does, because the thread takes its decoder from it.
  if (Thread() != nullptr) return;
  AdoptThread(TPotokReadBASE::Create<TPotokReadD31_CAN>(true, DebugFlag, Params, NKan, "TPotokReadD31_CAN"));
}

TIndicatorS73_CAN::TIndicatorS73_CAN(uint32_t nKan, const CanChannelSettings& can, uint8_t debugFlag,
                                     DecoderParams* params, TUSB_Manager* usbManager)
    : TCanIndicator<TDecoderD38V2>(nKan, can, CanManagerKind::Six, debugFlag, params, usbManager) {}

int32_t TIndicatorS73_CAN::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicatorCan, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

void TIndicatorS73_CAN::CreatePotokRead() {
  if (Thread() != nullptr) return;
  AdoptThread(TPotokReadBASE::Create<TPotokReadS73_CAN>(true, DebugFlag, Params, NKan, "TPotokReadS73_CAN"));
}

int32_t TIndicatorS73_CAN::SetDataConversionBit(uint8_t on) {
  // A nonzero argument counts as on: 1 and 2 both set the coil, 0 clears it.
  return ForceCoil(4, on != 0);
}

std::unique_ptr<TIndicatorD31_CAN> CreateIndicatorD31CAN(uint32_t nKan, const CanChannelSettings& can,
                                                         uint8_t debugFlag, DecoderParams* params,
                                                         TUSB_Manager* usbManager) {
  return MakeDecoder<TIndicatorD31_CAN>(nKan, can, debugFlag, params, usbManager);
}

std::unique_ptr<TIndicatorS73_CAN> CreateIndicatorS73CAN(uint32_t nKan, const CanChannelSettings& can,
                                                         uint8_t debugFlag, DecoderParams* params,
                                                         TUSB_Manager* usbManager) {
  return MakeDecoder<TIndicatorS73_CAN>(nKan, can, debugFlag, params, usbManager);
}
