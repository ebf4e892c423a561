/*
 * Adapts the D34 USB decoder to six-component devices, mostly by routing its virtual hooks to
 * shared six-component helpers. Layout() and ClassName() let one body serve all three classes: the
 * later version changes the service-information layout and the log name, and the indicator adds a
 * coil and two file reads. Commands go out as coil writes or file-record reads, and their result
 * codes are handed back to the caller. The indicator also keeps its last good file 3 answer under
 * a mutex, so one thread can read it while another refreshes it.
 */
#include "decoders/q7/decoder_d38.h"

#include <algorithm>

#include "decoders/decoder_differences.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"

namespace {

constexpr uint16_t kCoilDataConversion = 4;

}  // namespace

// Only the log name differs from the D34 thread, whose polling is used as it is.
TPotokReadD38::TPotokReadD38(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadD34(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokReadD38");
}

// ---- TDecoderD38 -----------------------------------------------------------------------------------

TDecoderD38::TDecoderD38(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderD34(nKan, debugFlag, params, manager) {
  SetExpectedDeviceName(kDeviceNameD38);
  // Block time follows from the averaging: at a base period of 0.0004 s, an effective factor of 10
  // gives 0.004 s. Nominal and current periods start equal.
  const float period = static_cast<float>(EffectiveAveragingFactor(AveragingFactor) * kD38BaseSamplePeriod);
  Stream.NominalSamplePeriod = period;
  Stream.CurrentSamplePeriod = period;
  SamplesPerBlock = kDifferencesD38.samplesPerBlock;
  // The device adds the channel's corrections.
  SoftwareCorrection = 0;
}

// Both arguments come from virtual calls, so the later version and the indicator get their own
// layout and log name without overriding this method.
int32_t TDecoderD38::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  return ReadTransducerParametrs6(Layout(), ClassName(), info, idText);
}

int32_t TDecoderD38::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD38, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoderD38::PrepareForRead(uint8_t) {
  return PrepareForRead6();
}

// The fixed-extent span makes the compiler check the buffer size. The 36 values of 4 bytes fill
// bytes 4 to 147, value k starting at 4 + 4k with k counted from 0.
int32_t TDecoderD38::ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize> answer) {
  int32_t length = 0;
  return ReadFileRecord(5, 0, answer, length);
}

// A failure is logged and also returned, so the caller decides whether to try again.
int32_t TDecoderD38::SetBitComputerConnection() {
  LogAs(ClassName(), "SetBitComputerConnection",
        "Установка бита 5 - Соединение с компьютером установлено NKan=%d", static_cast<int>(NKan));
  const int32_t rc = ForceCoil(q7::kCoilComputerConnection, true);
  if (rc != RET_CODE_OK) {
    LogAs(ClassName(), "SetBitComputerConnection",
          "Не удалось послать запрос установки бита 5 - Соединение с компьютером установлено NKan=%d",
          static_cast<int>(NKan));
  }
  return rc;
}

int32_t TDecoderD38::ResetBitComputerConnection() {
  LogAs(ClassName(), "ResetBitComputerConnection",
        "Сброс бита 5 - Соединение с компьютером установлено NKan=%d", static_cast<int>(NKan));
  const int32_t rc = ForceCoil(q7::kCoilComputerConnection, false);
  if (rc != RET_CODE_OK) {
    LogAs(ClassName(), "ResetBitComputerConnection",
          "Не удалось послать запрос сброса бита 5 - Соединение с компьютером установлено NKan=%d",
          static_cast<int>(NKan));
  }
  return rc;
}

void TDecoderD38::InitRegisterAddresses() {
  InitSixComponentRegisters();
}

void TDecoderD38::CreateDataProcessing() {
  CreateSixComponentProcessing();
}

// Unlike the D35 version, a call while a thread exists does nothing, so the running thread is not
// replaced.
void TDecoderD38::CreatePotokRead() {
  if (Thread() != nullptr) return;
  CreateLoggedThread<TPotokReadD38>(ClassName(), [this](auto thread) { AdoptThread(std::move(thread)); });
}

int32_t TDecoderD38::USB_ManagerSubscription(uint8_t flag) {
  // Built at run time because ClassName() is virtual, giving for example
  // "TDecoderD38V2::USB_ManagerSubscription".
  const std::string tag = std::string(ClassName()) + "::USB_ManagerSubscription";
  return SubscribeProduct0053(tag.c_str(), flag);
}

// The device description is ignored: this line has a single kind of link.
std::shared_ptr<TUSB_Exchange> TDecoderD38::CreateUSBExchange(const _AvailableDevice&) {
  return MakeHighSpeedLink();
}

// ---- TDecoderD38V2 ---------------------------------------------------------------------------------

TDecoderD38V2::TDecoderD38V2(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderD38(nKan, debugFlag, params, manager) {}

// Replaces only the constant table of the D38 version; the indicator inherits this one.
int32_t TDecoderD38V2::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD38V2, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// ---- TIndicatorS73_USB -----------------------------------------------------------------------------

TIndicatorS73_USB::TIndicatorS73_USB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                     TUSB_Manager* manager)
    : TDecoderD38V2(nKan, debugFlag, params, manager) {
  // The base constructor has already set the D38 name, so this call must come after it to replace
  // that name.
  SetExpectedDeviceName(kIndicatorDeviceName);
}

int32_t TIndicatorS73_USB::SetDataConversionBit(uint8_t on) {
  LogAs(ClassName(), "SetDataConversionBit", "Установка бита 4 - DataConversion NKan=%d",
        static_cast<int>(NKan));
  // Any nonzero argument switches the coil on. The log text speaks of setting the bit in both
  // cases.
  const int32_t rc = ForceCoil(kCoilDataConversion, on != 0);
  if (rc != RET_CODE_OK) {
    LogAs(ClassName(), "SetDataConversionBit",
          "Не удалось послать запрос установки бита 4 - DataConversion NKan=%d", static_cast<int>(NKan));
  }
  return rc;
}

// The exchange runs on a local buffer without the lock, so readers of File3 never wait for the
// device. A failed read leaves the previous answer and length in place.
int32_t TIndicatorS73_USB::ReadFile3() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = ReadFileRecord(3, 0, answer, length);
  if (rc == RET_CODE_OK) {
    std::lock_guard lock(file3Lock_);
    file3_ = answer;
    file3Length_ = length;
  }
  return rc;
}

// Copies the bytes and their length under one lock, so they belong to the same read. Before the
// first successful read the length is 0 and the array is all zeros.
std::array<uint8_t, kMaxAnswerSize> TIndicatorS73_USB::File3(int32_t& length) const {
  std::lock_guard lock(file3Lock_);
  length = file3Length_;
  return file3_;
}

// Reads the device afresh and leaves the copy kept for File3 untouched.
int32_t TIndicatorS73_USB::GetFlashConstant(std::span<uint8_t> destination) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = ReadFileRecord(3, 0, answer, length);
  if (rc == RET_CODE_OK) {
    // As many bytes as came, never more than the destination holds.
    const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), destination.size());
    std::copy_n(answer.begin(), n, destination.begin());
  }
  return rc;
}

// The amount copied depends on the destination, not on the received length: room for 40 takes 40
// bytes, room for 200 takes 100. On failure the destination is not written.
int32_t TIndicatorS73_USB::GetFactorySetting(std::span<uint8_t> destination) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = ReadFileRecord(4, 0, answer, length);
  if (rc == RET_CODE_OK) {
    std::copy_n(answer.begin(), std::min(kFactorySettingSize, destination.size()), destination.begin());
  }
  return rc;
}

// ---- Factories --------------------------------------------------------------------------------------

std::unique_ptr<TDecoderD38> CreateD38Decoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                              TUSB_Manager* manager) {
  // Objects should be made through these factories, since calling a constructor directly performs
  // only the first of the two construction phases.
  return MakeDecoder<TDecoderD38>(nKan, debugFlag, params, manager);
}

std::unique_ptr<TDecoderD38V2> CreateD38V2Decoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                                  TUSB_Manager* manager) {
  return MakeDecoder<TDecoderD38V2>(nKan, debugFlag, params, manager);
}

std::unique_ptr<TIndicatorS73_USB> CreateIndicatorS73USB(uint32_t nKan, uint8_t debugFlag,
                                                         DecoderParams* params, TUSB_Manager* manager) {
  return MakeDecoder<TIndicatorS73_USB>(nKan, debugFlag, params, manager);
}
