/*
 * Runs a device write as a chain of callbacks: Begin queues the worker step, Written takes its
 * answer, PauseBytes waits, Restart starts measuring, Poll waits for fresh service information and
 * ReadBack fetches it. Worker lambdas touch only the decoder and copied values, while result_
 * changes in the callbacks through a QPointer that is tested first. Every ending, good or bad,
 * goes through Finish, which reports once and releases the window's hold on the decoder.
 */
#include "channels/device/write_verify.h"

#include <QTimer>
#include <utility>

#include "channels/device/channel_worker.h"
#include "decoders/decoder.h"
#include "foundation/dbg_print.h"

namespace {

// Hands the context to Qt, which drops the call if that object is destroyed before the timer
// fires.
class TimerPauser : public IStepPauser {
 public:
  void Pause(uint32_t ms, QObject* context, std::function<void()> then) override {
    // The timer takes a signed int, so a pause above 0x7FFFFFFF ms is cut to that value instead of
    // turning negative.
    QTimer::singleShot(static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)), context, std::move(then));
  }
};

}  // namespace

std::shared_ptr<IStepPauser> TimerStepPauser() {
  return std::make_shared<TimerPauser>();
}

// Either flag is enough, so both have to be cleared before a new wait, or Poll would take the old
// service information for the new.
bool ServiceInfoReceived(const TDecoder& decoder) {
  return decoder.EstID.load() != 0 || decoder.Stream.ServiceInfoRead.load() != 0;
}

void ClearServiceInfoReceived(TDecoder& decoder) {
  decoder.EstID = 0;
  decoder.Stream.ClearServiceInfoFlags();
}

// What the first worker step did.
struct TWriteVerifySequence::WriteAnswer {
  // Names the step that ended the worker's work early; None means the write went through, and rc
  // then is 0.
  WriteVerifyResult::Step failed = WriteVerifyResult::Step::None;
  int32_t rc = 0;
  // Set only after the stop returned 0, and it obliges Written to restart measuring even when the
  // write failed.
  bool stopped = false;
  ServiceInfoBytes old{};
};

// With no window or decoder, done runs inside this call and null comes back. If Begin cannot queue
// its step, done also runs inside this call, but the pointer returned is the finished sequence,
// which lives only until the event loop handles its deleteLater.
TWriteVerifySequence* TWriteVerifySequence::Start(IWriteVerifyOwner* window, const WriteVerifyPlan& plan,
                                                  std::shared_ptr<IStepPauser> pauser, Done done) {
  if (window == nullptr || !window->Session().HasDecoder()) {
    WriteVerifyResult r;
    r.failedStep = WriteVerifyResult::Step::NoDecoder;
    if (done) done(r);
    return nullptr;
  }
  auto* s =
      new TWriteVerifySequence(window, plan, pauser ? std::move(pauser) : TimerStepPauser(), std::move(done));
  s->Begin();
  return s;
}

TWriteVerifySequence::TWriteVerifySequence(IWriteVerifyOwner* window, const WriteVerifyPlan& plan,
                                           std::shared_ptr<IStepPauser> pauser, Done done)
    : QObject(window->SequenceParent()),
      window_(window),
      parent_(window->SequenceParent()),
      plan_(plan),
      pauser_(std::move(pauser)),
      done_(std::move(done)) {
  // Paired with one EndDeviceSequence, made by Finish or, if the sequence is destroyed unfinished,
  // by the destructor.
  window->BeginDeviceSequence();
  result_.oldBlock = window->HeldServiceInfo();
}

TWriteVerifySequence::~TWriteVerifySequence() {
  // Gone with its window: the window no longer counts it.
  if (!finished_ && Window() != nullptr) window_->EndDeviceSequence();
}

void TWriteVerifySequence::Begin() {
  // The lambda runs on the worker, so it gets copies of the plan and the old block and never reads
  // the sequence's members.
  const WriteVerifyPlan plan = plan_;
  const ServiceInfoBytes old = result_.oldBlock;
  QPointer<TWriteVerifySequence> self(this);
  const bool queued = window_->Session().Run(
      [plan, old](TDecoder& d) {
        WriteAnswer a;
        a.old = old;
        if (plan.readOldFirst) {
          ServiceInfoBytes current = old;
          // A failed read does not end the sequence: the block held by the window stays the one to
          // compare with.
          if (d.ReadTransducerParametrs(current, nullptr) == 0) a.old = current;
        }
        if (plan.stopMeasuring) {
          DbgPrintf(1, plan.tag, "Останов измерений в декодере NKan=%u", d.NKan);
          a.rc = d.ImportantOperationBeginPrepare();
          if (a.rc != 0) {
            DbgPrintf(1, plan.tag, "Команда ImportantOperationBeginPrepare Завершилась с ошибкой RetCode=%d",
                      a.rc);
            a.failed = WriteVerifyResult::Step::Stop;
            // Returns before SaveToEEPROM, so nothing is written while measuring may still be
            // running.
            return a;
          }
          a.stopped = true;
        }
        a.rc = d.SaveToEEPROM(plan.block);
        if (a.rc != 0) {
          DbgPrintf(1, plan.tag, "Команда SaveToEEPROM Завершилась с ошибкой RetCode=%d", a.rc);
          a.failed = WriteVerifyResult::Step::Write;
          return a;
        }
        // From here on the service information that comes is the written one.
        ClearServiceInfoReceived(d);
        return a;
      },
      [self](WriteAnswer a) {
        // The sequence may have been destroyed while the worker was busy; the answer is then
        // dropped.
        if (self) self->Written(a);
      });
  if (!queued) Fail(WriteVerifyResult::Step::NoDecoder, 0);
}

// Takes the worker's answer and chooses the way on: a failure goes to Restart(true) or straight to
// Fail, a success to the waiting.
void TWriteVerifySequence::Written(const WriteAnswer& a) {
  result_.oldBlock = a.old;
  result_.stopped = a.stopped;
  if (a.failed != WriteVerifyResult::Step::None) {
    result_.failedStep = a.failed;
    result_.rc = a.rc;
    // Measuring that was stopped is started again whatever happened to the write.
    if (a.stopped) return Restart(true);
    if (a.failed == WriteVerifyResult::Step::Stop && plan_.restartAfterFailedStop) return Restart(true);
    return Fail(a.failed, a.rc);
  }
  if (plan_.clearWindowFlags && Window() != nullptr) window_->ForgetServiceInfo();
  int32_t changed = 0;
  // The limit keeps the index inside both blocks. With compareLength 0 nothing is compared, so
  // there is no wait per byte.
  const size_t n = std::min(plan_.compareLength, kServiceInfoSize);
  for (size_t i = 0; i < n; ++i) changed += plan_.block[i] != a.old[i] ? 1 : 0;
  result_.changedBytes = changed;
  PauseBytes(changed);
}

// Counts down by calling itself from the pauser. With left 2, bytePauseMs 150 and extraWaitMs 500
// the pauses are 150, 150 and 500 ms; the extra one passes on -1, so that 0 is not met a second
// time and the wait does not repeat.
void TWriteVerifySequence::PauseBytes(int32_t left) {
  QPointer<TWriteVerifySequence> self(this);
  if (left > 0) {
    pauser_->Pause(plan_.bytePauseMs, this, [self, left] {
      if (self) self->PauseBytes(left - 1);
    });
    return;
  }
  if (left == 0 && plan_.extraWaitMs != 0) {
    pauser_->Pause(plan_.extraWaitMs, this, [self] {
      if (self) self->PauseBytes(-1);
    });
    return;
  }
  // A stop that was made forces the restart even if the plan does not ask for one.
  if (plan_.restartMeasuring || result_.stopped) return Restart(false);
  Poll();
}

// With thenFinishFailed the restart only cleans up after an earlier failure: that failure's step
// and code stay in the report, and a failing restart just sets restartFailed. Otherwise a failing
// restart is itself the reported error, and success leads to Poll.
void TWriteVerifySequence::Restart(bool thenFinishFailed) {
  if (Window() == nullptr) return Fail(WriteVerifyResult::Step::NoDecoder, 0);
  const char* tag = plan_.tag;
  // -1 tells the worker to leave the count out of the log line; 0 is a real count and is logged.
  const int32_t count = plan_.logChangedCount ? result_.changedBytes : -1;
  QPointer<TWriteVerifySequence> self(this);
  const bool queued = window_->Session().Run(
      [tag, count](TDecoder& d) {
        if (count >= 0) {
          DbgPrintf(1, tag, "Запуск измерений в декодере Count=%d NKan=%u", count, d.NKan);
        } else {
          DbgPrintf(1, tag, "Запуск измерений в декодере NKan=%u", d.NKan);
        }
        const int32_t rc = d.ImportantOperationEndPrepare();
        if (rc != 0)
          DbgPrintf(1, tag, "Команда ImportantOperationEndPrepare Завершилась с ошибкой RetCode=%d", rc);
        return rc;
      },
      [self, thenFinishFailed](int32_t rc) {
        if (!self) return;
        if (thenFinishFailed) {
          self->result_.restartFailed = rc != 0;
          return self->Fail(self->result_.failedStep, self->result_.rc);
        }
        if (rc != 0) return self->Fail(WriteVerifyResult::Step::Restart, rc);
        self->Poll();
      });
  if (!queued) Fail(thenFinishFailed ? result_.failedStep : WriteVerifyResult::Step::NoDecoder, result_.rc);
}

// The limit is tested before each pause and the flag after it. With the default 10 polls of 200 ms
// the timeout comes after about 2 seconds; waitPolls 0 times out at once.
void TWriteVerifySequence::Poll() {
  if (result_.pollsMade >= plan_.waitPolls) {
    DbgPrintf(1, plan_.tag, "Не удалось получить служебную информацию");
    result_.outcome = WriteVerifyResult::Outcome::Timeout;
    return Finish();
  }
  QPointer<TWriteVerifySequence> self(this);
  pauser_->Pause(plan_.pollMs, this, [self] {
    if (!self) return;
    ++self->result_.pollsMade;
    IWriteVerifyOwner* window = self->Window();
    // The window or its decoder can go away during the pause, so both are checked again before the
    // session is used.
    if (window == nullptr || !window->Session().HasDecoder())
      return self->Fail(WriteVerifyResult::Step::NoDecoder, 0);
    if (window->Session().ServiceInfoReceived()) return self->ReadBack();
    self->Poll();
  });
}

// Called only from Poll, right after it has checked the window, so window_ is used here without
// another test.
void TWriteVerifySequence::ReadBack() {
  const char* tag = plan_.tag;
  const ServiceInfoBytes start = plan_.block;
  QPointer<TWriteVerifySequence> self(this);
  const bool queued = window_->Session().Run(
      [tag, start](TDecoder& d) {
        std::pair<int32_t, ServiceInfoBytes> r{0, start};
        DbgPrintf(1, tag, "Получить новую служ информацию");
        r.first = d.ReadTransducerParametrs(r.second, nullptr);
        if (r.first != 0) DbgPrintf(1, tag, "Ошибка при чтении служебной информации RetCode=%d", r.first);
        return r;
      },
      [self](std::pair<int32_t, ServiceInfoBytes> r) {
        if (!self) return;
        if (r.first != 0) return self->Fail(WriteVerifyResult::Step::ReadBack, r.first);
        // The block is stored only after a read that returned 0; a failed read leaves readBack as
        // it was.
        self->result_.readBack = r.second;
        self->result_.outcome = WriteVerifyResult::Outcome::ReadBack;
        self->Finish();
      });
  if (!queued) Fail(WriteVerifyResult::Step::NoDecoder, 0);
}

void TWriteVerifySequence::Fail(WriteVerifyResult::Step step, int32_t rc) {
  result_.outcome = WriteVerifyResult::Outcome::Failed;
  result_.failedStep = step;
  result_.rc = rc;
  Finish();
}

// The report is made before EndDeviceSequence, so the window still holds its decoder open while
// done runs. Deletion is deferred because this can be called from deep inside the sequence's own
// methods, which still have to return.
void TWriteVerifySequence::Finish() {
  if (finished_) return;
  finished_ = true;
  Done done = std::move(done_);
  const WriteVerifyResult result = result_;
  if (done) done(result);
  // After the report: a Close that waited for the sequence is made now.
  if (Window() != nullptr) window_->EndDeviceSequence();
  deleteLater();
}
