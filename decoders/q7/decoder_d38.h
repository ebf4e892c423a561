// The D38 six-component USB line: TDecoderD38 (the first version), TDecoderD38V2 (channel type 13)
// and the six-component USB indicator TIndicatorS73_USB (type 20). They are TDecoderD34 with a
// six-component data path: one subscription to vendor 04D8 product 0053 (no HID variant), the
// high-speed bulk link, the device name "Decoder D38" ("Indicator S73" for the indicator), sample
// periods of AveragingFactor x 0.0004 s, the six-component register map and TComp6_DataProcessing,
// and the device adds the channel's corrections. Their reading thread is TPotokReadD38 (the D34
// thread).
//
// The two versions differ by the service-information layout: the first keeps 32 meaningful bytes
// with the temperature code at byte 25, the second 45 with it at byte 37.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "decoders/q7/decoder_d34.h"
#include "decoders/service_info.h"

class TPotokReadD38 : public TPotokReadD34 {
 public:
  TPotokReadD38(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TDecoderD38 : public TDecoderD34 {
 public:
  static constexpr const char* kDeviceNameD38 = "Decoder D38";

  // manager: null for the process-wide one.
  TDecoderD38(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);

  // A cached copy gives the layout's meaningful bytes (32 here), the rest of info untouched.
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  // GET_ID and the six moment exponents.
  int32_t PrepareForRead(uint8_t mode) override;
  // File 5, record 0, the answer as it came: the 36 float32 values of the 6 x 6 table from byte 4.
  int32_t ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize> answer) override;
  int32_t SetBitComputerConnection() override;
  int32_t ResetBitComputerConnection() override;
  void InitRegisterAddresses() override;
  void CreateDataProcessing() override;
  void CreatePotokRead() override;
  int32_t USB_ManagerSubscription(uint8_t flag) override;
  std::shared_ptr<TUSB_Exchange> CreateUSBExchange(const _AvailableDevice& device) override;

 protected:
  virtual ServiceInfoLayout Layout() const { return ServiceInfoLayout::MultiV1; }
  virtual const char* ClassName() const { return "TDecoderD38"; }
};

class TDecoderD38V2 : public TDecoderD38 {
 public:
  TDecoderD38V2(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

 protected:
  ServiceInfoLayout Layout() const override { return ServiceInfoLayout::MultiV2; }
  const char* ClassName() const override { return "TDecoderD38V2"; }
};

class TIndicatorS73_USB : public TDecoderD38V2 {
 public:
  static constexpr const char* kIndicatorDeviceName = "Indicator S73";
  static constexpr size_t kFactorySettingSize = 100;

  TIndicatorS73_USB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);

  // Coil 4 on or off.
  int32_t SetDataConversionBit(uint8_t on) override;
  // File 3, record 0 (the parameters kept in the device's non-volatile memory) into File3().
  int32_t ReadFile3() override;
  // File 3, record 0: the answer, at most destination's size.
  int32_t GetFlashConstant(std::span<uint8_t> destination) override;
  // File 4, record 0: 100 bytes, at most destination's size.
  int32_t GetFactorySetting(std::span<uint8_t> destination) override;

  // The answer of the last ReadFile3 and its length.
  std::array<uint8_t, kMaxAnswerSize> File3(int32_t& length) const;

 protected:
  const char* ClassName() const override { return "TIndicatorS73_USB"; }

 private:
  mutable std::mutex file3Lock_;
  std::array<uint8_t, kMaxAnswerSize> file3_{};
  int32_t file3Length_ = 0;
};

// Build the line's classes (both construction phases).
std::unique_ptr<TDecoderD38> CreateD38Decoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                              TUSB_Manager* manager = nullptr);
std::unique_ptr<TDecoderD38V2> CreateD38V2Decoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                                  TUSB_Manager* manager = nullptr);
std::unique_ptr<TIndicatorS73_USB> CreateIndicatorS73USB(uint32_t nKan, uint8_t debugFlag,
                                                         DecoderParams* params,
                                                         TUSB_Manager* manager = nullptr);
