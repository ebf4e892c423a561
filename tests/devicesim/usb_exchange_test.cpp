// The three USB links against the simulated USB device: requests and answers while the stream
// runs, error answers, and every way a request ends (answer, time-out, close, pull-out).
#include "links/usb_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "devicesim/usb_sim_backend.h"
#include "foundation/timeouts.h"
#include "links/usb/usb_device_path.h"
#include "tests/devicesim/usb_test_firmware.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::UsbSimBackend;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;
using devicesim::UsbSimVariant;
using usbtest::kSilentTag;
using usbtest::TestFirmware;

// Sends requests through a link to an in-process simulated device and compares the returned codes,
// answer bytes, recorded requests and open handle counts. UsbExchangeTest repeats its tests for
// the three link variants: Open plugs in a device and connects a link by path, then Request sends
// a command and tag. Calls that may block run under std::async, and their futures go through Ready
// before get, so a late result fails an assertion first. The opening tests at the end build their
// own backend and links.
constexpr auto kGenerous = std::chrono::seconds(20);

// The text also becomes the test name suffix, where GoogleTest accepts letters, digits and
// underscores, so a new variant needs a plain name here and must not fall through to "?".
const char* VariantName(UsbSimVariant v) {
  switch (v) {
    case UsbSimVariant::Fsp:
      return "FSP";
    case UsbSimVariant::Hsp:
      return "HSP";
    case UsbSimVariant::Hid:
      return "HID";
  }
  return "?";
}

// The serial ends up as the instance part of the device path, which is how one simulated device is
// told from another of the same variant.
UsbSimConfig ConfigOf(UsbSimVariant v, std::string serial) {
  switch (v) {
    case UsbSimVariant::Fsp:
      return UsbSimConfig::Fsp(std::move(serial));
    case UsbSimVariant::Hsp:
      return UsbSimConfig::Hsp(std::move(serial));
    case UsbSimVariant::Hid:
      return UsbSimConfig::Hid(std::move(serial));
  }
  return {};
}

// The links as the decoders make them.
std::unique_ptr<TUSB_Exchange> MakeLink(UsbSimVariant v, usb::IUsbBackend* backend) {
  // The link keeps working through the raw backend pointer, so the backend must outlive the
  // returned link.
  switch (v) {
    case UsbSimVariant::Fsp:
      return std::make_unique<TUSB_ExchangeFSP>(512, 0, 1, 64, backend);
    case UsbSimVariant::Hsp:
      return std::make_unique<TUSB_ExchangeHSP>(512, 0, 2, 512, backend);
    case UsbSimVariant::Hid:
      return std::make_unique<TUSB_ExchangeHID>(6500, 0, 3, 65, backend);
  }
  return nullptr;
}

// FSP and HSP devices share one class GUID and differ in the path stem; a HID device needs its own
// GUID or the path would name another interface.
std::string PathOf(const UsbSimDevice& device) {
  const TGUID guid = device.config().Variant == UsbSimVariant::Hid ? kHidClassGuid : kWinUsbDecoderClassGuid;
  return BuildUsbDevicePath(device.Present().PathStem, guid);
}

template <typename T>
bool Ready(std::future<T>& f) {
  // A deferred future would never report ready, so tasks passed here must be started with
  // std::launch::async. Calling get without this check could block with no limit.
  return f.wait_for(kGenerous) == std::future_status::ready;
}

class UsbExchangeTest : public ::testing::TestWithParam<UsbSimVariant> {
 protected:
  // A device of the variant, plugged in, and an opened link to it.
  void Open(const std::string& serial = "S1") {
    // A failed ASSERT in this helper leaves Open but not the test that called it, so later
    // failures in the same test may just follow from the first one here.
    firmware_ = std::make_shared<TestFirmware>(GetParam());
    device_ = UsbSimDevice::Create(ConfigOf(GetParam(), serial), firmware_);
    ASSERT_TRUE(backend_.Plug(device_));
    link_ = MakeLink(GetParam(), &backend_);
    std::string name;
    ASSERT_EQ(link_->CreateUSBDevice(PathOf(*device_), &name), RET_CODE_OK);
    EXPECT_EQ(name, "Decoder D34");
    EXPECT_TRUE(link_->DeviceOpen());
  }

  // The length starts at zero, so a call that fails before setting it yields an empty answer. The
  // answer is copied whatever the code is, because an error answer arrives together with a code
  // other than RET_CODE_OK. Buffers are local, so two threads may call this at once.
  int32_t Request(uint8_t command, uint8_t tag, std::vector<uint8_t>* answer = nullptr) {
    const uint8_t request[] = {command, tag, 0, 0, 0};
    uint8_t buffer[512] = {};
    int32_t length = 0;
    const int32_t code =
        link_->SendRequestAndWaitAnswer(request, sizeof request, buffer, sizeof buffer, &length);
    if (answer) answer->assign(buffer, buffer + length);
    return code;
  }

  // Members are destroyed in reverse order: the link goes first, before the device and the backend
  // it points to, and the changed time-outs go last.
  testsupport::ScopedTimeouts timeouts_;
  UsbSimBackend backend_;
  std::shared_ptr<TestFirmware> firmware_;
  std::shared_ptr<UsbSimDevice> device_;
  std::unique_ptr<TUSB_Exchange> link_;
};

TEST_P(UsbExchangeTest, RequestsGetTheirOwnAnswersWhileTheStreamRuns) {
  Open();
  // The firmware yields no blocks until this flag is set, so it is raised before the pump starts.
  firmware_->streaming = true;
  device_->StartStream(1);

  // The stream as the reading thread takes it: only stream messages, whole.
  auto stream = std::async(std::launch::async, [&] {
    int received = 0;
    for (int i = 0; i < 200 && received < 60; ++i) {
      uint8_t m[512];
      int32_t length = 0;
      // The wait asks for kStreamData, so an answer to a request that turned up here would be a
      // routing mistake and fail the check below.
      const int32_t code = link_->WaitAnswer(kStreamData, m, sizeof m, &length, 5000);
      if (code != RET_CODE_OK) return code;
      // Code 100 carries 3 + 10 = 13 bytes, or 64 when HID delivers the full report. Code 101
      // carries 3 + 24 = 27 bytes and comes from HSP, whose 40-byte block must be split into both
      // messages.
      const bool known = (m[0] == 100 && (length == 13 || length == 64)) || (m[0] == 101 && length == 27);
      // The unexpected code stays readable in the result: a message starting with 3 returns -1003.
      if (!known) return -1000 - m[0];
      ++received;
    }
    return received >= 60 ? 0 : -1;
  });

  // The two senders use tags 10 to 49 and 100 to 139. The ranges do not overlap, so a swapped
  // answer is noticed, they avoid kSilentTag (238), and the uint8_t counter stays below its wrap
  // at 256.
  auto sender = [&](uint8_t first) {
    for (uint8_t tag = first; tag < first + 40; ++tag) {
      std::vector<uint8_t> answer;
      const int32_t code = Request(3, tag, &answer);
      if (code != RET_CODE_OK) return code;
      // The cast matters because ~tag is an int: for tag 10 it is -11, while the answer byte is
      // 245.
      if (answer.size() < 4 || answer[0] != 3 || answer[2] != tag ||
          answer[3] != static_cast<uint8_t>(~tag)) {
        return -2;
      }
      const size_t expected = GetParam() == UsbSimVariant::Hid ? 64u : 4u;  // HID: the whole report
      if (answer.size() != expected) return -3;
    }
    return 0;
  };
  auto a = std::async(std::launch::async, sender, uint8_t{10});
  auto b = std::async(std::launch::async, sender, uint8_t{100});
  ASSERT_TRUE(Ready(a) && Ready(b) && Ready(stream));
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  EXPECT_EQ(stream.get(), 0);

  // Close must release the handles by itself, since the link object still exists when they are
  // counted. A request on the closed link then fails at once with the close code.
  device_->StopStream();
  EXPECT_EQ(link_->Close(), 0);
  EXPECT_FALSE(link_->DeviceOpen());
  EXPECT_EQ(device_->OpenHandles(), 0u);
  EXPECT_EQ(Request(3, 1), RET_CODE_END_POTOK);
}

// Every variant completes a device error answer with 128 and hands the answer over with the
// device's code (HSP and HID once returned the signed error byte itself); the link serves on.
TEST_P(UsbExchangeTest, ErrorAnswerGives128WithTheDevicesCode) {
  Open();
  std::vector<uint8_t> answer;
  // Command 5 is answered with 0x85, the command with its top bit set, and 0xFE, which read as a
  // signed byte is -2. The size check is a minimum because HID hands over the whole report.
  EXPECT_EQ(Request(5, 0, &answer), RET_CODE_ANSWER_ERROR);
  ASSERT_GE(answer.size(), 2u);
  EXPECT_EQ(answer[0], 0x85);
  EXPECT_EQ(answer[1], 0xFE);
  EXPECT_EQ(link_->ErrorByteOf(answer.data(), static_cast<int32_t>(answer.size())), -2);
  EXPECT_EQ(Request(3, 1), RET_CODE_OK);
}

TEST_P(UsbExchangeTest, LateAnswerOfATimedOutRequestIsNotTakenForTheNext) {
  timeouts_->usbAnswerMs = 300;
  Open();
  // The firmware ignores this tag, so the request runs into the 300 ms limit and leaves its answer
  // outstanding.
  EXPECT_EQ(Request(3, kSilentTag), RET_CODE_INPUT_TIMEOUT);
  const uint8_t late[] = {3, 2, kSilentTag, static_cast<uint8_t>(~kSilentTag)};
  // Queued by hand, this answer is waiting before the next request is sent. It begins with the
  // same 3, 2 as the right one, so the tag in byte 2 is what tells them apart.
  device_->QueueAnswer(late);
  timeouts_->usbAnswerMs = 20000;
  std::vector<uint8_t> answer;
  EXPECT_EQ(Request(3, 7, &answer), RET_CODE_OK);
  ASSERT_GE(answer.size(), 3u);
  EXPECT_EQ(answer[2], 7);
}

// Every way a request that got no answer ends: the pull-out gives 1, the close 44, the time-out 8
// (the waiting stream reader gets the same 1 or 44); a stalled write ends the same ways.
TEST_P(UsbExchangeTest, AWaitingRequestAlwaysEnds) {
  enum class Action { Unplug, Close, TimeOut };
  struct Case {
    const char* what;
    bool stallWrite;
    Action action;
    // Expected from the request; the stream reader gets the same code except in the time-out
    // cases, where the close ends it.
    int32_t code;
  };
  const Case cases[] = {
      {"answer wait, pull-out", false, Action::Unplug, RET_CODE_DECODER_OFF},
      {"answer wait, close", false, Action::Close, RET_CODE_END_POTOK},
      {"answer wait, time-out", false, Action::TimeOut, RET_CODE_INPUT_TIMEOUT},
      {"stalled write, pull-out", true, Action::Unplug, RET_CODE_DECODER_OFF},
      {"stalled write, close", true, Action::Close, RET_CODE_END_POTOK},
      {"stalled write, time-out", true, Action::TimeOut, RET_CODE_INPUT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VariantName(GetParam())) + ": " + c.what);
    const bool timeOut = c.action == Action::TimeOut;
    // Outside the time-out cases the limits are ten minutes, far beyond kGenerous, so a link that
    // ignored the pull-out or the close would fail Ready instead of passing by timing out.
    timeouts_->usbAnswerMs = timeOut ? 300 : 600000;
    timeouts_->usbWriteMs = timeOut ? 300 : 600000;
    Open(c.what);
    device_->SetWriteStall(c.stallWrite);

    auto request = std::async(std::launch::async, [&] { return Request(3, kSilentTag); });
    auto stream = std::async(std::launch::async, [&] {
      uint8_t m[512];
      int32_t length = 0;
      return link_->WaitAnswer(kStreamData, m, sizeof m, &length);  // no time limit
    });
    // Waiting for the request to reach the device makes sure the action hits the answer wait. A
    // stalled write never gets that far, so there the action may even come before the write; a
    // link already closed or pulled out gives the same codes.
    if (!c.stallWrite) {
      ASSERT_TRUE(testsupport::Eventually([&] { return !device_->Requests().empty(); }));
      ASSERT_EQ(device_->Requests().size(), 1u);
    }
    if (c.action == Action::Unplug) {
      ASSERT_TRUE(backend_.Unplug(device_));
    } else if (c.action == Action::Close) {
      EXPECT_EQ(link_->Close(), 0);
    }
    ASSERT_TRUE(Ready(request));
    EXPECT_EQ(request.get(), c.code);
    if (timeOut) {
      EXPECT_EQ(link_->Close(), 0);  // the stream wait has no limit: the close ends it
    }
    ASSERT_TRUE(Ready(stream));
    EXPECT_EQ(stream.get(), timeOut ? RET_CODE_END_POTOK : c.code);
    // Closing a link that is already closed, or whose device is gone, must still return 0.
    EXPECT_EQ(link_->Close(), 0);
    // The result is not checked because the pull-out cases have already unplugged the device.
    backend_.Unplug(device_);
    link_.reset();
    EXPECT_EQ(device_->OpenHandles(), 0u);
  }
}

TEST_P(UsbExchangeTest, PulledOutDeviceStaysGoneForTheOldLink) {
  Open();
  ASSERT_TRUE(backend_.Unplug(device_));
  ASSERT_TRUE(backend_.Plug(device_));  // a new life: the old link's handles stay dead
  // The same device is present again, yet the old link must keep failing; a new link has to be
  // created to reach it.
  EXPECT_EQ(Request(3, 1), RET_CODE_DECODER_OFF);
  link_.reset();
  link_ = MakeLink(GetParam(), &backend_);
  ASSERT_EQ(link_->CreateUSBDevice(PathOf(*device_), nullptr), RET_CODE_OK);
  EXPECT_EQ(Request(3, 1), RET_CODE_OK);
}

INSTANTIATE_TEST_SUITE_P(Variants, UsbExchangeTest,
                         ::testing::Values(UsbSimVariant::Fsp, UsbSimVariant::Hsp, UsbSimVariant::Hid),
                         [](const auto& info) { return std::string(VariantName(info.param)); });

TEST(UsbExchangeOpening, FailuresAreReported) {
  UsbSimBackend backend;
  auto hsp = UsbSimDevice::Create(UsbSimConfig::Hsp("TWO-PIPES"));
  auto hid = UsbSimDevice::Create(UsbSimConfig::Hid("REPORTS"));
  ASSERT_TRUE(backend.Plug(hsp));
  ASSERT_TRUE(backend.Plug(hid));
  struct Case {
    const char* what;
    UsbSimVariant link;
    std::string path;
  };
  // The paths of the mismatched cases come from devices that are present, so those opens fail on
  // the pipes and not on a missing device.
  const Case cases[] = {
      {"FSP, absent", UsbSimVariant::Fsp,
       BuildUsbDevicePath(BuildUsbPathStem("USB", 0x04D8, 0x0052, "NONE"), kWinUsbDecoderClassGuid)},
      {"HSP, absent", UsbSimVariant::Hsp,
       BuildUsbDevicePath(BuildUsbPathStem("USB", 0x04D8, 0x0053, "NONE"), kWinUsbDecoderClassGuid)},
      {"HID, absent", UsbSimVariant::Hid,
       BuildUsbDevicePath(BuildUsbPathStem("HID", 0x04D8, 0x003F, "NONE"), kHidClassGuid)},
      {"FSP on a device with two pipes", UsbSimVariant::Fsp, PathOf(*hsp)},
      {"HSP on a HID device (no pipes)", UsbSimVariant::Hsp, PathOf(*hid)},
      {"garbage path", UsbSimVariant::Hsp, "\\\\?\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = MakeLink(c.link, &backend);
    std::string name = "unchanged";
    // An absent device, a wrong kind of device and an unusable path give one and the same code,
    // and the link then answers requests with it too.
    EXPECT_EQ(link->CreateUSBDevice(c.path, &name), RET_CODE_DECODER_OFF);
    EXPECT_FALSE(link->DeviceOpen());
    const uint8_t request[] = {3, 1};
    uint8_t answer[512];
    int32_t length = 0;
    EXPECT_EQ(link->SendRequestAndWaitAnswer(request, 2, answer, sizeof answer, &length),
              RET_CODE_DECODER_OFF);
  }
  // The mismatched opens got as far as an existing device, so this checks that a failed open gives
  // its handles back.
  EXPECT_EQ(hsp->OpenHandles(), 0u);
  EXPECT_EQ(hid->OpenHandles(), 0u);
}

TEST(UsbExchangeOpening, HidRequestLongerThanAReportIsRefused) {
  UsbSimBackend backend;
  auto device =
      UsbSimDevice::Create(UsbSimConfig::Hid("H1"), std::make_shared<TestFirmware>(UsbSimVariant::Hid));
  ASSERT_TRUE(backend.Plug(device));
  TUSB_ExchangeHID link(6500, 0, 1, 65, &backend);
  ASSERT_EQ(link.CreateUSBDevice(PathOf(*device), nullptr), RET_CODE_OK);
  // A report is 65 bytes including its identifier, which leaves 64 for the request: 65 bytes are
  // refused before anything is sent, 64 fit exactly. The fill value 3 is also the command the
  // firmware answers.
  std::vector<uint8_t> request(65, 3);
  uint8_t answer[512];
  int32_t length = 0;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request.data(), 65, answer, sizeof answer, &length),
            RET_CODE_DATA_DISTORSION);
  EXPECT_TRUE(device->Requests().empty());
  request.resize(64);
  request[1] = 9;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request.data(), 64, answer, sizeof answer, &length), RET_CODE_OK);
  ASSERT_EQ(device->Requests().size(), 1u);
  EXPECT_EQ(device->Requests()[0], request);  // the report without its identifier
}

}  // namespace
