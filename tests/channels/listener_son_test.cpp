// TListenerSon on a real decoder's listener list, fed from a producer thread of its own as a
// reading thread would feed it: no sample leaves the output untouched, the means come per call
// and start again, and once the listener has left (Detach, or its dialog's close) no sample
// reaches it. Clean under ThreadSanitizer (built by hand, see docs/channels.md).
#include "channels/device/listener_son.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "tests/channels/channel_test_support.h"

namespace {

using channeltest::CallLog;
using channeltest::FakeDecoder;
using testsupport::Eventually;

// Feeds records of constant values (component c: c + 1) until stopped.
class Producer {
 public:
  explicit Producer(TDecoder& decoder) : decoder_(decoder) {
    thread_ = std::thread([this] {
      DecoderDataRecord record;
      for (int c = 0; c < 6; ++c) record.Values[c] = static_cast<float>(c + 1);
      while (!stop_) {
        decoder_.NotifyDataListeners(&record);
        ++made_;
        std::this_thread::yield();
      }
    });
  }
  ~Producer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Made() const { return made_; }

 private:
  TDecoder& decoder_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> made_{0};
  std::thread thread_;
};

class ListenerSonTest : public ::testing::Test {
 protected:
  DecoderParams params_;
  CallLog log_;
  FakeDecoder decoder_{1, &params_, &log_};
};

TEST_F(ListenerSonTest, NoSampleLeavesTheOutputUntouched) {
  TListenerSon son(6, &decoder_);
  EXPECT_EQ(decoder_.ListenerCount(), 1u);
  std::array<float, 6> out{};
  out.fill(-7.5f);
  EXPECT_EQ(son.GetAverage(out), 1);
  for (float v : out) EXPECT_EQ(v, -7.5f);
}

TEST_F(ListenerSonTest, MeansPerCallThenStartAgain) {
  TListenerSon son(2, &decoder_);
  std::thread feeder([&] {
    for (int i = 0; i < 4; ++i) {
      DecoderDataRecord r;
      r.Values[0] = static_cast<float>(i);       // 0 1 2 3: mean 1.5
      r.Values[1] = static_cast<float>(10 * i);  // mean 15
      r.Values[2] = 1000.0f;                     // beyond the component count
      decoder_.NotifyDataListeners(&r);
    }
  });
  feeder.join();
  std::array<float, 6> out{};
  ASSERT_EQ(son.GetAverage(out), 0);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], 15.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(son.GetAverage(out), 1) << "the sums start again after each call";
}

TEST_F(ListenerSonTest, ComponentCountIsKeptWithinOneToSix) {
  EXPECT_EQ(TListenerSon(0, nullptr).ComponentCount(), 1);
  EXPECT_EQ(TListenerSon(9, nullptr).ComponentCount(), 6);
}

TEST_F(ListenerSonTest, AveragesWhileAProducerRunsAndNothingAfterDetach) {
  TListenerSon son(6, &decoder_);
  Producer producer(decoder_);
  std::array<float, 6> out{};
  int averages = 0;
  ASSERT_TRUE(Eventually([&] {
    if (son.GetAverage(out) == 0) {
      for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(out[static_cast<size_t>(c)], static_cast<float>(c + 1));
      ++averages;
    }
    return averages >= 20;
  }));
  son.Detach();
  EXPECT_EQ(decoder_.ListenerCount(), 0u);
  son.GetAverage(out);  // what came before the removal
  const uint64_t at = producer.Made();
  ASSERT_TRUE(Eventually([&] { return producer.Made() > at + 1000; }));
  EXPECT_EQ(son.GetAverage(out), 1) << "a sample reached the listener after it left the decoder";
  producer.Stop();
}

TEST_F(ListenerSonTest, DestructorLeavesTheDecoder) {
  {
    TListenerSon son(1, &decoder_);
    EXPECT_EQ(decoder_.ListenerCount(), 1u);
  }
  EXPECT_EQ(decoder_.ListenerCount(), 0u);
}

}  // namespace
