// The synchronisation pulse: a round of window pulses on every 20th wake in channel order, the
// stop with and without a thread that ends in time, and the main window's pulse thread that exists
// only with NeedSynchro and is gone, with no window called any more, once the program closed.
#include "transducer/sync_pulse.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "channels/base_channel.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_sync_pulse_test", true));

using rectest::Dw;
using rectest::Key;

// Calls recorded from any thread.
class CallLog {
 public:
  void Add(int32_t channel) {
    std::lock_guard lock(m_);
    calls_.push_back(channel);
  }
  std::vector<int32_t> Calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  size_t Size() const { return Calls().size(); }

 private:
  mutable std::mutex m_;
  std::vector<int32_t> calls_;
};

TEST(SynchronizationTickerTest, OnePulseRoundPerTwentyWakesInChannelOrder) {
  CallLog log;
  SynchronizationTicker ticker([&](int32_t n) { log.Add(n); },
                               {true, false, true, true, false, false, false, true});
  for (int i = 0; i < 19; ++i) ticker.SynchronizationTick();
  EXPECT_TRUE(log.Calls().empty()) << "nothing before the 20th wake";
  ticker.SynchronizationTick();
  EXPECT_EQ(log.Calls(), (std::vector<int32_t>{1, 3, 4, 8}));
  EXPECT_EQ(ticker.Counter(), 0u);
  for (int i = 0; i < 20; ++i) ticker.SynchronizationTick();
  EXPECT_EQ(log.Calls(), (std::vector<int32_t>{1, 3, 4, 8, 1, 3, 4, 8}));
  ticker.Disarm();
  for (int i = 0; i < 20; ++i) ticker.SynchronizationTick();
  EXPECT_EQ(log.Size(), 8u) << "a disarmed ticker calls no window";
}

TEST(SynchronizationPulseTest, WakesUntilStoppedAndEndsInTime) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->syncPulseMs = 2;
  CallLog log;
  SynchronizationTicker ticker([&](int32_t n) { log.Add(n); }, {false, true});
  auto pulse = std::make_unique<TSynchronizationPulse>([&] { ticker.SynchronizationTick(); });
  ASSERT_TRUE(testsupport::Eventually([&] { return log.Size() >= 3; }));
  pulse->LowerPriority();
  EXPECT_FALSE(pulse->PriorityRaised());
  EXPECT_EQ(pulse->StopPotok(), 0);
  const size_t after = log.Size();
  pulse.reset();
  EXPECT_EQ(log.Size(), after) << "no pulse once the thread ended";
  for (int32_t n : log.Calls()) EXPECT_EQ(n, 2);
}

TEST(SynchronizationPulseTest, ThreadThatMissesTheWaitIsReportedAndStillJoined) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->syncPulseMs = 2;
  timeouts->threadStopRounds = 2;
  timeouts->threadStopRoundMs = 5;
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  CallLog log;
  SynchronizationTicker ticker(
      [&](int32_t n) {
        log.Add(n);
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      },
      {true, true, true});
  auto pulse = std::make_unique<TSynchronizationPulse>([&] { ticker.SynchronizationTick(); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, testsupport::kGenerousWait, [&] { return inside; }));
  }
  ticker.Disarm();  // what the main window does before stopping the thread
  EXPECT_EQ(pulse->StopPotok(), 1) << "the window call outlasts the stop wait";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  pulse.reset();  // joins
  EXPECT_EQ(log.Calls(), (std::vector<int32_t>{1})) << "channels 2 and 3 were not called after the stop";
}

// A channel window that counts its pulses.
class PulseWindow : public TFBaseChannel {
 public:
  PulseWindow(QObject* host, ChannelConfig* config, int32_t channel, CallLog* log)
      : TFBaseChannel(host, config, channel), log_(log) {
    State().SetPrepared(1);
  }
  ~PulseWindow() override { ReleaseDecoder(); }
  void SynchronizationPulse() override { log_->Add(NKan); }

 private:
  CallLog* log_;
};

class MainFormPulseTest : public rectest::RecordingFixture {
 protected:
  transducer::MainFormOptions PulseOptions(CallLog& log) {
    transducer::MainFormOptions o = Options();
    o.makeWindow = [&log](QObject* host, ChannelConfig& c, int32_t index, QWidget* parent) -> TFBaseChannel* {
      auto* w = new PulseWindow(host, &c, index + 1, &log);
      w->setParent(parent);
      return w;
    };
    return o;
  }
  static std::string TwoChannels() {
    return Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 4);
  }
};

TEST_F(MainFormPulseTest, PulseRunsWithNeedSynchroAndStopsBeforeTheWindowsClose) {
  timeouts->syncPulseMs = 2;
  Store(2, Dw("NeedSynchro", 1), TwoChannels());
  CallLog log;
  transducer::TMainForm form(PulseOptions(log));
  Start(form);
  ASSERT_NE(form.PulseThread(), nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return log.Size() >= 6; }));
  const std::vector<int32_t> calls = log.Calls();
  for (size_t i = 0; i + 1 < calls.size(); i += 2) {
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(calls[i + 1], 2);
  }
  EXPECT_TRUE(form.close());
  EXPECT_EQ(form.PulseThread(), nullptr);
  const size_t closed = log.Size();
  QCoreApplication::processEvents();
  EXPECT_EQ(log.Size(), closed) << "no window is called once the close went ahead";
}

TEST_F(MainFormPulseTest, NoThreadWithoutNeedSynchro) {
  timeouts->syncPulseMs = 2;
  Store(2, "", TwoChannels());
  CallLog log;
  transducer::TMainForm form(PulseOptions(log));
  Start(form);
  EXPECT_EQ(form.PulseThread(), nullptr);
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(log.Calls().empty());
}

}  // namespace
