// The request worker of a channel window: requests run on the worker in order and their results
// come back to the window in that order; a window closed while its worker is inside a request
// goes at once and gets no result, and its decoder is closed behind it only after the request; a window whose
// device stalls keeps handling its posted messages.
#include "channels/device/channel_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "channels/window/base_channel.h"
#include "decoders/service_info.h"
#include "foundation/ret_codes.h"
#include "platform/qt/request_runner.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/session_probe.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using channeltest::Settle;
using channeltest::TestWindow;
using testsupport::Eventually;
using Strings = std::vector<std::string>;

constexpr int32_t kChannel = 3;

// A device that does not answer: the service-information reads block until the test lets them
// go (or until a generous limit that stands for the link's time-out), then give result.
class StalledDecoder : public FakeDecoder {
 public:
  using FakeDecoder::FakeDecoder;

  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override {
    Block("ReadTransducerParametrs");
    return FakeDecoder::ReadTransducerParametrs(info, idText);
  }
  int32_t ReadFullID(ServiceInfoBytes& info) override {
    Block("ReadFullID");
    return FakeDecoder::ReadFullID(info);
  }

  void Release(int32_t rc) {
    std::lock_guard lock(mutex_);
    readResult = rc;
    released_ = true;
    changed_.notify_all();
  }
  bool Blocked() {
    std::lock_guard lock(mutex_);
    return blocked_;
  }

  CallLog* calls = nullptr;

 private:
  void Block(const char* what) {
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.wait_for(lock, testsupport::kGenerousWait, [this] { return released_; });
    blocked_ = false;
    if (calls != nullptr) calls->Add(std::string(what) + " returned");
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool blocked_ = false;
};

class ChannelWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
  }
  void TearDown() override {
    if (decoder != nullptr) decoder->Release(0);
    window.reset();
    DeliverPosted();
  }

  void Open() {
    config = ChannelConfig{};
    config.DecoderType = 10;
    auto d = std::make_unique<StalledDecoder>(kChannel, &DecoderParamsTable()[kChannel - 1], &log);
    decoder = d.get();
    decoder->calls = &log;
    config.DecoderObject = std::move(d);
    window = std::make_unique<TestWindow>(&hostWindow, &host, &config, kChannel, &log);
    window->SetTransducerProperty(std::make_unique<TSingleTransducerProperty>(window.get()));
    SingleServiceInfo info;
    info.purpose = 1;
    info.type = 6;
    info.code = {9, 6};
    decoder->block = EncodeServiceInfo(info);
  }

  // The reading thread reports a decoder message; the GUI thread takes it from its queue.
  void Report(int32_t code) {
    std::thread reader([&] { window->ReceiveMessage(20, code, 0); });
    reader.join();
    DeliverPosted();
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    for (const auto& line : host.ProtocolLines()) texts.push_back(line.text);
    return texts;
  }

  testsupport::FakeMainHost host;
  CallLog log;
  HostWindow hostWindow;
  ChannelConfig config;
  StalledDecoder* decoder = nullptr;
  std::unique_ptr<TestWindow> window;
};

TEST_F(ChannelWorkerTest, ResultsComeBackInOrderOnTheGuiThread) {
  Open();
  decoder->Release(0);
  QThread* gui = QThread::currentThread();
  std::vector<int> results;
  std::atomic<int> offGuiThread{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(testsupport::SessionOf(*window).Run(
        [i, gui, &offGuiThread](TDecoder&) {
          if (QThread::currentThread() != gui) ++offGuiThread;
          return i;
        },
        [&results, gui](int r) {
          EXPECT_EQ(QThread::currentThread(), gui);
          results.push_back(r);
        }));
  }
  std::string threadName;
  ASSERT_TRUE(testsupport::SessionOf(*window).Run(
      [](TDecoder&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
      },
      [&threadName](std::string name) { threadName = std::move(name); }));
  Settle(*window);
  EXPECT_EQ(threadName, "chan-worker3");
  ASSERT_EQ(results.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i);
  EXPECT_EQ(offGuiThread.load(), 50);

  // Messages 2 and 42 reported back to back: their reads and results keep that order.
  log.Take();
  Report(MESSAGE_POLUCHEN_ID);
  Report(MESSAGE_FULL_ID);
  Settle(*window);
  EXPECT_EQ(Lines(), (Strings{"Получена служебная информация от датчика",
                              "Получена полная служебная информация от датчика"}));
  const Strings calls = log.Take();
  const auto first = std::find(calls.begin(), calls.end(), "ReadTransducerParametrs");
  const auto second = std::find(calls.begin(), calls.end(), "ReadFullID");
  ASSERT_NE(first, calls.end());
  ASSERT_NE(second, calls.end());
  EXPECT_LT(first, second);
  EXPECT_EQ(window->State().Identified(), 1);
}

TEST_F(ChannelWorkerTest, ClosingUnderABlockedRequestGoesAtOnceAndDeliversNothing) {
  channeltest::ScopedBackgroundClose background;
  Open();
  Report(MESSAGE_FULL_ID);  // the worker enters the stalled read
  ASSERT_TRUE(Eventually([&] { return decoder->Blocked(); }));
  Report(MESSAGE_POLUCHEN_ID);  // queued behind it
  bool laterRan = false;
  ASSERT_TRUE(testsupport::SessionOf(*window).Run([](TDecoder&) { return 0; },
                                                  [&laterRan](int) { laterRan = true; }));
  log.Take();

  // The window goes at once while the device still does not answer; its close goes on behind.
  window->Close();
  EXPECT_EQ(log.Take(), Strings{"SaveWindowState"}) << "the close waited for the device";
  EXPECT_EQ(testsupport::DecoderOf(*window), nullptr);
  EXPECT_EQ(TDeviceSession::ClosingCount(), 1u);
  decoder->Release(9);  // here: its time-out ends the read
  platform::TRequestRunner::JoinRetired();
  EXPECT_EQ(log.Take(), (Strings{"ReadFullID returned", "ReadFullID", "decoder Close", "decoder deleted"}))
      << "the queued read was dropped; the decoder closed only after the running read returned";
  EXPECT_EQ(TDeviceSession::ClosingCount(), 0u);

  // Nothing of the read reaches the closed window.
  Settle(*window);
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(testsupport::SessionOf(*window).Worker().Undelivered(), 0u);
  EXPECT_FALSE(testsupport::SessionOf(*window).Run([](TDecoder&) { return 0; }, [](int) {}));
  // A decoder message still in the queue when the window closed starts no read and no report.
  Report(MESSAGE_FULL_ID);
  Report(MESSAGE_POLUCHEN_ID);
  EXPECT_TRUE(Lines().empty());
  decoder = nullptr;  // deleted with the window's decoder
}

// An opening waits for the closes of the windows closed before it was asked for (one of them may
// still be closing its device), never for a close begun later: its own window's, queued behind it
// on the same worker, would otherwise never run, and neither would the opening end.
TEST_F(ChannelWorkerTest, AnOpeningWaitsOnlyForTheClosesBegunBeforeIt) {
  channeltest::ScopedBackgroundClose background;
  Open();
  testsupport::Gate atDevice;
  std::atomic<bool> running{false}, opened{false};
  ASSERT_TRUE(testsupport::SessionOf(*window).Run(
      [&, begun = TDeviceSession::ClosesBegun()](TDecoder&) {
        running = true;
        atDevice.Wait();
        TDeviceSession::WaitClosesFinished(begun);
        opened = true;
        return 0;
      },
      [](int) {}));
  ASSERT_TRUE(Eventually([&] { return running.load(); }));
  window->Close();  // while the opening runs: the close is queued behind it
  EXPECT_EQ(TDeviceSession::ClosingCount(), 1u);
  atDevice.Open();
  platform::TRequestRunner::JoinRetired();
  decoder = nullptr;  // closed and deleted behind the opening
  EXPECT_TRUE(opened);
  EXPECT_EQ(TDeviceSession::ClosingCount(), 0u);
}

TEST_F(ChannelWorkerTest, ClosingCutsTheRetriesOfTheRunningRequest) {
  // A device that never answers, read with the decoder's own retries: nine pauses of ten
  // minutes. The close waits only for the try in progress.
  class SilentDecoder : public FakeDecoder {
   public:
    using FakeDecoder::FakeDecoder;
    int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override {
      return TDecoder::ReadTransducerParametrs(info, idText);
    }
  };
  testsupport::ScopedTimeouts timeouts;
  timeouts->readIdAttempts = 9;
  timeouts->readIdPauseMs = 600000;
  config = ChannelConfig{};
  config.DecoderObject = std::make_unique<SilentDecoder>(kChannel, &DecoderParamsTable()[kChannel - 1], &log);
  window = std::make_unique<TestWindow>(&hostWindow, &host, &config, kChannel, &log);
  Report(MESSAGE_POLUCHEN_ID);
  window->Close();
  EXPECT_EQ(testsupport::DecoderOf(*window), nullptr);
  const Strings calls = log.Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "decoder Close"), calls.end());
  Settle(*window);
  EXPECT_TRUE(Lines().empty()) << "the cut read is not reported to the closed window";
}

TEST_F(ChannelWorkerTest, AResultPostedBeforeTheCloseIsNotDelivered) {
  Open();
  decoder->Release(0);
  bool delivered = false;
  ASSERT_TRUE(testsupport::SessionOf(*window).Run([](TDecoder&) { return 1; },
                                                  [&delivered](int) { delivered = true; }));
  ASSERT_TRUE(Eventually([&] { return testsupport::SessionOf(*window).Worker().Undelivered() == 1; }));
  window->Close();
  DeliverPosted();
  EXPECT_FALSE(delivered);
  decoder = nullptr;

  // A window deleted with a result in the queue: Qt drops the message with its receiver.
  Open();
  decoder->Release(0);
  ASSERT_TRUE(testsupport::SessionOf(*window).Run([](TDecoder&) { return 1; },
                                                  [&delivered](int) { delivered = true; }));
  ASSERT_TRUE(Eventually([&] { return testsupport::SessionOf(*window).Worker().Undelivered() == 1; }));
  window.reset();
  decoder = nullptr;
  DeliverPosted();
  EXPECT_FALSE(delivered);
}

TEST_F(ChannelWorkerTest, TheDecodingReaderHoldsOnlyCopiedValues) {
  Open();
  decoder->Release(0);
  // Torque transducer, angle bit set, the detailed type not readable: the stored detailed type
  // (1 when the reader was made) decides that the pressure texts are read.
  SingleServiceInfo info;
  info.purpose = 0;
  info.code = {8, 2};
  decoder->block = EncodeServiceInfo(info);
  decoder->holdingRegisters = std::array<uint8_t, kHoldingRegistersSize>{0x40};
  config.DecoderTypeDetail = 1;
  auto property = std::make_unique<TSingleTransducerProperty>(window.get());
  TransducerDeviceReader reader = property->DeviceReader();
  property.reset();
  config.DecoderTypeDetail = 0;  // changed by the GUI thread after the reader was made
  log.Take();
  TransducerDeviceReadings readings;
  ASSERT_TRUE(testsupport::SessionOf(*window).Run(
      [reader, block = decoder->block](TDecoder& d) { return reader(d, block); },
      [&readings](TransducerDeviceReadings r) { readings = std::move(r); }));
  Settle(*window);
  EXPECT_EQ(readings.firstHoldingRegister, std::optional<uint16_t>(0x40));
  EXPECT_FALSE(readings.typeDetail);
  EXPECT_EQ(log.Take(), Strings{"ReadFileRecord 1 11"});
  EXPECT_FALSE(readings.fileRecord) << "the fake's file-record read fails";
}

TEST_F(ChannelWorkerTest, AStalledDeviceLeavesTheWindowResponsive) {
  Open();
  window->show();  // offscreen: the preparation is posted when the window is first shown
  Report(MESSAGE_POLUCHEN_ID);
  ASSERT_TRUE(Eventually([&] { return decoder->Blocked(); }));

  // While the request waits on the device the window takes its posted messages.
  Report(MESSAGE_SBOI_SYNCHRO);
  platform::PostCall(window.get(), [w = window.get()] { w->RefreshValueCaptions(); });
  DeliverPosted();
  const Strings calls = log.Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CHANNEL_PREPARATION_Processor"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "RefreshValueCaptions"), calls.end());
  EXPECT_EQ(Lines(), Strings{"Сбой синхронизации"});
  EXPECT_TRUE(decoder->Blocked()) << "all of that while the device still had not answered";

  // The request ends by its time-out: the window reports the failure.
  decoder->Release(RET_CODE_ANSWER_TIMEOUT);
  Settle(*window);
  EXPECT_EQ(Lines(), (Strings{"Сбой синхронизации", "Не удалось получить служебные данные датчика"}));
  EXPECT_EQ(window->State().AlarmOn(), 1);
}

}  // namespace
