// Shared pieces of the channel-window tests: the QApplication environment, a fake decoder, a
// channel window that records what the base asks of its presentation operations, a recorder
// and a host window that collect what they are given.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channels/device/channel_worker.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/host.h"
#include "channels/window/base_channel.h"
#include "channels/window/transducer_property.h"
#include "channels/window_messages.h"
#include "decoders/decoder.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/request_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/qt_environment.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"

namespace channeltest {

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("channels_test"));
// The fakes log to objects of the test: a window's Close waits for its decoder's close here
// (the same closer the programs use, joined at once). Tests of the background close turn it on.
inline const bool kCloseWaited = (TDeviceSession::SetCloseInBackground(false), true);

// Background close within one test.
class ScopedBackgroundClose {
 public:
  ScopedBackgroundClose() : before_(TDeviceSession::SetCloseInBackground(true)) {}
  ~ScopedBackgroundClose() {
    platform::TRequestRunner::JoinRetired();
    TDeviceSession::SetCloseInBackground(before_);
  }
  ScopedBackgroundClose(const ScopedBackgroundClose&) = delete;
  ScopedBackgroundClose& operator=(const ScopedBackgroundClose&) = delete;

 private:
  bool before_;
};

// Calls in order, shared by the fakes of one test.
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  size_t Size() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeDecoder : public TDecoder {
 public:
  FakeDecoder(uint32_t nKan, DecoderParams* params, CallLog* log) : TDecoder(nKan, 0, params), log_(log) {}
  ~FakeDecoder() override { log_->Add("decoder deleted"); }

  int32_t Open(int64_t startCounter, uint8_t mode) override {
    log_->Add("Open " + std::to_string(startCounter) + " " + std::to_string(mode));
    return openResult;
  }
  int32_t Close() override {
    log_->Add("decoder Close");
    return 0;
  }
  int32_t SetParametrs(int64_t startCounter, uint16_t averaging, uint32_t period, uint32_t filter,
                       std::span<const float, 6> corrections) override {
    std::string s = "SetParametrs " + std::to_string(startCounter) + " " + std::to_string(averaging) + " " +
                    std::to_string(period) + " " + std::to_string(filter);
    for (float c : corrections) s += " " + std::to_string(c);
    log_->Add(s);
    if (onSetParametrs) onSetParametrs();
    return 0;
  }
  int32_t SetPopravka(std::span<const float, 6> corrections) override {
    log_->Add("SetPopravka " + std::to_string(corrections[0]));
    return 0;
  }
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override {
    log_->Add("ReadTransducerParametrs");
    if (readResult != 0) return readResult;
    info = block;
    if (idText != nullptr) *idText = identifier;
    return 0;
  }
  int32_t ReadFullID(ServiceInfoBytes& info) override {
    log_->Add("ReadFullID");
    if (readResult != 0) return readResult;
    info = block;
    return 0;
  }
  int32_t GetDecoderDifferences(DecoderDifferences& out) override {
    log_->Add("GetDecoderDifferences");
    out = differences;
    return 0;
  }
  int32_t ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize> registers) override {
    if (!holdingRegisters) return -1;
    std::copy(holdingRegisters->begin(), holdingRegisters->end(), registers.begin());
    return 0;
  }
  int32_t ReadDecoderTypeDetail(int16_t& detail) override {
    if (!typeDetail) return -1;
    detail = *typeDetail;
    return 0;
  }
  void GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize> info) override {
    std::copy(wifiInfo.begin(), wifiInfo.end(), info.begin());
  }
  int32_t ReadFileRecord(uint8_t file, uint8_t record, std::span<uint8_t> answer, int32_t& length) override {
    log_->Add("ReadFileRecord " + std::to_string(file) + " " + std::to_string(record));
    length = fileRecordLength;
    std::copy_n(fileRecord.begin(), std::min(fileRecord.size(), answer.size()), answer.begin());
    return fileRecordResult;
  }
  int32_t SetSynchroTime() override {
    log_->Add("SetSynchroTime");
    if (onSetSynchroTime) onSetSynchroTime();
    return 0;
  }

  std::function<void()> onSetParametrs;    // on the worker thread, within SetParametrs
  std::function<void()> onSetSynchroTime;  // within SetSynchroTime, on the thread that asks it
  int32_t openResult = 0;
  int32_t readResult = 0;
  ServiceInfoBytes block{};
  std::string identifier = "16962a";
  DecoderDifferences differences{};
  std::optional<std::array<uint8_t, kHoldingRegistersSize>> holdingRegisters;
  std::optional<int16_t> typeDetail;
  std::array<uint8_t, kWifiTransducerInfoSize> wifiInfo{};
  std::vector<uint8_t> fileRecord;
  int32_t fileRecordLength = 0;
  int32_t fileRecordResult = -1;

 private:
  CallLog* log_;
};

class FakeRecorder : public IChannelRecorder {
 public:
  explicit FakeRecorder(CallLog* log) : log_(log) {}
  int32_t Start(double t) override {
    log_->Add("recorder Start " + std::to_string(t));
    return 0;
  }
  void Break(int32_t kind) override { log_->Add("recorder Break " + std::to_string(kind)); }
  void Recovery() override { log_->Add("recorder Recovery"); }
  void SaveToFile(const SampleRecord&) override {}
  void StopZapis(std::span<const SobitieRecord> events) override {
    log_->Add("recorder StopZapis " + std::to_string(events.size()));
  }

 private:
  CallLog* log_;
};

// Collects the messages posted to the host window.
class HostWindow : public QObject {
 public:
  struct Message {
    uint32_t code;
    uintptr_t wParam;
    intptr_t lParam;
  };
  bool event(QEvent* e) override {
    if (const auto* m = platform::PostedMessage::From(e)) {
      messages.push_back({m->code(), m->wParam(), m->lParam()});
      return true;
    }
    return QObject::event(e);
  }
  std::vector<Message> messages;
};

// A channel window whose presentation operations (its own view) write into the call log, with a
// fixed clock.
class TestWindow : public TFBaseChannel, public TNoChannelView {
 public:
  TestWindow(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel, CallLog* log)
      : TFBaseChannel(hostWindow, host, config, channel), log_(log) {
    SetView(this);
  }

  double GetComputerCurrentTime() override { return clock; }
  int32_t StopMeasuringKanala(int32_t full) override {
    log_->Add("StopMeasuringKanala " + std::to_string(full));
    return 0;
  }
  void StopZapisKanala(int32_t flag) override { log_->Add("StopZapisKanala " + std::to_string(flag)); }
  void SaveWindowState() override { log_->Add("SaveWindowState"); }
  void BreakGraphs() override { log_->Add("BreakGraphs"); }
  void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                      std::string_view caption) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "AddEventMarker %.2f %d %d %06x ", time, number, style, colour);
    log_->Add(buf + std::string(caption));
  }
  void ScrollToTime(double time, double, bool, bool) override {
    log_->Add("ScrollToTime " + std::to_string(time));
  }
  void UpdateOpenDialogs() override { log_->Add("UpdateOpenDialogs"); }
  void ShowTemperature(float t) override { log_->Add("ShowTemperature " + std::to_string(t)); }
  void ShowTransducerInfo() override { log_->Add("ShowTransducerInfo"); }
  void ArrangeComponents(int32_t flag) override { log_->Add("ArrangeComponents " + std::to_string(flag)); }
  void EnableToolBar(int32_t on) override { log_->Add("EnableToolBar " + std::to_string(on)); }
  void AfterServiceInfoAccepted() override { log_->Add("AfterServiceInfoAccepted"); }
  void SetReviewMode(bool on) override { log_->Add(std::string("SetReviewMode ") + (on ? "1" : "0")); }
  void ApplyCorrections(const std::optional<TChannelSettingsStore::StoredCorrections>& stored) override {
    log_->Add("ApplyCorrections");
    TFBaseChannel::ApplyCorrections(stored);
  }
  void ShowCorrections() override { log_->Add("ShowCorrections"); }
  void PrepareZapis(const RecordingKinds& kinds) override {
    std::string s = "PrepareZapis";
    for (uint8_t k : kinds) s += " " + std::to_string(k);
    log_->Add(s);
    TFBaseChannel::PrepareZapis(kinds);
  }
  void ControlButtonPressed() override { log_->Add("ControlButtonPressed"); }
  void ControlButtonReleased() override { log_->Add("ControlButtonReleased"); }
  void ControlButton2Pressed() override { log_->Add("ControlButton2Pressed"); }
  void ControlButton2Released() override { log_->Add("ControlButton2Released"); }
  void ApplyWiFiInfo() override { log_->Add("ApplyWiFiInfo"); }
  void InitTemperature() override { log_->Add("InitTemperature"); }
  void SetExtraQuantity() override { log_->Add("SetExtraQuantity"); }
  int32_t GetDecimals(float, float) override { return decimalsResult; }
  void CHANNEL_PREPARATION_Processor() override { log_->Add("CHANNEL_PREPARATION_Processor"); }
  void RefreshValueCaptions() override { log_->Add("RefreshValueCaptions"); }
  void DecoderOpened(int32_t rc) override { log_->Add("DecoderOpened " + std::to_string(rc)); }

  double clock = 0;
  int32_t decimalsResult = -2;

 private:
  CallLog* log_;
};

// Hands out the posted messages of the whole process (GUI thread), including those that the
// handlers post in turn (a handler's own posts wait for the next round).
inline void DeliverPosted() {
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // typed calls of charts and panels
  }
}

// Process-wide state as a live channel window finds it at a program's start: globals and settings
// fresh, the program's folder "Transducer" with its log under env's documents folder.
inline void ResetLiveWindowState(const testsupport::TempEnvironment& env) {
  Globals() = ProcessGlobals{};
  GlobalSettingsRecord() = GlobalSettings{};
  SetProgramFolderName("Transducer");
  std::filesystem::create_directories(env.documents() / "Transducer");
  dbgprint_detail::ResetForTests();
}

// Shows a live window in a sub-window of area as the main window does; the sub-window outlives the
// window's close (the test deletes it), so a closed window can still be looked at.
inline QMdiSubWindow* ShowInMdiArea(QMdiArea& area, QWidget* window, int width, int height) {
  QMdiSubWindow* sub = area.addSubWindow(window);
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  area.resize(width, height);
  area.show();
  sub->show();
  return sub;
}

// A live window that counts the listener calls reaching it.
template <typename Window>
class CountingWindow : public Window {
 public:
  using Window::Window;
  void ReceiveData(DecoderDataRecord* r) override {
    calls.fetch_add(1);
    Window::ReceiveData(r);
  }
  std::atomic<int> calls{0};
};

// Closes a measuring window: it lets its decoder go, and no listener call reaches it afterwards
// (nothing is waited for, so one that would arrive late gets 100 ms to show).
template <typename Window>
void CloseAndExpectNoLaterCall(CountingWindow<Window>& w) {
  w.Close();
  EXPECT_EQ(testsupport::DecoderOf(w), nullptr);
  const int after = w.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w.calls.load(), after) << "no listener call after Close";
}

// The calls with those starting with devicePrefix moved to the end, in their order: requests the
// window queues on its worker run while the window goes on, so they land anywhere after the step
// that queued them.
inline std::vector<std::string> DeviceCallsLast(std::vector<std::string> calls,
                                                const std::string& devicePrefix) {
  std::stable_partition(calls.begin(), calls.end(),
                        [&](const std::string& c) { return c.rfind(devicePrefix, 0) != 0; });
  return calls;
}

// Runs the GUI thread's posted messages, the window's request worker and its settings reads until
// they are quiet: a message handler's request, its result and what the result's handling posts in
// turn.
inline void Settle(TFBaseChannel& window) {
  for (int round = 0; round < 4; ++round) {
    DeliverPosted();
    EXPECT_TRUE(testsupport::Eventually([&] {
      return testsupport::SessionOf(window).Worker().Idle() ||
             testsupport::SessionOf(window).Worker().Closed();
    })) << "the window's request worker did not finish";
    EXPECT_TRUE(testsupport::Eventually([&] { return window.SettingsReadsIdle(); }))
        << "the window's settings reads did not finish";
  }
  DeliverPosted();
}

// The live window's correction dialog through the modal handler: it opens once, owned by the
// window and remembered by it while open; UpdateOpenDialogs while it is open makes its frame anew;
// once it closed the window remembers none and UpdateOpenDialogs leaves it alone.
template <typename Dialog, typename Window>
void ExpectCorrectionDialogWired(Window& w) {
  int opened = 0;
  bool rebuilt = false;
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    auto* dialog = qobject_cast<Dialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    ++opened;
    EXPECT_EQ(w.CorrectionDialog(), dialog);
    EXPECT_EQ(dialog->parentWidget(), &w);
    QPointer<TRParamFrame> before = dialog->Frame();
    EXPECT_NE(before, nullptr);
    w.UpdateOpenDialogs();  // new service information while it is open
    rebuilt = dialog->Frame() != nullptr && dialog->Frame() != before.data();
    return int(QDialog::Rejected);
  });
  w.ShowCorrectionDialog();
  platform::SetModalDialogHandler(previous);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(rebuilt) << "an open correction dialog makes its frame anew";
  EXPECT_EQ(w.CorrectionDialog(), nullptr);
  w.UpdateOpenDialogs();
  DeliverPosted();
}

}  // namespace channeltest
