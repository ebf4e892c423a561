// The Wi-Fi transducer's stream recorded into a temporary archive, straight from the decoder's
// listener (as the live window's data path hands samples to its channel recorder): datagrams
// dropped, repeated and swapped on the loopback, and every sample stored once, in order, with its
// values.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "channels/recording/ds_saver.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_listener.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/ret_codes.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::WifiTransducerSim;

// Hands each sample to the channel recorder, re-based on the first sample's time.
class RecordingPath : public IDecoderListener {
 public:
  // The lock is held through SaveToFile, so Take() cannot return while a sample is being written,
  // and samples that come after it are dropped. handed therefore holds just what was passed to the
  // recorder, in the same order. Only six values are copied; slots 6 and 7 stay as SampleRecord
  // sets them.
  void ReceiveData(DecoderDataRecord* record) override {
    std::lock_guard lock(mutex_);
    if (recorder == nullptr) return;
    if (handed.empty()) origin = record->Time;
    SampleRecord s;
    s.Time = record->Time - origin;
    for (int j = 0; j < 6; ++j) s.SetValue(j, record->Values[j]);
    recorder->SaveToFile(s);
    handed.push_back(s);
  }
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}
  // Takes the lock because the test polls this while ReceiveData may be appending.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return handed.size();
  }
  TDSChannel* Take() {
    std::lock_guard lock(mutex_);
    TDSChannel* r = recorder;
    recorder = nullptr;
    return r;
  }

  std::mutex mutex_;
  TDSChannel* recorder = nullptr;
  std::vector<SampleRecord> handed;
  double origin = 0;
};

class WifiRecordingTest : public rectest::RecorderFixture {};

TEST_F(WifiRecordingTest, LossyStreamIsStoredWhole) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickWifiTimeouts);
  // Locals are destroyed in reverse order, so the timeouts and the loopback adapter outlast the
  // simulator and the decoder made below.
  devicesim::UseLoopbackAdapter loopback;
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG());
  const uint16_t port = WifiTransducerSim::FreePortBase();
  WifiTransducerSim sim(model, {.address = "127.0.0.4", .port = port, .id = "S66WG-R"});
  ASSERT_TRUE(sim.Start());
  sim.SetDrop(60, 3);
  sim.SetDuplicateEvery(37);
  sim.SetSwapEvery(29);

  DecoderParams decoderParams;
  decoderParams.DecoderType = kTypeS66WGWifi;
  decoderParams.AveragingFactor = 10;
  auto decoder = CreateS66WGDecoder(1, port, "", 0, &decoderParams);

  auto saver = std::make_unique<TDSaver>("", 1, &params, root);
  saver->SetNoticeSink(notices.Sink());
  SetCurrentSaver(saver.get());
  // 2 ms, the same step the check of the read-back times expects.
  config.SamplePeriod = 0.002f;
  for (auto& sensor : config.Sensors) sensor.UpperLimit = 100000;
  RecordingPath path;
  path.recorder = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  ASSERT_NE(path.recorder, nullptr);
  // The recorder is in place and the saver started before the listener is added and the decoder
  // opened, so the first sample already finds a running recording.
  saver->Start(0);
  uint32_t connected = 0;
  decoder->AddListener(&path, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return path.Count() >= 1000; }));
  // Shows that datagrams really were lost; otherwise a whole recording would prove nothing about
  // recovery.
  EXPECT_GT(sim.DatagramsDropped(), 3u);

  // The recorder is taken from the path before it is stopped: the decoder is still open, and a
  // sample arriving now finds a null pointer instead of a recorder that is closing.
  TDSChannel* recorder = path.Take();
  const std::string dir = recorder->Directory();
  recorder->StopZapis({});
  decoder->Close();
  // path is declared after decoder and so is destroyed before it; the decoder must not keep a
  // pointer to it.
  decoder->RemoveListener(&path);
  saver->StopZapis();
  saver->CloseChannels();
  // Cleared before the saver is deleted, so that the current-saver pointer does not dangle.
  SetCurrentSaver(nullptr);
  saver.reset();
  EXPECT_TRUE(notices.All().empty());

  // Consecutive samples 2 ms apart, each read back bit for bit.
  const auto back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.openResult, 0);
  ASSERT_EQ(back.samples.size(), path.handed.size());
  for (size_t k = 0; k < back.samples.size(); ++k) {
    ASSERT_DOUBLE_EQ(back.samples[k].Time, path.handed[k].Time) << k;
    if (k > 0) {
      // The tolerance is 1% of the step: a lost sample would give 0.004 and a repeated one 0, and
      // both fail.
      ASSERT_NEAR(back.samples[k].Time - back.samples[k - 1].Time, 0.002, 2e-5) << k;
    }
    for (int j = 0; j < 8; ++j) ASSERT_EQ(back.samples[k].Values[j], path.handed[k].Values[j]) << k;
  }
}

}  // namespace
