// The measuring program's configuration records: one GlobalSettings and eight ChannelConfig
// records (one per channel, each with eight SensorConfig entries), living as long as the process.
//
// ChannelConfig is also a file format: its first 1,843 bytes are the archive file
// "AdapterParametrs" of a recorded channel and the review program reads 1,845 bytes back. The
// structs here are ordinary C++ records; the byte image is made and read field by field,
// little-endian, by SerializeChannelConfig / ParseChannelConfig (offsets in docs/channels.md).
// 8-bit texts are kept in their fields as Windows-1251 bytes, zero-terminated, so a record read
// and written again keeps every byte; the Text/SetText helpers convert to and from UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "channels/recording/host.h"
#include "decoders/decoder.h"
#include "decoders/decoder_params.h"
#include "decoders/service_info.h"

// ---- Global settings (in memory only) ------------------------------------------------------------

struct GlobalSettings {
  static constexpr size_t kArxDirSize = 256;

  double AxisMax = 0;               // time axis of the live charts, s (set from the stored integer)
  int32_t KolKan = 1;               // configured channels 1..8
  int32_t IntervObnov = 300;        // refresh period of the channel windows, ms
  int32_t AxisMaxInt = 60;          // AxisMax as stored
  int32_t KUZ = 1;                  // level-0 averaging factor handed to the recorder
  int32_t IntervZapisi = 0;         // automatic recording pause after this many seconds; 0 none
  uint8_t ModbusComPortNumber = 1;  // COM port of the shared RS-485 line
  uint8_t ModbusComPortSpeedIndex = 0;
  uint8_t ModbusComPortParity = 0;
  uint8_t ModbusComPortStopBits = 0;  // a stored 1 becomes 2 (StopBitsCode)
  uint32_t ModbusBaudRate = 9600;     // baud of the shared RS-485 line
  uint32_t MainServerPortNumber = 0;  // base TCP port when this instance serves channels
  char ARXDIR[kArxDirSize] = {};      // archive root folder (Windows-1251, zero-terminated)
  uint8_t EstZvuk = 0;                // sound the alarm when a component leaves its limits
  uint8_t AutoStartMeasuring = 0;
  uint8_t EstDebug = 0;      // debug-log switch as stored
  uint8_t EstAutoScale = 1;  // value axes of the live charts scale automatically
  uint8_t TochnostRas = 0;   // one more decimal in the value panels
  uint8_t NeedSynchro = 0;   // run the synchronisation pulse thread
};

// Stop bits are stored as the index of the lists "1", "2" (0 one, 1 two) and held as the system's
// code (0 one, 2 two), which the serial links take. An index or code of another value passes as it
// is (a list then shows no selection).
inline uint8_t StopBitsCode(uint32_t index) {
  return index == 1 ? 2 : static_cast<uint8_t>(index);
}
inline uint8_t StopBitsIndex(uint8_t code) {
  return code == 2 ? 1 : code;
}

// ---- Sensor (component) configuration: 157 bytes ---------------------------------------------------

inline constexpr size_t kSensorConfigSize = 157;
inline constexpr int kSensorCount = 8;

struct SensorConfig {
  static constexpr size_t kNameHalf = 40;  // SensorName holds two texts of 40 bytes
  static constexpr size_t kNameSize = 80;
  static constexpr size_t kUnitSize = 20;

  uint8_t InUse = 1;                     // 0: 1 while the component is present
  uint8_t Reserved1 = 0;                 // 1
  uint8_t Reserved2 = 1;                 // 2
  int8_t FrameState = 0;                 // 3: display state of the component's frame
  int32_t GraphColor = 0;                // 4: 0x00BBGGRR
  std::array<uint8_t, 4> Reserved8{};    // 8
  char SensorName[kNameSize] = {};       // 12: short name (0..39), quantity name (40..79)
  char SensorUnit[kUnitSize] = {};       // 92
  float UpperLimit = 4096.0f;            // 112
  float LowerLimit = -4096.0f;           // 116
  float MaxY = 0;                        // 120: top of the value axis; 0 = from the limit
  float MinY = 0;                        // 124
  std::array<uint8_t, 8> Reserved128{};  // 128
  float Correction = 0;                  // 136: zero correction
  float RecordedMaximum = 0;             // 140
  float RecordedMinimum = 0;             // 144
  float RecordedLargestChange = 0;       // 148
  uint8_t AlarmLine = 0;                 // 152: raise the alarm port's DTR while outside limits
  int32_t Decimals = 0;                  // 153: rounding power of the values; -1 none

  // The component's defaults: name "Sensor<n>", unit "mkV/V", limits +/-4096, colour of the
  // component's default colour; index 0..7.
  static SensorConfig Default(int index);

  std::string ShortName() const;     // first text of SensorName
  std::string QuantityName() const;  // second text of SensorName
  std::string Unit() const;
  // Each text is cut to 39 bytes of Windows-1251 and terminated within its half.
  void SetNames(std::string_view shortName, std::string_view quantityName);
  void SetUnit(std::string_view unit);
};

using SensorConfigImage = std::array<uint8_t, kSensorConfigSize>;
SensorConfigImage SerializeSensorConfig(const SensorConfig& s);
void SerializeSensorConfig(const SensorConfig& s, std::span<uint8_t, kSensorConfigSize> out);
// False (out untouched) unless the image is exactly 157 bytes.
bool ParseSensorConfig(std::span<const uint8_t> image, SensorConfig& out);

// ---- Channel configuration: 1,845 bytes --------------------------------------------------------------

inline constexpr size_t kChannelConfigSize = 1845;
inline constexpr size_t kAdapterParametrsSize = 1843;  // the archive file: up to RollerDiameter
inline constexpr size_t kSensorsOffset = 402;

struct ChannelConfig {
  static constexpr size_t kTransducerIdSize = 7;
  static constexpr size_t kDatchikIdSize = 76;
  // DatchikID holds the identifier text in its first 16 bytes and, from byte 16 (record offset
  // 24), the copy of the transducer's service information written by the decoding.
  static constexpr size_t kIdTextSize = 16;
  static constexpr size_t kServiceInfoCopyOffset = 16;
  static constexpr size_t kServerAddressSize = 128;
  static constexpr size_t kSubnetMaskSize = 28;
  static constexpr size_t kAdapterNameSize = 90;
  static constexpr size_t kMacAddressSize = 10;
  static constexpr size_t kTransducerTextSize = 50;

  ChannelConfig();
  ~ChannelConfig();
  // The record owns the channel's decoder between the factory and the window: move-only.
  ChannelConfig(ChannelConfig&&) noexcept;
  ChannelConfig& operator=(ChannelConfig&&) noexcept;

  uint8_t DecoderType = 10;                               // 0
  std::array<uint8_t, kTransducerIdSize> TransducerID{};  // 1
  char DatchikID[kDatchikIdSize] = {};                    // 8
  uint8_t ComPortNumber = 1;                              // 84
  uint8_t MODBUS_DeviceAddress = 0;                       // 85
  uint8_t ComPortParity = 0;                              // 86
  uint8_t ComPortStopBits = 0;                            // 87
  uint32_t ComPortSpeed = 115200;                         // 88: channel baud rate
  char ServerAddress[kServerAddressSize] = {};            // 92
  char SubnetMask[kSubnetMaskSize] = {};                  // 220
  char AdapterName[kAdapterNameSize] = {};                // 248
  char MacAddress[kMacAddressSize] = {};                  // 338
  uint32_t ServerBasePortNumber = 4000;                   // 348
  uint8_t ServerChannelNumber = 1;                        // 352
  uint8_t ServerMode = 0;                                 // 353
  uint32_t MessageID = 0;                                 // 354
  uint32_t SpeedMeasurementPeriod = 10;                   // 358, ms
  uint8_t VneshnDatchSkor = 0;                            // 362
  uint32_t AcceptanceFilter = 0;                          // 363
  uint32_t CANBaudRate = 0;                               // 367
  // 371: the decoder made by the factory; the window takes it over. Written as four zero bytes.
  std::unique_ptr<TDecoder> DecoderObject;
  std::array<uint8_t, 4> Reserved375{};                      // 375
  int16_t AveragingFactorModbus = 100;                       // 379
  int16_t AveragingFactorUsb_D24 = 1;                        // 381
  int16_t AveragingFactor_Simulator = 1;                     // 383
  int16_t AveragingFactorEthernet = 1;                       // 385
  int16_t AveragingFactorCom_D21 = 1;                        // 387
  int16_t AveragingFactorUsb_D38 = 1;                        // 389
  std::array<uint8_t, 4> Reserved391{1, 0, 0, 0};            // 391..394
  uint8_t DecoderOff = 1;                                    // 395
  uint8_t DatchikOff = 1;                                    // 396
  uint8_t NoNetworkAccess = 0;                               // 397
  uint32_t ComponentCount = 6;                               // 398
  std::array<SensorConfig, kSensorCount> Sensors;            // 402 + 157 x index
  uint32_t FilterIndex = 0;                                  // 1658
  float SamplePeriod = 0.0002f;                              // 1662, s
  int32_t Left = 0;                                          // 1666
  int32_t Top = 0;                                           // 1670
  int32_t Width = 0;                                         // 1674
  int32_t Height = 0;                                        // 1678
  int32_t WindowState = 0;                                   // 1682: 0 normal, 1 minimised, 2 maximised
  std::array<uint8_t, 3> LegendSS{2, 2, 2};                  // 1686
  std::array<uint8_t, 8> LegendMS{2, 2, 2, 2, 2, 2, 2, 2};   // 1689
  uint8_t BigValuePanels = 0;                                // 1697
  uint8_t LeftValuePanels = 0;                               // 1698
  uint8_t GridPanel = 0;                                     // 1699: value table instead of panels
  uint8_t ExtraQuantity = 0;                                 // 1700
  char TransducerType[kTransducerTextSize] = {};             // 1701
  char TransducerName[kTransducerTextSize] = {};             // 1751
  int32_t PowerPrefixIndex = 0;                              // 1801: unit prefix of the power quantity
  uint8_t Inversion = 0;                                     // 1805
  uint8_t D14_Old = 0;                                       // 1806
  uint8_t ToolPositionVisible = 0;                           // 1807
  uint8_t Reserved1808 = 0;                                  // 1808
  std::array<float, 6> MultiplierFactors{1, 1, 1, 1, 1, 1};  // 1809
  uint8_t EthernetProtocolType = 0;                          // 1833
  uint8_t VComProtocolType = 0;                              // 1834
  uint32_t MinimumSpeed = 0;                                 // 1835
  int16_t DecoderTypeDetail = 0;  // 1839: detailed decoder type read from the decoder
  uint8_t FixingExtremums = 0;    // 1841
  uint8_t Fenwey = 0;             // 1842
  int16_t RollerDiameter = 0;     // 1843
  // Memory only, not part of the image: the configurator's panel of this channel is collapsed.
  uint8_t Collapsed = 0;

  // UTF-8 views and bounded setters of the text fields (cut at the field width, terminated).
  std::string IdText() const;  // the identifier text (first 16 bytes of DatchikID)
  void SetIdText(std::string_view text);
  std::span<uint8_t> ServiceInfoCopy();  // DatchikID bytes 16..75
  std::string ServerAddressText() const;
  void SetServerAddress(std::string_view text);
  void SetSubnetMask(std::string_view text);
  void SetAdapterName(std::string_view text);
  void SetMacAddress(std::string_view text);
  std::string TransducerTypeText() const;
  void SetTransducerType(std::string_view text);
  std::string TransducerNameText() const;
  void SetTransducerName(std::string_view text);
};

using ChannelConfigImage = std::array<uint8_t, kChannelConfigSize>;
// The byte image; the decoder slot is written as four zero bytes.
ChannelConfigImage SerializeChannelConfig(const ChannelConfig& c);
// Reads an image of 1,843 to 1,845 bytes (the archive file or the whole record); bytes beyond a
// shorter image read as zero, so a 1,843-byte file gives RollerDiameter = 0. Any other length:
// false and out untouched. The decoder slot of out is left as it is.
bool ParseChannelConfig(std::span<const uint8_t> image, ChannelConfig& out);

// ---- Process-wide records --------------------------------------------------------------------------

GlobalSettings& GlobalSettingsRecord();
// Channel n is entry n - 1.
std::array<ChannelConfig, kMaxChannels>& ChannelConfigTable();
// Construction records of the channels' decoders, filled by the decoder factory; channel n is
// entry n - 1.
std::array<DecoderParams, kMaxChannels>& DecoderParamsTable();
