#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/potok_read_base.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "ostrel/listener_to_handler.h"

namespace ostrel {

namespace {

// The library's decoders always log.
constexpr uint8_t kLogFlag = 1;

// The adapter whose callback the calling thread is in (innermost), or null.
thread_local const TListenerToHandler* callbackAdapter = nullptr;

// Live handles. Allocated once and never freed: handles stay valid until the process ends, also
// while static objects are destroyed at exit.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<const void*, HandleEntry*> entries;
};
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

bool SerialType(int32_t type) {
  switch (type) {
    case kTypeD15Modbus:
    case kTypeD27Rs485:
    case kTypeD21Rs232:
    case kTypeD31Rs232:
    case kTypeD35Rs485:
    case kTypeIndicatorD31Rs232:
    case kTypeIndicatorD31Rs485:
      return true;
    default:
      return false;
  }
}

bool NetworkType(int32_t type) {
  return type == kTypeRemote || type == kTypeD28Ethernet || type == kTypeIndicatorD31Ethernet;
}

// An entry that may be used from the calling thread for anything but a close: known, and not
// called from inside a callback (a callback holds its decoder's listener lock; a decoder operation
// from there could wait for that decoder's own threads).
HandleEntry* Usable(void* handle) {
  if (TListenerToHandler::InAnyCallbackOnThisThread()) return nullptr;
  return FindHandle(handle);
}

// Completes a close that was asked for from inside a callback: the decoder's Close joins the
// reading thread that ended itself and releases the device and the link. Under Lifecycle.
void CompletePendingClose(HandleEntry& entry) {
  if (entry.ClosePending.exchange(false)) entry.Decoder->Close();
}

}  // namespace

// ---- TListenerToHandler ----------------------------------------------------------------------------

TListenerToHandler::TListenerToHandler(TDecoder* decoder, Handler callback, uintptr_t userData)
    : decoder_(decoder), callback_(callback), userData_(userData) {
  uint32_t connected = 0;
  decoder_->AddListener(this, connected);
}

TListenerToHandler::~TListenerToHandler() {
  Detach();
}

void TListenerToHandler::Call(uint32_t event, void* record) {
  if (callback_ == nullptr || !active_.load()) return;
  const TListenerToHandler* outer = callbackAdapter;
  callbackAdapter = this;
  callback_(event, record, userData_);
  callbackAdapter = outer;
}

void TListenerToHandler::ReceiveData(DecoderDataRecord* record) {
  Call(kEventData, record);
}

void TListenerToHandler::ReceiveSpeed(double, float, float) {}

void TListenerToHandler::ReceiveTemperature(float) {}

void TListenerToHandler::ReceiveMessage(double time, int32_t code, uint8_t) {
  // Every byte of the record is written: nothing of this stack reaches the client.
  alignas(8) unsigned char record[kMessageRecordSize] = {};
  std::memcpy(record, &time, sizeof time);
  record[8] = static_cast<unsigned char>(code & 0xFF);
  Call(kEventMessage, record);
}

void TListenerToHandler::ReceiveComponents(double, std::span<const float>) {}

bool TListenerToHandler::InCallbackOnThisThread() const {
  return callbackAdapter == this;
}

bool TListenerToHandler::InAnyCallbackOnThisThread() {
  return callbackAdapter != nullptr;
}

void TListenerToHandler::Deactivate() {
  active_.store(false);
  if (InCallbackOnThisThread()) return;
  // Every callback runs under the decoder's listener lock and tests the flag there: once the lock
  // has been taken and left, a callback still running has returned and none starts.
  decoder_->ForEachListener([](IDecoderListener&) {});
}

int32_t TListenerToHandler::Detach() {
  constexpr const char* kTag = "TDecoder::RemoveListener";
  const int nKan = static_cast<int>(decoder_->NKan);
  const uint8_t flag = decoder_->DebugFlag;
  DbgPrintf(flag, kTag, "Вход NKan=%d", nKan);
  int32_t result = 0;
  if (decoder_->RemoveListener(this) != RET_CODE_OK) {
    DbgPrintf(flag, kTag, "Объект не найден NKan=%d", nKan);
    result = 1;
  } else if (decoder_->ListenerCount() != 0) {
    DbgPrintf(flag, kTag, "Список клиентов не пустой NKan=%d", nKan);
    result = 2;
  } else {
    DbgPrintf(flag, kTag, "Закрытие адаптера NKan=%d", nKan);
    decoder_->Close();
    result = 0;
  }
  DbgPrintf(flag, kTag, "Выход RetCode=%d NKan=%d", result, nKan);
  return result;
}

// ---- Handles -----------------------------------------------------------------------------------------

void* Adopt(std::unique_ptr<TDecoder> decoder, std::unique_ptr<DecoderParams> params, Handler callback,
            uintptr_t userData) {
  if (!decoder) return nullptr;
  auto entry = std::make_unique<HandleEntry>();
  entry->Params = std::move(params);
  entry->Adapter.reset(new (std::nothrow) TListenerToHandler(decoder.get(), callback, userData));
  if (!entry->Adapter) {
    DbgPrintf(kLogFlag, "_DecoderCreate", "Не удалось создать адаптер, обратных вызовов не будет NKan=%u",
              decoder->NKan);
  }
  entry->Decoder = std::move(decoder);
  void* const handle = entry->Decoder.get();
  HandleTable& table = Table();
  std::lock_guard lock(table.lock);
  table.entries[handle] = entry.release();
  return handle;
}

HandleEntry* FindHandle(const void* handle) {
  if (handle == nullptr) return nullptr;
  HandleTable& table = Table();
  std::lock_guard lock(table.lock);
  const auto it = table.entries.find(handle);
  return it == table.entries.end() ? nullptr : it->second;
}

// ---- The operations ----------------------------------------------------------------------------------

bool TypeAccepted(int32_t type) {
  return (type >= kTypeD14Usb && type <= kTypeD35Rs485) ||
         (type >= kTypeIndicatorD31Usb && type <= kTypeIndicatorD31Ethernet);
}

void* Create(uint32_t channel, uint8_t type, Handler callback, uintptr_t userData,
             const CreateRequest* request) {
  constexpr const char* kTag = "_DecoderCreate";
  if (request == nullptr) {
    DbgPrintf(kLogFlag, kTag, "Нет записи параметров DecoderType=%d NKan=%u", type, channel);
    return nullptr;
  }
  if (TListenerToHandler::InAnyCallbackOnThisThread()) {
    DbgPrintf(kLogFlag, kTag, "Вызов из обратного вызова DecoderType=%d NKan=%u", type, channel);
    return nullptr;
  }
  if (!TypeAccepted(type)) {
    DbgPrintf(kLogFlag, kTag, "Тип декодера не поддерживается DecoderType=%d NKan=%u", type, channel);
    return nullptr;
  }
  if (SerialType(type) && !request->HasPortSettings) {
    DbgPrintf(kLogFlag, kTag, "Нет параметров порта PortSettings DecoderType=%d NKan=%u", type, channel);
    return nullptr;
  }
  std::string serverAddress;
  if (NetworkType(type)) {
    if (request->ServerAddress == nullptr) {
      DbgPrintf(kLogFlag, kTag, "Нет адреса сервера ServerAddress DecoderType=%d NKan=%u", type, channel);
      return nullptr;
    }
    const size_t limit =
        type == kTypeIndicatorD31Ethernet ? kMaxIndicatorEthServerAddressLength : kMaxServerAddressLength;
    const size_t length = strnlen(request->ServerAddress, limit + 1);
    if (length > limit) {
      DbgPrintf(kLogFlag, kTag, "Адрес сервера длиннее %zu символов DecoderType=%d NKan=%u", limit, type,
                channel);
      return nullptr;
    }
    serverAddress.assign(request->ServerAddress, length);
  }

  // The record the decoder keeps: zero apart from what the client's record sets; multipliers 1,
  // no serving, no inversion.
  auto params = std::make_unique<DecoderParams>();
  params->DecoderType = type;
  params->FilterIndex = request->FilterIndex;
  std::copy(std::begin(request->Popravka), std::end(request->Popravka), params->Popravka.begin());
  params->MultiplierFactors.fill(1.0f);
  params->SpeedMeasurementPeriod = request->SpeedMeasurementPeriod;
  params->AveragingFactor = request->AveragingFactor;
  params->VneshnDatchSkor = request->VneshnDatchSkor;
  params->ServerMode = 0;
  params->EthernetProtocolType = request->EthernetProtocolType;

  DecoderConstructionArgs args;
  args.ModbusDeviceAddress = request->ModbusDeviceAddress;
  args.ComPortNumber = request->ComPortNumber;
  if (request->HasPortSettings) {
    args.PortSettings.Speed = request->PortSpeed;
    args.PortSettings.DataBits = request->PortDataBits;
    args.PortSettings.Parity = request->PortParity;
    args.PortSettings.StopBits = request->PortStopBits;
  }
  args.ServerChannelNumber = request->ServerChannelNumber;
  args.ServerBasePortNumber = request->ServerBasePortNumber;
  args.ServerAddress = std::move(serverAddress);

  std::unique_ptr<TDecoder> decoder = CreateDecoderOfType(type, channel, kLogFlag, params.get(), args);
  if (!decoder) return nullptr;  // logged by the factory
  return Adopt(std::move(decoder), std::move(params), callback, userData);
}

int32_t Open(void* handle, uint8_t startFlag) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr) return kRefused;
  std::lock_guard lock(entry->Lifecycle);
  CompletePendingClose(*entry);
  if (entry->Adapter) entry->Adapter->Activate();
  return entry->Decoder->Open(0, startFlag);
}

int32_t Close(void* handle) {
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr) return kRefused;
  TListenerToHandler* adapter = entry->Adapter.get();
  if (adapter && adapter->InCallbackOnThisThread()) {
    // From inside a callback: no callback follows; the reading thread (when this is it) ends as
    // soon as the callback returns; the next Open or Close completes the close and joins it.
    adapter->Deactivate();
    entry->ClosePending = true;
    TPotokReadBASE* const current = TPotokReadBASE::Current();
    if (current != nullptr && current->Decoder() == entry->Decoder.get()) current->RequestStop();
    return RET_CODE_OK;
  }
  // Closing another handle from a callback could wait for a callback that waits for this one.
  if (TListenerToHandler::InAnyCallbackOnThisThread()) return kRefused;
  std::lock_guard lock(entry->Lifecycle);
  if (adapter) adapter->Deactivate();
  entry->ClosePending = false;
  entry->Decoder->Close();
  return RET_CODE_OK;
}

int32_t SetCurrentTime(void* handle, double seconds) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr) return kRefused;
  return entry->Decoder->SetDecoderCurrentTime(seconds);
}

int32_t GetCurrentTime(void* handle, double* seconds) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr || seconds == nullptr) return kRefused;
  double value = 0;
  const int32_t rc = entry->Decoder->GetDecoderCurrentTime(value);
  *seconds = value;
  return rc;
}

int32_t SetParametrs(void* handle, uint32_t averagingFactor, uint32_t speedMeasurementPeriod,
                     const float* corrections) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr || corrections == nullptr) return kRefused;
  float values[6];
  std::copy_n(corrections, 6, values);
  return entry->Decoder->SetDecoderParametrs(static_cast<uint16_t>(averagingFactor),
                                             static_cast<uint16_t>(speedMeasurementPeriod),
                                             std::span<const float, 6>(values));
}

int32_t ReadTransducerParametrs(void* handle, uint8_t* info, char* idText) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr || info == nullptr) return kRefused;
  ServiceInfoBytes block{};
  std::string text;
  const int32_t rc = entry->Decoder->ReadTransducerParametrs(block, idText ? &text : nullptr);
  std::copy(block.begin(), block.end(), info);
  if (idText != nullptr) {
    const size_t n = std::min(text.size(), kIdTextBytes - 1);
    std::memcpy(idText, text.data(), n);
    idText[n] = '\0';
  }
  return rc;
}

int32_t Read(void* handle, ReadKind kind, uint8_t* buffer, int32_t* length) {
  HandleEntry* entry = Usable(handle);
  if (entry == nullptr || buffer == nullptr || length == nullptr) return kRefused;
  // The operations write straight into the client's buffer, never past its documented size.
  const std::span<uint8_t> answer(buffer, kMaxRead);
  int32_t n = 0;
  int32_t rc = 0;
  TDecoder& d = *entry->Decoder;
  switch (kind) {
    case ReadKind::Message:
      rc = d.GetMessage(answer, n);
      break;
    case ReadKind::Base:
      rc = d.ReadBase(answer, n);
      break;
    case ReadKind::Speed:
      rc = d.ReadSpeed(answer, n);
      break;
    case ReadKind::Temperature:
      rc = d.ReadTemperature(answer, n);
      break;
    case ReadKind::Complex:
      rc = d.ReadComplex(answer, n);
      break;
  }
  *length = std::clamp<int32_t>(n, 0, static_cast<int32_t>(kMaxRead));
  return rc;
}

}  // namespace ostrel
