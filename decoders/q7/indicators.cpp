/*
 * Describes the indicator family as a constant table with a lookup by class name, and implements
 * its USB and RS-232 members. Those two classes leave most work to their base decoders:
 * constructors adjust the processing flags, and overrides supply the differences record and the
 * reading thread. The USB one also chooses its subscription and link. The table does not drive
 * these classes, so a change to a flag, base or thread has to be made in both places.
 */
#include "decoders/q7/indicators.h"

#include <string>

#include "foundation/dbg_print.h"

namespace {

// A decoder type alone may not identify a row. Type 24 fits TIndicatorVCOM when VComProtocolType
// is set (third column 1), and TIndicator485 through its alsoType column when it is not. The two
// flag columns mirror the constructors: TIndicatorUSB has false, true because it clears only the
// filter flag, while TIndicator232 clears both and has false, false.
constexpr IndicatorFamilyRow kRows[] = {
    {"TIndicatorUSB", 15, -1, -1, "TDecoderD34", IndicatorLink::Usb, "0053", 1, false, true, 0.0002,
     "TPotokReadUSB"},
    {"TIndicator232", 16, -1, -1, "TDecoderD31", IndicatorLink::Rs232, "", 1, false, false, 0.0002,
     "TPotokRead232"},
    {"TIndicator485", 17, -1, 24, "TDecoderD35", IndicatorLink::Rs485, "", 1, false, false, 0.0002,
     "TPotokRead485"},
    {"TIndicatorETH", 18, -1, -1, "TDecoderQ7", IndicatorLink::Ethernet, "", 1, true, false, 0.0002,
     "TPotokReadETH"},
    {"TIndicatorS73_CAN", 19, -1, -1, "TDecoderD38V2", IndicatorLink::Can, "", 6, true, false, 0.0004,
     "TPotokReadS73_CAN"},
    {"TIndicatorS73_USB", 20, -1, -1, "TDecoderD38V2", IndicatorLink::Usb, "0053", 6, true, false, 0.0004,
     "TPotokReadD38"},
    {"TIndicatorD31_CAN", 22, -1, -1, "TDecoderD34", IndicatorLink::Can, "", 1, true, false, 0.0002,
     "TPotokReadD31_CAN"},
    {"TIndicator485_6", 23, -1, 25, "TIndicator485", IndicatorLink::Rs485, "", 6, false, false, 0.0002,
     "TPotokRead485_6"},
    {"TIndicatorVCOM", 24, 1, -1, "TDecoderD31", IndicatorLink::VirtualCom, "", 1, false, false, 0.0002,
     "TPotokReadVCOM"},
};

}  // namespace

// The span only refers to kRows, which has static storage, so it stays valid for the whole run and
// picks up added rows without a separate count.
const std::span<const IndicatorFamilyRow> kIndicatorFamily{kRows};

// Scans in table order and returns a pointer into the static table, which the caller must not
// free.
const IndicatorFamilyRow* FindIndicatorRow(std::string_view className) {
  for (const IndicatorFamilyRow& row : kRows) {
    // Compares the whole text, case included, so "TIndicator485" does not match the
    // "TIndicator485_6" row.
    if (className == row.className) return &row;
  }
  // An unknown or empty name ends here, so callers need to test the result before using it.
  return nullptr;
}

// ---- USB -----------------------------------------------------------------------------------------

TPotokReadUSB::TPotokReadUSB(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadD34(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokReadUSB");
}

// SoftwareCorrection is not assigned here and keeps the value the TDecoderD34 constructor gave it.
TIndicatorUSB::TIndicatorUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderD34(nKan, debugFlag, params, manager) {
  // The device filters; the PC still adds the channel's corrections.
  UseSoftwareFilter = 0;
  SetExpectedDeviceName(kIndicatorDeviceName);
}

// Overwrites the whole of out. Both channel figures come from one GetChannelValues call, and the
// result code is always RET_CODE_OK.
int32_t TIndicatorUSB::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicatorUsb, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

void TIndicatorUSB::CreatePotokRead() {
  CreateLoggedThread<TPotokReadUSB>("TIndicatorUSB", [this](auto thread) { AdoptThread(std::move(thread)); });
}

int32_t TIndicatorUSB::USB_ManagerSubscription(uint8_t flag) {
  return SubscribeProduct0053("TIndicatorUSB::USB_ManagerSubscription", flag);
}

// The device argument is unused: whichever device was found gets the same kind of link.
std::shared_ptr<TUSB_Exchange> TIndicatorUSB::CreateUSBExchange(const _AvailableDevice&) {
  return MakeHighSpeedLink();
}

std::unique_ptr<TIndicatorUSB> CreateIndicatorUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                                  TUSB_Manager* manager) {
  return MakeDecoder<TIndicatorUSB>(nKan, debugFlag, params, manager);
}

// ---- RS-232 -------------------------------------------------------------------------------------

TPotokRead232::TPotokRead232(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadD31(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokRead232");
}

// Only flags change here; the link and the block lengths remain those of TDecoderD31.
TIndicator232::TIndicator232(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings,
                             uint8_t debugFlag, DecoderParams* params)
    : TDecoderD31(nKan, comPort, settings, debugFlag, params) {
  // The device filters and adds the channel's corrections.
  UseSoftwareFilter = 0;
  SoftwareCorrection = 0;
}

int32_t TIndicator232::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicator232, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

void TIndicator232::CreatePotokRead() {
  CreateLoggedThread<TPotokRead232>("TIndicator232", [this](auto thread) { AdoptThread(std::move(thread)); });
}

std::unique_ptr<TIndicator232> CreateIndicator232(uint32_t nKan, uint8_t comPort,
                                                  const D31PortSettings& settings, uint8_t debugFlag,
                                                  DecoderParams* params) {
  // Virtual calls reach the TIndicator232 overrides only once its constructor has finished, so
  // build through this factory, which runs both phases, and not with the constructor alone.
  return MakeDecoder<TIndicator232>(nKan, comPort, settings, debugFlag, params);
}
