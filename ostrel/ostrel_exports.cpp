// The twelve exported functions: each stops every exception at the boundary and hands over to
// ostrel_core.cpp. Nothing else of the library is visible outside it (ostrel.map).
#include <new>

#include "ostrel/ostrel.h"
#include "ostrel/ostrel_core.h"

// These asserts tie the macros of the C header to the constants of ostrel_core.h, which are
// written down separately; a change on one side alone stops the build instead of giving clients
// different codes or buffer sizes.
static_assert(OSTREL_REFUSED == ostrel::kRefused);
static_assert(OSTREL_FAILED == ostrel::kFailed);
static_assert(OSTREL_EVENT_DATA == ostrel::kEventData && OSTREL_EVENT_MESSAGE == ostrel::kEventMessage);
static_assert(OSTREL_MAX_ANSWER_SIZE == ostrel::kMaxRead);
static_assert(OSTREL_SERVICE_INFO_SIZE == ostrel::kServiceInfoBytes &&
              OSTREL_ID_TEXT_SIZE == ostrel::kIdTextBytes);
static_assert(sizeof(HandlerMessageRecord) == ostrel::kMessageRecordSize);

namespace {

// The result of f passes through unchanged. The catch takes whatever f throws, because an
// exception must not unwind into a C caller, and turns it into a code the client can test.
template <typename F>
int32_t Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return ostrel::kFailed;
  }
}

// The five read exports come through here and differ only in the ReadKind they pass on; buffer and
// length reach ostrel::Read as they came.
int32_t ReadGuarded(DecoderHandle d, ostrel::ReadKind kind, uint8_t* buffer, int32_t* length) {
  return Guarded([&] { return ostrel::Read(d, kind, buffer, length); });
}

}  // namespace

extern "C" {

// Guarded cannot serve here, as it returns a code and this returns a handle: an exception becomes
// a null handle, the same answer as a refused creation.
DecoderHandle _DecoderCreate(uint32_t channel, uint8_t type, DecoderHandler callback, uintptr_t userData,
                             const DecoderCreateParams* params) {
  try {
    // A null params goes on as a null request, not as a request full of defaults, so that Create
    // answers null.
    if (params == nullptr)
      return static_cast<DecoderHandle>(ostrel::Create(channel, type, callback, userData, nullptr));
    ostrel::CreateRequest r;
    r.FilterIndex = params->FilterIndex;
    for (int i = 0; i < 6; ++i) r.Popravka[i] = params->Popravka[i];
    r.SpeedMeasurementPeriod = params->SpeedMeasurementPeriod;
    r.AveragingFactor = params->AveragingFactor;
    r.VneshnDatchSkor = params->VneshnDatchSkor;
    // PortSettings is optional. HasPortSettings tells an absent record from one whose fields are
    // all zero, which the copied numbers alone could not.
    if (params->PortSettings != nullptr) {
      r.HasPortSettings = true;
      r.PortSpeed = params->PortSettings->Speed;
      r.PortDataBits = params->PortSettings->DataBits;
      r.PortParity = params->PortSettings->Parity;
      r.PortStopBits = params->PortSettings->StopBits;
    }
    // Only the pointer is copied, so the client's text must stay valid while Create runs.
    r.ServerAddress = params->ServerAddress;
    r.ServerBasePortNumber = params->ServerBasePortNumber;
    r.ServerChannelNumber = params->ServerChannelNumber;
    r.ComPortNumber = params->ComPortNumber;
    r.ModbusDeviceAddress = params->MODBUS_DeviceAddress;
    r.EthernetProtocolType = params->EthernetProtocolType;
    return static_cast<DecoderHandle>(ostrel::Create(channel, type, callback, userData, &r));
  } catch (...) {
    return nullptr;
  }
}

int32_t _DecoderOpen(DecoderHandle d, uint8_t startFlag) {
  return Guarded([&] { return ostrel::Open(d, startFlag); });
}

int32_t _DecoderClose(DecoderHandle d) {
  return Guarded([&] { return ostrel::Close(d); });
}

int32_t _DecoderSetCurrentTime(DecoderHandle d, double seconds) {
  return Guarded([&] { return ostrel::SetCurrentTime(d, seconds); });
}

int32_t _DecoderGetCurrentTime(DecoderHandle d, double* seconds) {
  return Guarded([&] { return ostrel::GetCurrentTime(d, seconds); });
}

int32_t _DecoderSetParametrs(DecoderHandle d, uint32_t averagingFactor, uint32_t speedMeasurementPeriod,
                             const float* corrections) {
  return Guarded(
      [&] { return ostrel::SetParametrs(d, averagingFactor, speedMeasurementPeriod, corrections); });
}

// ostrel_in_process.h declares this same symbol, spelling included, and its callers link by it, so
// both have to change together.
int32_t _DecoderReadTranducerParametrs(DecoderHandle d, uint8_t* info, char* idText) {
  return Guarded([&] { return ostrel::ReadTransducerParametrs(d, info, idText); });
}

int32_t _DecoderGetMessage(DecoderHandle d, uint8_t* buffer, int32_t* length) {
  return ReadGuarded(d, ostrel::ReadKind::Message, buffer, length);
}

int32_t _DecoderReadBase(DecoderHandle d, uint8_t* buffer, int32_t* length) {
  return ReadGuarded(d, ostrel::ReadKind::Base, buffer, length);
}

int32_t _DecoderReadSpeed(DecoderHandle d, uint8_t* buffer, int32_t* length) {
  return ReadGuarded(d, ostrel::ReadKind::Speed, buffer, length);
}

int32_t _DecoderReadTemperature(DecoderHandle d, uint8_t* buffer, int32_t* length) {
  return ReadGuarded(d, ostrel::ReadKind::Temperature, buffer, length);
}

int32_t _DecoderReadComplex(DecoderHandle d, uint8_t* buffer, int32_t* length) {
  return ReadGuarded(d, ostrel::ReadKind::Complex, buffer, length);
}

}  // extern "C"
