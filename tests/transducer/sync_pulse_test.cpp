// The synchronisation pulse: a round of window pulses on every 20th wake in channel order, the
// stop that never waits for the thread (also while a tick is held), Disarm, and the main window's
// pulse thread that exists only with NeedSynchro and is gone, with no window called any more, once
// the program closed, its end never joined on the GUI thread.
#include "transducer/sync_pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/window/base_channel.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/request_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"

namespace {

::testing::Environment* const kSyncPulseQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_sync_pulse_test", true));

using rectest::Dw;
using rectest::Key;

// Calls recorded from any thread.
class SyncCallLog {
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
  SyncCallLog log;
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
  SyncCallLog log;
  SynchronizationTicker ticker([&](int32_t n) { log.Add(n); }, {false, true});
  auto pulse = std::make_unique<TSynchronizationPulse>([&] { ticker.SynchronizationTick(); });
  ASSERT_TRUE(testsupport::Eventually([&] { return log.Size() >= 3; }));
  pulse->LowerPriority();
  EXPECT_FALSE(pulse->PriorityRaised());
  pulse->StopPotok();
  ASSERT_TRUE(testsupport::Eventually([&] { return pulse->Ended(); }));
  const size_t after = log.Size();
  pulse.reset();
  EXPECT_EQ(log.Size(), after) << "no pulse once the thread ended";
  for (int32_t n : log.Calls()) EXPECT_EQ(n, 2);
}

// The stop is the GUI thread's: it tells the thread to end and returns at once, even while a tick
// is held (the stop rounds are long enough that a waiting stop would still be waiting when the
// tick is let go); the destructor joins once the tick ends.
TEST(SynchronizationPulseTest, StopReturnsAtOnceWhileATickIsHeld) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->syncPulseMs = 2;
  timeouts->threadStopRounds = 1000;
  timeouts->threadStopRoundMs = 100;
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::atomic<int> ticks{0};
  auto pulse = std::make_unique<TSynchronizationPulse>([&] {
    ++ticks;
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, testsupport::kGenerousWait, [&] { return inside; }));
  }
  // Lets the tick go once the stop has returned, or after a generous while when it does not.
  std::atomic<bool> stopReturned{false};
  std::thread releaser([&] {
    testsupport::Eventually([&] { return stopReturned.load(); }, std::chrono::seconds(5));
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  });
  const int32_t rc = pulse->StopPotok();
  const bool endedAtStop = pulse->Ended();
  stopReturned = true;
  releaser.join();
  EXPECT_EQ(rc, 1) << "the stop returned before the held tick ended";
  EXPECT_FALSE(endedAtStop);
  EXPECT_TRUE(testsupport::Eventually([&] { return pulse->Ended(); }));
  pulse.reset();  // joins
  EXPECT_EQ(ticks.load(), 1) << "no tick after the stop";
}

// Disarm waits for a window call in progress (it only queues a request) and no window is called
// after it: the windows may close while the thread is still ending.
TEST(SynchronizationTickerTest, DisarmEndsAfterTheWindowCallInProgressAndStopsTheRound) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  SyncCallLog log;
  SynchronizationTicker ticker(
      [&](int32_t n) {
        log.Add(n);
        if (n != 1) return;
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      },
      {true, true, true});
  std::thread pulse([&] {
    for (uint32_t i = 0; i < SynchronizationTicker::kWakesPerPulse; ++i) ticker.SynchronizationTick();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, testsupport::kGenerousWait, [&] { return inside; }));
  }
  std::atomic<bool> disarmed{false};
  std::thread disarm([&] {
    ticker.Disarm();
    disarmed = true;
  });
  // Disarm has begun (the rest of the round is off) and waits for the call in progress; give it
  // the chance to return early (it must not while channel 1 is being called).
  const bool disarming = testsupport::Eventually([&] { return !ticker.Armed(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool disarmedDuringCall = disarmed.load();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  disarm.join();
  pulse.join();
  EXPECT_TRUE(disarming);
  EXPECT_FALSE(disarmedDuringCall);
  EXPECT_EQ(log.Calls(), (std::vector<int32_t>{1})) << "channels 2 and 3 were not called after Disarm";
}

// A channel window that counts its pulses.
class PulseWindow : public TFBaseChannel {
 public:
  PulseWindow(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel, SyncCallLog* log)
      : TFBaseChannel(hostWindow, host, config, channel), log_(log) {
    State().SetPrepared(1);
  }
  ~PulseWindow() override { ReleaseDecoder(); }
  void SynchronizationPulse() override { log_->Add(NKan); }

 private:
  SyncCallLog* log_;
};

class MainFormPulseTest : public rectest::RecordingFixture {
 protected:
  transducer::MainFormOptions PulseOptions(SyncCallLog& log) {
    transducer::MainFormOptions o = Options();
    o.makeWindow = [&log](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                          QWidget* parent) -> TFBaseChannel* {
      auto* w = new PulseWindow(hostWindow, host, &c, index + 1, &log);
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
  SyncCallLog log;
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
  EXPECT_TRUE(testsupport::Eventually([&] { return !form.PulseEnding(); }));
  const size_t closed = log.Size();
  QCoreApplication::processEvents();
  EXPECT_EQ(log.Size(), closed) << "no window is called once the close went ahead";
}

// The pulse thread's end is held (its last step after the stop): the window closes and goes while
// it is held, and the GUI thread goes on turning; the thread is joined with the program's other
// background work at the end.
TEST_F(MainFormPulseTest, ClosingTheWindowNeverJoinsAHeldPulseEndOnTheGuiThread) {
  timeouts->syncPulseMs = 2;
  Store(2, Dw("NeedSynchro", 1), TwoChannels());
  SyncCallLog log;
  testsupport::Gate end;
  transducer::MainFormOptions o = PulseOptions(log);
  o.pulseEnding = [&end] { end.Wait(); };
  auto form = std::make_unique<transducer::TMainForm>(o);
  Start(*form);
  ASSERT_NE(form->PulseThread(), nullptr);
  // Lets the end go once the window has gone, or after a generous while when its end waits for it.
  std::atomic<bool> gone{false}, released{false};
  std::thread releaser([&] {
    testsupport::Eventually([&] { return gone.load(); }, std::chrono::seconds(5));
    released = true;
    end.Open();
  });
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(testsupport::Eventually([&] { return end.Entered(); }))
      << "the stopped pulse thread never reached its end";
  EXPECT_TRUE(form->PulseEnding());
  form.reset();
  const bool heldWhenGone = !released.load();
  bool turned = false;
  platform::PostCall(QCoreApplication::instance(), [&turned] { turned = true; });
  QCoreApplication::processEvents();
  const bool heldWhileTurning = !released.load();
  gone = true;
  releaser.join();
  EXPECT_TRUE(heldWhenGone) << "the window's end waited for the pulse thread";
  EXPECT_TRUE(turned);
  EXPECT_TRUE(heldWhileTurning) << "the GUI thread turned only once the pulse thread had ended";
  platform::TRequestRunner::JoinRetired();  // the program's end: the thread is joined here
}

TEST_F(MainFormPulseTest, NoThreadWithoutNeedSynchro) {
  timeouts->syncPulseMs = 2;
  Store(2, "", TwoChannels());
  SyncCallLog log;
  transducer::TMainForm form(PulseOptions(log));
  Start(form);
  EXPECT_EQ(form.PulseThread(), nullptr);
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(log.Calls().empty());
}

}  // namespace
