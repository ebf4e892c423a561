// What the tests of the dialogs that write to the transducer share: a pauser that records the
// pauses of a write-and-verify sequence instead of waiting for them, running the GUI thread's
// events until a condition holds, a look for the request that switches measuring off, and a D34
// channel on the simulated USB device with a recording window on it.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "channels/device/write_verify.h"
#include "channels/recording/channel_config.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d34.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace channeltest {

// Records every pause. A poll pause (pollMs) ends as soon as ready() holds or after pollLimit;
// the others end at once. Nothing waits for the time a pause names.
class RecordingPauser : public IStepPauser {
 public:
  explicit RecordingPauser(uint32_t pollMs = 200) : pollMs_(pollMs) {}
  void Pause(uint32_t ms, QObject* context, std::function<void()> then) override {
    pauses.push_back(ms);
    if (ms != pollMs_ || !ready) {
      QTimer::singleShot(0, context, std::move(then));
      return;
    }
    const auto until = std::chrono::steady_clock::now() + pollLimit;
    auto* timer = new QTimer(context);
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, context, [this, timer, until, then] {
      if (!ready() && std::chrono::steady_clock::now() < until) return;
      timer->stop();
      timer->deleteLater();
      then();
    });
    timer->start();
  }
  size_t Count(uint32_t ms) const {
    return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), ms));
  }

  std::vector<uint32_t> pauses;
  std::function<bool()> ready;
  std::chrono::milliseconds pollLimit{20000};

 private:
  uint32_t pollMs_;
};

// Runs the GUI thread's events until cond holds.
template <typename Cond>
bool RunUntil(Cond cond, std::chrono::milliseconds limit = testsupport::kGenerousWait) {
  return testsupport::Eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return cond();
      },
      limit);
}

// True when one of the requests writes coil 0 off (the stop of measuring).
inline bool CoilZeroSwitchedOff(const std::vector<std::vector<uint8_t>>& requests) {
  for (const auto& r : requests)
    if (r.size() >= 5 && r[0] == 5 && r[1] == 0 && r[2] == 0 && r[3] == 0 && r[4] == 0) return true;
  return false;
}

// A D34 channel (or a subclass of TDecoderD34) on the simulated USB device, short time-outs, a
// temporary registry and host, and a TestWindow on the channel. Subclasses free their dialog
// before calling TearDown.
class SimulatedD34Test : public ::testing::Test {
 protected:
  void SetUp() override { devicesim::UseQuickUsbTimeouts(*timeouts_); }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
    if (device_) {
      device_->StopStream();
      backend_.Unplug(device_);
    }
    device_.reset();
  }
  // Plugs the device, opens the decoder on it and makes the window (configuration detailed type
  // as set before); waits until the decoder has read the service information. Null on failure
  // (after a test failure).
  template <typename Decoder>
  Decoder* OpenChannel() {
    device_ = devicesim::UsbSimDevice::Create(devicesim::UsbSimConfig::Fsp("K1"),
                                              std::make_shared<devicesim::Q7UsbFirmware>(model_));
    device_->StartStream(2);
    EXPECT_TRUE(backend_.Plug(device_));
    DecoderParams& params = DecoderParamsTable()[0];
    params.DecoderType = kTypeD34Usb;
    params.AveragingFactor = 1;
    params.SpeedMeasurementPeriod = 500;
    auto decoder = MakeDecoder<Decoder>(1, 0, &params);
    Decoder* d = decoder.get();
    if (decoder->Open(0, 1) != RET_CODE_OK) {
      ADD_FAILURE() << "the decoder did not open";
      return nullptr;
    }
    config_.DecoderType = kTypeD34Usb;
    config_.DecoderObject = std::move(decoder);
    window_ = std::make_unique<TestWindow>(nullptr, &host_, &config_, 1, &log_);
    if (!testsupport::Eventually(
            [&] { return d->Stream.ServiceInfoRead.load() != 0 && d->EstID.load() != 0; })) {
      ADD_FAILURE() << "the decoder did not read the service information";
      return nullptr;
    }
    return d;
  }

  testsupport::ScopedTimeouts timeouts_;
  testsupport::TempEnvironment env_;
  testsupport::FakeMainHost host_;
  devicesim::UsbSimBackend backend_;
  devicesim::UsbSimBackendScope scope_{backend_};
  std::shared_ptr<devicesim::Q7DeviceModel> model_ =
      std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  std::shared_ptr<devicesim::UsbSimDevice> device_;
  CallLog log_;
  ChannelConfig config_;
  std::unique_ptr<TestWindow> window_;
};

}  // namespace channeltest
