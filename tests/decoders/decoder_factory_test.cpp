// The per-type construction shared by the measuring program and the decoder library: the families
// in the tree give their class, every other code gives nothing.
#include <gtest/gtest.h>

#include <memory>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/q7/decoder_d31.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/simulator/decoder_simulator.h"
#include "devicesim/usb_sim_backend.h"

namespace {

TEST(DecoderFactory, BuiltFamiliesGiveTheirClassEveryOtherCodeNothing) {
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  TUSB_Manager manager(0, &backend);
  DecoderConstructionArgs args;
  args.UsbManager = &manager;
  for (int32_t type = -1; type <= kDecoderTypeCount + 2; ++type) {
    SCOPED_TRACE(type);
    DecoderParams params;
    params.DecoderType = static_cast<uint8_t>(type);
    params.AveragingFactor = 1;
    std::unique_ptr<TDecoder> d = CreateDecoderOfType(type, 3, 0, &params, args);
    switch (type) {
      case kTypeSimulatorD34:
        ASSERT_NE(dynamic_cast<TDecoderSIMULATOR*>(d.get()), nullptr);
        break;
      case kTypeSimulatorD38:
        ASSERT_NE(dynamic_cast<TDecoderSIMULATOR6*>(d.get()), nullptr);
        break;
      case kTypeD31Rs232:
        ASSERT_NE(dynamic_cast<TDecoderD31*>(d.get()), nullptr);
        break;
      case kTypeD34Usb:
        ASSERT_NE(dynamic_cast<TDecoderD34*>(d.get()), nullptr);
        break;
      default:
        EXPECT_EQ(d, nullptr);
        continue;
    }
    EXPECT_EQ(d->NKan, 3u);
    EXPECT_EQ(d->Params, &params);
    EXPECT_TRUE(d->Initialized());
    d->Close();
  }
}

TEST(DecoderFactory, NullParamsGiveNothing) {
  EXPECT_EQ(CreateDecoderOfType(kTypeSimulatorD34, 1, 0, nullptr, {}), nullptr);
}

}  // namespace
