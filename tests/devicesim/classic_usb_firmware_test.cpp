// The classic USB units on the simulated device, reached through the bulk driver's mapping: the
// I/O-control answers of D14 and D24 and their streams after a start.
#include "devicesim/classic_usb_firmware.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
#include "decoders/decoder_codes.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "links/usb/bulk_usb_device.h"
#include "links/usb/usb_device_path.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::ClassicDeviceModel;
using devicesim::ClassicUsbFirmware;
using Bytes = std::vector<uint8_t>;

// Runs a simulated classic USB unit behind the production bulk device, so that each test sends
// I/O-control requests and reads the stream as a decoder would. Plug builds the chain from model
// to firmware to simulated device to opened bulk_, and must come first in a test. Requests then go
// through Io, while unit_ and firmware_ stay at hand to look at the model's state or to inject
// faults.
class ClassicUsbFirmwareTest : public ::testing::Test {
 protected:
  void Plug(ClassicUsbFirmware::Product product) {
    // Set before any request, so that the silent unit at the end of the D14 test costs a wait of
    // 200 ms.
    timeouts_->usbAnswerMs = 200;
    unit_ = std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{});
    firmware_ = std::make_shared<ClassicUsbFirmware>(product, unit_);
    device_ = devicesim::UsbSimDevice::Create(ClassicUsbFirmware::Config(product, "U1"), firmware_);
    ASSERT_TRUE(backend_.Plug(device_));
    device_->StartStream(2);
    bulk_ = TBulkUsbDevice::Open(BuildUsbDevicePath(device_->Present().PathStem, kWinUsbDecoderClassGuid),
                                 nullptr);
    ASSERT_NE(bulk_, nullptr);
  }
  void TearDown() override {
    if (device_) device_->StopStream();
    bulk_.reset();
  }
  // Leaves in out just the bytes the unit returned: the buffer holds 1000, and got cuts it down,
  // to empty when nothing came.
  int32_t Io(uint8_t function, const Bytes& input, Bytes& out) {
    std::array<uint8_t, 1000> buffer{};
    int32_t got = 0;
    const int32_t rc = bulk_->DoIoControl(function, input, buffer, got);
    out.assign(buffer.begin(), buffer.begin() + got);
    return rc;
  }

  testsupport::ScopedTimeouts timeouts_;
  devicesim::UsbSimBackend backend_;
  // Declared after backend_ because it refers to it; members are destroyed in reverse order, so
  // the scope ends while the backend still exists.
  devicesim::UsbSimBackendScope scope_{backend_};
  std::shared_ptr<ClassicDeviceModel> unit_;
  std::shared_ptr<ClassicUsbFirmware> firmware_;
  std::shared_ptr<devicesim::UsbSimDevice> device_;
  std::unique_ptr<TBulkUsbDevice> bulk_;
};

TEST_F(ClassicUsbFirmwareTest, D14AnswersAndBlocks) {
  Plug(ClassicUsbFirmware::Product::D14);
  Bytes out;
  ASSERT_EQ(Io(4, Bytes{4}, out), RET_CODE_OK);  // the timing probe
  EXPECT_EQ(out, Bytes{0});
  EXPECT_FALSE(unit_->Started());
  // The same code 4 starts the unit once twelve more bytes follow it; alone, as above, it is
  // answered but leaves the unit stopped.
  Bytes start{4};
  start.resize(13, 0);
  ASSERT_EQ(Io(4, start, out), RET_CODE_OK);
  EXPECT_TRUE(unit_->Started());
  ASSERT_EQ(Io(9, Bytes{0xEE, 0x00}, out), RET_CODE_OK);
  EXPECT_EQ(out, (Bytes{0, 0}));
  std::vector<uint8_t> buffer(16384);
  int32_t got = 0;
  ASSERT_EQ(bulk_->ReadStream(buffer, got, 1000, nullptr), RET_CODE_OK);
  ASSERT_GE(got, 64);
  const d14::Geometry g = d14::GeometryOf(false);
  // The first three bytes read are sample 0 of the model, so nothing was streamed ahead of the
  // start or lost before this read.
  const d14::Sample s = d14::UnpackSample(std::span<const uint8_t, 3>(buffer.data(), 3));
  EXPECT_EQ(s.value, ClassicDeviceModel::D11Value(0));
  EXPECT_EQ(d14::RawBlockTime(std::span<const uint8_t, 64>(buffer.data(), 64), g), 0u);
  ASSERT_EQ(Io(5, Bytes{5}, out), RET_CODE_OK);
  EXPECT_FALSE(unit_->Started());
  firmware_->SetSilent(true);
  EXPECT_EQ(Io(4, Bytes{4}, out), RET_CODE_INPUT_TIMEOUT);
}

TEST_F(ClassicUsbFirmwareTest, D24AnswersAndRecords) {
  Plug(ClassicUsbFirmware::Product::D24);
  Bytes out;
  ASSERT_EQ(Io(2, Bytes{GET_STATE}, out), RET_CODE_OK);
  ASSERT_EQ(out.size(), 12u);  // [uint16 10][the 10-byte state block]
  // The length goes low byte first: 10, 0, then 10 bytes of state, which makes the 12 above.
  EXPECT_EQ(out[0], 10);
  ASSERT_EQ(Io(2, Bytes{GET_ID}, out), RET_CODE_OK);
  EXPECT_EQ(out[0], 60);
  Bytes start{START_MEASURING};
  start.resize(13, 0);
  ASSERT_EQ(Io(4, start, out), RET_CODE_OK);
  EXPECT_EQ(out, (Bytes{1, 0, 0}));  // status 0
  std::vector<uint8_t> buffer(16384);
  int32_t got = 0;
  ASSERT_EQ(bulk_->ReadStream(buffer, got, 1000, nullptr), RET_CODE_OK);
  d24::Record rec;
  ASSERT_EQ(d24::ParseRecord(std::span<const uint8_t, 64>(buffer.data(), 64), rec), RET_CODE_OK);
  EXPECT_EQ(rec.kind, d24::kDataRecord);
  EXPECT_EQ(d24::BlockNumber(rec), 0);
  // A bad length is there to be refused.
  firmware_->BadLengthNext();
  // Good records may already be queued ahead of the bad one, so reading goes on until one is
  // refused; a failed or short read counts as not yet.
  ASSERT_TRUE(testsupport::Eventually([&] {
    int32_t n = 0;
    if (bulk_->ReadStream(buffer, n, 100, nullptr) != RET_CODE_OK || n < 64) return false;
    d24::Record r;
    return d24::ParseRecord(std::span<const uint8_t, 64>(buffer.data(), 64), r) == RET_CODE_DATA_DISTORSION;
  }));
  // An exception of the unit is a one-byte status.
  unit_->FailNext(READ_COMPLEX, 103);
  // The transfer itself succeeds, hence RET_CODE_OK; the failure shows in the payload alone, as
  // length 1 (1, 0) and then the status 103 given to FailNext.
  ASSERT_EQ(Io(2, Bytes{READ_COMPLEX}, out), RET_CODE_OK);
  EXPECT_EQ(out, (Bytes{1, 0, 103}));
}

}  // namespace
