/*
 * Runs the D31 decoder over a virtual COM link, in a one-component form and a six-component form
 * built on top of it. Constructors run base first, so each level replaces the flags, lengths and
 * log names set by the level below. MakeLink then turns the stored lengths and port settings into
 * the exchange object. The six-component class routes its virtual steps to shared six-component
 * helpers and adds its own block-size arithmetic.
 */
#include "decoders/q7/decoder_vcom.h"

#include <algorithm>

#include "decoders/decoder_differences.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"

TPotokReadVCOM::TPotokReadVCOM(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadD31(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokReadVCOM");
}

TPotokReadD38_VCOM::TPotokReadD38_VCOM(bool createSuspended, uint8_t logFlag, DecoderParams* params,
                                       uint32_t nKan)
    : TPotokReadVCOM(createSuspended, logFlag, params, nKan) {
  // The base constructor has already set its own name, so this later call leaves the most derived
  // one in place.
  SetLogClassName("TPotokReadD38_VCOM");
}

// ---- TIndicatorVCOM --------------------------------------------------------------------------------

TIndicatorVCOM::TIndicatorVCOM(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings,
                               uint8_t debugFlag, DecoderParams* params)
    : TDecoderD31(nKan, comPort, settings, debugFlag, params) {
  // The device filters and adds the channel's corrections.
  UseSoftwareFilter = 0;
  // Both flags are inherited, so they can only be assigned in the body, over whatever the
  // TDecoderD31 constructor left in them.
  SoftwareCorrection = 0;
  // Frames carry no CRC.
  SetLinkBufferLength(DataBlockLength() + 3);
}

// The lengths are read at the moment of the call and passed on by value, so they must be final
// before the link is made. A call from a base constructor would not reach this override.
std::shared_ptr<TSerialExchange> TIndicatorVCOM::MakeLink() {
  const D31PortSettings& s = PortSettings();
  // The virtual-COM link always logs.
  return std::make_shared<TVCOM_Exchange>(static_cast<int32_t>(LinkBufferLength()), 1,
                                          static_cast<int32_t>(NKan), s.baudRate,
                                          SerialPortSettings{s.dataBits, s.parity, s.stopBits}, ComPort(),
                                          static_cast<int32_t>(DataBlockLength()));
}

int32_t TIndicatorVCOM::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicatorVcom, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// The template argument selects the thread class; the callback moves the finished thread into this
// decoder, which takes it over through AdoptThread.
void TIndicatorVCOM::CreatePotokRead() {
  CreateLoggedThread<TPotokReadVCOM>("TIndicatorVCOM",
                                     [this](auto thread) { AdoptThread(std::move(thread)); });
}

// ---- TDecoderD38_VCOM ------------------------------------------------------------------------------

uint32_t TDecoderD38_VCOM::RecordsPerBlockFor(uint32_t averagingFactor, bool floatMode) {
  const uint32_t factor = EffectiveAveragingFactor(averagingFactor);
  // Integer division drops the remainder at each step: an effective factor of 3 gives 40 / 3 = 13
  // records, or 13 / 2 = 6 in float mode. The factor must not be zero here.
  const uint32_t records = floatMode ? 40 / factor / 2 : 40 / factor;
  // Large factors divide down to 0, for example 40 / 50, or 40 / 40 / 2 in float mode; the floor
  // keeps one record in the block.
  return std::max<uint32_t>(records, 1);
}

uint32_t TDecoderD38_VCOM::DataBlockLengthFor(uint32_t averagingFactor, bool floatMode) {
  // With 40 records this gives 40 x 12 + 8 = 488 bytes; float mode has 20 x 24 + 8, the same 488.
  // Rounding can part the two: 13 records give 164 bytes, 6 float records 152.
  return RecordsPerBlockFor(averagingFactor, floatMode) * (floatMode ? 24 : 12) + 8;
}

TDecoderD38_VCOM::TDecoderD38_VCOM(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings,
                                   uint8_t debugFlag, DecoderParams* params)
    : TIndicatorVCOM(nKan, comPort, settings, debugFlag, params) {
  const uint32_t factor = GetChannelValues().AveragingFactor;
  SamplesPerBlock = RecordsPerBlockFor(factor, false);
  // Replaces the buffer length that the TIndicatorVCOM constructor set from its own block length.
  // A 488-byte block needs 491.
  SetLinkBufferLength(DataBlockLengthFor(factor, Stream.FloatMode.load() != 0) + 3);
  // An effective factor of 10 gives 10 x 0.0004 = 0.004 s, the starting value of both the nominal
  // and the current period.
  const float period = static_cast<float>(EffectiveAveragingFactor(factor) * kD38BaseSamplePeriod);
  Stream.NominalSamplePeriod = period;
  Stream.CurrentSamplePeriod = period;
}

// The mode comes from the argument, not from Stream.FloatMode, so a caller can size blocks for a
// mode that is not yet stored there. With apply zero the decoder is left unchanged.
void TDecoderD38_VCOM::CalculateBlockSize(uint8_t floatMode, uint8_t apply) {
  const uint32_t length = DataBlockLengthFor(GetChannelValues().AveragingFactor, floatMode != 0);
  if (apply) SetDataBlockLength(static_cast<int32_t>(length));
}

int32_t TDecoderD38_VCOM::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  return ReadTransducerParametrs6(ServiceInfoLayout::MultiV2, "TDecoderD38_VCOM", info, idText);
}

int32_t TDecoderD38_VCOM::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD38Vcom, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// The mode argument is ignored: preparation is the same for every value.
int32_t TDecoderD38_VCOM::PrepareForRead(uint8_t) {
  return PrepareForRead6();
}

void TDecoderD38_VCOM::InitRegisterAddresses() {
  InitSixComponentRegisters();
}

void TDecoderD38_VCOM::CreateDataProcessing() {
  CreateSixComponentProcessing();
}

void TDecoderD38_VCOM::CreatePotokRead() {
  CreateLoggedThread<TPotokReadD38_VCOM>("TDecoderD38_VCOM",
                                         [this](auto thread) { AdoptThread(std::move(thread)); });
}

// ---- Factories --------------------------------------------------------------------------------------

std::unique_ptr<TIndicatorVCOM> CreateIndicatorVCOM(uint32_t nKan, uint8_t comPort,
                                                    const D31PortSettings& settings, uint8_t debugFlag,
                                                    DecoderParams* params) {
  return MakeDecoder<TIndicatorVCOM>(nKan, comPort, settings, debugFlag, params);
}

std::unique_ptr<TDecoderD38_VCOM> CreateD38VCOMDecoder(uint32_t nKan, uint8_t comPort,
                                                       const D31PortSettings& settings, uint8_t debugFlag,
                                                       DecoderParams* params) {
  return MakeDecoder<TDecoderD38_VCOM>(nKan, comPort, settings, debugFlag, params);
}
