// A reading thread stopped from inside its own body (a listener closing its decoder during a
// call): the stop returns at once instead of waiting for itself, the thread ends when the call
// returns, and a later stop from another thread joins it. The simulator's generator does the
// same when a listener closes the simulator, and the decoder opens again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "decoders/decoder_codes.h"
#include "decoders/potok_read_base.h"
#include "decoders/simulator/decoder_simulator.h"
#include "decoders/simulator/potok_read_simulator.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using testsupport::Eventually;

class SelfStopThread : public TPotokReadBASE {
 public:
  SelfStopThread(DecoderParams* params, std::function<void(SelfStopThread&)> body)
      : TPotokReadBASE(false, 0, params, 1), body_(std::move(body)) {}
  ~SelfStopThread() override { JoinNow(); }
  void Read() override { body_(*this); }

 private:
  std::function<void(SelfStopThread&)> body_;
};

TEST(SelfStop, StopFromTheThreadItselfReturnsAtOnceAndTheOwnerJoinsLater) {
  // A stop that waited for its own thread would sit out this whole wait before returning.
  testsupport::ScopedTimeouts timeouts([](Timeouts& t) { t.baseThreadStopMs = 600000; });
  DecoderParams params;
  std::atomic<int> selfResult{-1};
  std::atomic<bool> sawItself{false};
  std::atomic<bool> stopSeen{false};
  auto thread = TPotokReadBASE::Create<SelfStopThread>(&params, [&](SelfStopThread& self) {
    sawItself = TPotokReadBASE::Current() == &self;
    selfResult = self.StopPotok();
    stopSeen = self.Terminated() && self.StopEvent().Wait(0);
  });
  ASSERT_TRUE(Eventually([&] { return thread->Finished(); }));
  EXPECT_TRUE(sawItself);
  EXPECT_EQ(selfResult, 0);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(TPotokReadBASE::Current(), nullptr);
  EXPECT_EQ(thread->StopPotok(), 0);  // joins the ended thread
}

TEST(SelfStop, RequestStopEndsTheBodyAtItsNextStopCheck) {
  DecoderParams params;
  auto thread = TPotokReadBASE::Create<SelfStopThread>(&params, [](SelfStopThread& self) {
    while (self.StopEvent().Wait(1000) == false) {
    }
  });
  thread->RequestStop();
  ASSERT_TRUE(Eventually([&] { return thread->Finished(); }));
  EXPECT_EQ(thread->StopPotok(), 0);
}

// Closes the decoder from inside its n-th data call.
class ClosingListener : public RecordingListener {
 public:
  ClosingListener(TDecoder* decoder, size_t closeAt) : decoder_(decoder), closeAt_(closeAt) {}
  void ReceiveData(DecoderDataRecord* record) override {
    RecordingListener::ReceiveData(record);
    if (DataCount() == closeAt_) closeResult = decoder_->Close();
  }
  std::atomic<int32_t> closeResult{-1};

 private:
  TDecoder* decoder_;
  size_t closeAt_;
};

TEST(SelfStop, SimulatorClosedFromItsOwnListenerStopsThenOpensAgain) {
  testsupport::ScopedTimeouts timeouts([](Timeouts& t) { t.baseThreadStopMs = 600000; });
  DecoderParams params;
  params.DecoderType = kTypeSimulatorD34;
  params.AveragingFactor = 1;
  std::unique_ptr<TDecoder> decoder = CreateSimulatorDecoder(kTypeSimulatorD34, 1, 0, &params);
  auto* simulator = static_cast<TDecoderSimulatorBase*>(decoder.get());
  ClosingListener listener(decoder.get(), 100);
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  TPotokReadSimulatorBase* first = simulator->Generator();
  ASSERT_NE(first, nullptr);

  ASSERT_TRUE(Eventually([&] { return listener.closeResult.load() == RET_CODE_OK; }));
  ASSERT_TRUE(Eventually([&] { return first->Finished(); }));
  // No sample after the one whose call closed the decoder.
  EXPECT_EQ(listener.DataCount(), 100u);

  // Opened again from the test thread: the ended generator is joined, a new one runs.
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 300; }));
  decoder->RemoveListener(&listener);
  EXPECT_EQ(decoder->Close(), RET_CODE_OK);
  EXPECT_EQ(simulator->Generator(), nullptr);
}

}  // namespace
