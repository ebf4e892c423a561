// The library's work behind the twelve C functions, in C++ terms and without the decoder model's
// headers (whose DecoderDataRecord and ComPortSettings the C header mirrors under the same names),
// so that ostrel_exports.cpp can include both this and ostrel.h. ostrel_core.cpp does the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ret_codes.h"

namespace ostrel {

using Handler = int32_t (*)(uint32_t event, void* record, uintptr_t userData);

inline constexpr uint32_t kEventData = 100;
inline constexpr uint32_t kEventMessage = 103;
// Unknown or null handle, null pointer, or a call not allowed from inside a callback.
inline constexpr int32_t kRefused = RET_CODE_REFUSED;
// Internal failure (an exception stopped at the boundary).
inline constexpr int32_t kFailed = RET_CODE_NO_MEMORY;
inline constexpr size_t kMaxRead = 512;
inline constexpr size_t kServiceInfoBytes = 60;
inline constexpr size_t kIdTextBytes = 7;
inline constexpr size_t kMessageRecordSize = 16;

// The client's DecoderCreateParams, field by field.
struct CreateRequest {
  uint32_t FilterIndex = 0;
  float Popravka[6] = {};
  uint32_t SpeedMeasurementPeriod = 0;
  uint16_t AveragingFactor = 0;
  uint8_t VneshnDatchSkor = 0;
  bool HasPortSettings = false;
  uint32_t PortSpeed = 0;
  uint8_t PortDataBits = 0;
  uint8_t PortParity = 0;
  uint8_t PortStopBits = 0;
  const char* ServerAddress = nullptr;
  uint32_t ServerBasePortNumber = 0;
  uint8_t ServerChannelNumber = 0;
  uint8_t ComPortNumber = 0;
  uint8_t ModbusDeviceAddress = 0;
  uint8_t EthernetProtocolType = 0;
};

// True for the codes the library creates: 0..11 and 15..18.
bool TypeAccepted(int32_t type);

// Null request: null. Otherwise the handle (the decoder's address) or null; see ostrel.h.
void* Create(uint32_t channel, uint8_t type, Handler callback, uintptr_t userData,
             const CreateRequest* request);
int32_t Open(void* handle, uint8_t startFlag);
int32_t Close(void* handle);
int32_t SetCurrentTime(void* handle, double seconds);
int32_t GetCurrentTime(void* handle, double* seconds);
int32_t SetParametrs(void* handle, uint32_t averagingFactor, uint32_t speedMeasurementPeriod,
                     const float* corrections);
int32_t ReadTransducerParametrs(void* handle, uint8_t* info, char* idText);

enum class ReadKind { Message, Base, Speed, Temperature, Complex };
int32_t Read(void* handle, ReadKind kind, uint8_t* buffer, int32_t* length);

}  // namespace ostrel
