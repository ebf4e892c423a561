// The library's twelve C functions and its client record as the tree's own C++ code calls them in
// process (the tests and the benchmarks, linked with ostrel_static). ostrel.h mirrors records of
// the decoder model under the same names (DecoderDataRecord, ComPortSettings), so it is not
// included next to the model's headers: handles are void* here and the client record is
// ClientCreateParams, laid out as the C header's DecoderCreateParams.
#pragma once

#include <cstdint>

#include "ostrel/ostrel_core.h"

namespace ostrel {

// DecoderCreateParams of ostrel.h, field by field (64 bytes).
struct ClientCreateParams {
  uint32_t FilterIndex = 0;
  float Popravka[6] = {};
  uint32_t SpeedMeasurementPeriod = 500;
  uint16_t AveragingFactor = 1;
  uint8_t VneshnDatchSkor = 0;
  uint8_t Reserved[5] = {};
  const void* PortSettings = nullptr;
  const char* ServerAddress = nullptr;
  uint32_t ServerBasePortNumber = 0;
  uint8_t ServerChannelNumber = 0;
  uint8_t ComPortNumber = 0;
  uint8_t MODBUS_DeviceAddress = 0;
  uint8_t EthernetProtocolType = 0;
};
static_assert(sizeof(ClientCreateParams) == 64);

}  // namespace ostrel

extern "C" {
void* _DecoderCreate(uint32_t, uint8_t, ostrel::Handler, uintptr_t, const void*);
int32_t _DecoderOpen(void*, uint8_t);
int32_t _DecoderClose(void*);
int32_t _DecoderSetCurrentTime(void*, double);
int32_t _DecoderGetCurrentTime(void*, double*);
int32_t _DecoderSetParametrs(void*, uint32_t, uint32_t, const float*);
int32_t _DecoderReadTranducerParametrs(void*, uint8_t*, char*);
int32_t _DecoderGetMessage(void*, uint8_t*, int32_t*);
int32_t _DecoderReadBase(void*, uint8_t*, int32_t*);
int32_t _DecoderReadSpeed(void*, uint8_t*, int32_t*);
int32_t _DecoderReadTemperature(void*, uint8_t*, int32_t*);
int32_t _DecoderReadComplex(void*, uint8_t*, int32_t*);
}
