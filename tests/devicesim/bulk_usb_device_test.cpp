// The classic bulk driver's mapping over USB against the simulated device (FSP pipes, product
// 0012): I/O controls as [function][input] on pipe 0 with the output on pipe 1, whole 64-byte
// stream records from pipe 2, and the time limits, removal and cancellation.
#include "links/usb/bulk_usb_device.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "devicesim/usb_sim_backend.h"
#include "devicesim/usb_sim_device.h"
#include "foundation/ret_codes.h"
#include "links/usb/usb_device_path.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::UsbSimBackend;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;
using Bytes = std::vector<uint8_t>;

// Function 2 answers its input reversed, 4 the status 0, 9 nothing.
class DriverFirmware : public devicesim::IUsbFirmware {
 public:
  Bytes OnRequest(std::span<const uint8_t> request) override {
    // The request is stored under the lock before it is examined, so the ones that get no answer
    // are listed too. Requests() takes the same lock and hands back a copy, which a test can
    // compare at leisure.
    std::lock_guard lock(m_);
    requests_.emplace_back(request.begin(), request.end());
    if (request.empty()) return {};
    switch (request[0]) {
      case 2:
        // Walking backwards, the function byte request[0] comes last, and rend() - 1 stops just
        // short of it: {2, 1, 2, 3} gives {3, 2, 1}.
        return Bytes(request.rbegin(), request.rend() - 1);
      case 4:
        return {0};
      default:
        return {};
    }
  }
  std::vector<Bytes> Requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  std::mutex m_;
  std::vector<Bytes> requests_;
};

class BulkUsbDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->usbAnswerMs = 200;
    firmware_ = std::make_shared<DriverFirmware>();
    UsbSimConfig config = UsbSimConfig::Fsp("C1");
    config.ProductId = 0x0012;
    device_ = UsbSimDevice::Create(config, firmware_);
    ASSERT_TRUE(backend_.Plug(device_));
    // Starts as an error so that the check for Ok below proves Open() wrote the status.
    usb::UsbStatus status = usb::UsbStatus::IoError;
    // The path is built from what the plugged device presents, so Create() and Plug() must come
    // first.
    bulk_ = TBulkUsbDevice::Open(BuildUsbDevicePath(device_->Present().PathStem, kWinUsbDecoderClassGuid),
                                 &status);
    ASSERT_NE(bulk_, nullptr);
    EXPECT_EQ(status, usb::UsbStatus::Ok);
  }

  testsupport::ScopedTimeouts timeouts_;
  UsbSimBackend backend_;
  // Built from backend_, so it stands below it. Members are destroyed in reverse order: bulk_ goes
  // first, while the scope, the device and the backend still exist.
  devicesim::UsbSimBackendScope scope_{backend_};
  std::shared_ptr<DriverFirmware> firmware_;
  std::shared_ptr<UsbSimDevice> device_;
  std::unique_ptr<TBulkUsbDevice> bulk_;
};

TEST_F(BulkUsbDeviceTest, IoControlsAsTheDeviceReceivesThem) {
  std::array<uint8_t, 64> out{};
  int32_t got = -1;
  ASSERT_EQ(bulk_->DoIoControl(2, Bytes{0x48}, out, got), RET_CODE_OK);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(out[0], 0x48);
  ASSERT_EQ(bulk_->DoIoControl(2, Bytes{1, 2, 3}, out, got), RET_CODE_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + got), (Bytes{3, 2, 1}));
  // Twelve input bytes plus the function byte in front make the 13 bytes checked in requests[2].
  ASSERT_EQ(bulk_->DoIoControl(4, Bytes(12, 7), out, got), RET_CODE_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + got), Bytes{0});
  EXPECT_EQ(bulk_->DoIoControl(9, Bytes{0xEE, 0x00}, out, got), RET_CODE_INPUT_TIMEOUT);  // no output
  // The copy is taken before the call with the small buffer, so four requests are expected, the
  // unanswered function 9 among them.
  const std::vector<Bytes> requests = firmware_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], (Bytes{0x02, 0x48}));
  EXPECT_EQ(requests[2].size(), 13u);
  EXPECT_EQ(requests[3], (Bytes{0x09, 0xEE, 0x00}));
  // An output larger than the caller's room.
  std::array<uint8_t, 2> small{};
  EXPECT_EQ(bulk_->DoIoControl(2, Bytes{1, 2, 3}, small, got), RET_CODE_DATA_DISTORSION);
}

TEST_F(BulkUsbDeviceTest, StreamGivesWholeRecords) {
  std::vector<uint8_t> buffer(16384);
  int32_t got = 0;
  // 130 bytes are two records of 64 and two bytes over, hence the 128 below.
  Bytes two(130, 0x5A);
  device_->QueueStream(two);
  ASSERT_EQ(bulk_->ReadStream(buffer, got, 1000, nullptr), RET_CODE_OK);
  EXPECT_EQ(got, 128);  // the two bytes behind the records are dropped
  // The second read finds nothing, so the two odd bytes were not kept back to begin a later
  // record.
  EXPECT_EQ(bulk_->ReadStream(buffer, got, 20, nullptr), RET_CODE_INPUT_TIMEOUT);
  EXPECT_EQ(got, 0);
  // The event is already set when the read starts. Nothing is queued either, so the code for
  // cancellation, not the one for a time-out, must come back.
  platform::Event cancel(platform::Event::Mode::Manual, true);
  EXPECT_EQ(bulk_->ReadStream(buffer, got, 1000, &cancel), RET_CODE_END_POTOK);
}

TEST_F(BulkUsbDeviceTest, RemovalEndsEveryTransferWithOne) {
  // bulk_ stays open while its device goes away. A control and a stream read begun afterwards must
  // both report the removal, which a caller can tell from a mere time-out.
  ASSERT_TRUE(backend_.Unplug(device_));
  std::array<uint8_t, 8> out{};
  int32_t got = 0;
  EXPECT_EQ(bulk_->DoIoControl(2, Bytes{1}, out, got), RET_CODE_DECODER_OFF);
  std::vector<uint8_t> buffer(256);
  EXPECT_EQ(bulk_->ReadStream(buffer, got, 1000, nullptr), RET_CODE_DECODER_OFF);
}

}  // namespace
