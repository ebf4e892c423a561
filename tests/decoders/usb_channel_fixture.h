// What the end-to-end tests of the USB families share: the simulated bus in place of the real one,
// quick USB time-outs, a channel at averaging factor 1 with a 0.5 s speed period, the Q7 model the
// devices answer from, and the channel closed when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "decoders/decoder_params.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace decodertest {

template <class Decoder>
class UsbChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicesim::UseQuickUsbTimeouts(*timeouts_);
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
  }
  void TearDown() override { CloseChannel(decoder_, listener_); }

  testsupport::ScopedTimeouts timeouts_;
  devicesim::UsbSimBackend backend_;
  devicesim::UsbSimBackendScope scope_{backend_};
  DecoderParams params_;
  std::shared_ptr<devicesim::Q7DeviceModel> model_;
  RecordingListener listener_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace decodertest
