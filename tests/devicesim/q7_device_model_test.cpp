// The stream of the current-generation register model on a clock the test moves: block layouts of
// one and six components in int16 and float mode, the clock stamp of each block across the wrap of
// the 32-bit count, and the next-block time a simulator on its own clock steps to.
#include "devicesim/q7_device_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/q7/q7_requests.h"
#include "foundation/byte_image.h"

namespace {

using devicesim::Q7DeviceModel;

TEST(Q7DeviceModelStream, BlocksOfOneAndSixComponentsStampedByTheWrappingClock) {
  struct Case {
    const char* what;
    bool six;
    bool floatMode;
    uint32_t perBlock;  // samples a block carries
    size_t head, sampleSize, recordAt;
  };
  const Case cases[] = {
      {"one component, int16", false, false, 27, kData1Head, 2, 4},
      {"one component, float", false, true, 13, kData1Head, 4, 4},
      {"six components, int16", true, false, 27, kData6Head, 12, 6},
      {"six components, float", true, true, 13, kData6Head, 24, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int64_t> now{5'000'000'000};
    Q7DeviceModel::Config config;
    config.sixComponents = c.six;
    config.samplesPerBlock = 27;
    config.statusWord = c.floatMode ? q7::kStatusFloatMode : 0;
    config.nowNs = [&] { return now.load(); };
    Q7DeviceModel model(config);
    // The clock 100 ticks before the wrap, then measuring and streaming on.
    const uint32_t set = 0xFFFF'FFFFu - 99;
    ASSERT_EQ(model
                  .HandlePdu(q7::PresetMultipleRegistersPdu(3, static_cast<uint16_t>(set),
                                                            static_cast<uint16_t>(set >> 16), false)
                                 .view())
                  .size(),
              5u);
    model.HandlePdu(q7::ForceSingleCoilPdu(q7::kCoilMeasuring, true, false).view());
    model.HandlePdu(q7::ForceSingleCoilPdu(q7::kCoilStreaming, true, false).view());
    ASSERT_TRUE(model.Streaming());
    EXPECT_TRUE(model.ProduceStream().empty());

    for (uint32_t b = 0; b < 4; ++b) {
      const int64_t due = model.NextBlockDueNs();
      // One block every perBlock x 0.0002 s.
      EXPECT_EQ(due, 5'000'000'000 + static_cast<int64_t>((b + 1) * c.perBlock) * 200'000) << b;
      now = due - 1;
      EXPECT_TRUE(model.ProduceStream().empty()) << b;
      now = due;
      const auto messages = model.ProduceStream();
      ASSERT_EQ(messages.size(), 1u) << b;
      const std::vector<uint8_t>& m = messages[0];
      ASSERT_EQ(m[0], kStreamDataBlock);
      const std::span<const uint8_t> block(m.data() + kStreamMessageHead, m.size() - kStreamMessageHead);
      ASSERT_EQ(byte_image::GetLe<uint16_t>(m, 1), block.size());
      ASSERT_EQ(block.size(), c.head + c.perBlock * c.sampleSize) << b;
      // 12.5 ticks a sample from the setting, in whole ticks, modulo 2^32.
      const uint32_t ticks = set + static_cast<uint32_t>(b * c.perBlock * 25 / 2);
      EXPECT_EQ(byte_image::GetLe<uint32_t>(block, 0), ticks) << b;
      EXPECT_EQ(block[c.recordAt], b);
      EXPECT_EQ(block[c.recordAt + 1], c.perBlock);
      const uint64_t k0 = static_cast<uint64_t>(b) * c.perBlock;
      for (uint32_t i = 0; i < c.perBlock; i += c.perBlock - 1) {
        for (int comp = 0; comp < (c.six ? 6 : 1); ++comp) {
          const size_t at = c.head + i * c.sampleSize + static_cast<size_t>(comp) * (c.floatMode ? 4 : 2);
          const float got = c.floatMode ? byte_image::GetFloat(block, at)
                                        : static_cast<float>(byte_image::GetLe<int16_t>(block, at));
          EXPECT_EQ(got, static_cast<float>(model.Sample(k0 + i, comp))) << b << " " << i << " " << comp;
        }
      }
    }
    // The second block already lies past the wrap.
    EXPECT_LT(set + static_cast<uint32_t>(c.perBlock * 25 / 2), set);
  }
}

}  // namespace
