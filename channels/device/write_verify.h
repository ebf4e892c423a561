// The write-and-verify sequence of the dialogs that write a transducer's service information
// into its memory (sensitivity correction, the correction dialogs): stop measuring, write the
// block, give the transducer time, restart measuring, wait for the service information to come
// again and read it back. The caller compares what came back.
//
// Threads: the device steps run one after another on the channel window's request worker; the
// pauses between them are timers on the GUI thread (through an IStepPauser, which tests replace to
// record them), so the GUI thread never sleeps and the window's own requests (its reading of the
// service information on message 2) run between the steps. The result comes back on the GUI
// thread, as the worker's results do, by a posted message.
//
// The sequence reaches its channel window only as an IWriteVerifyOwner (below). While it runs the
// window holds its decoder open (BeginDeviceSequence: a Close waits for the sequence's end). Once
// measuring was stopped, the restart is always attempted, also after a failed write; the failure
// is reported after it.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "channels/device/device_session.h"
#include "decoders/service_info.h"

class TDecoder;

// What a write-and-verify sequence needs of the channel window it runs on; the window implements
// it. GUI thread.
class IWriteVerifyOwner : public virtual IDeviceOwner {
 public:
  // The window: the sequence is its child and goes with it.
  virtual QObject* SequenceParent() = 0;
  // The service information the window holds: the block before the write.
  virtual const ServiceInfoBytes& HeldServiceInfo() const = 0;
  // The block was written: the window's decoded service information is no longer the
  // transducer's (it is identified again when the new block comes).
  virtual void ForgetServiceInfo() = 0;
  // While a sequence runs the window keeps its decoder open: a Close waits for the last one's end.
  virtual void BeginDeviceSequence() = 0;
  virtual void EndDeviceSequence() = 0;

 protected:
  ~IWriteVerifyOwner() = default;
};

// The pauses of a sequence. Pause calls then on the GUI thread after about ms milliseconds, never
// from inside Pause itself, and not at all once context is gone.
class IStepPauser {
 public:
  virtual ~IStepPauser() = default;
  virtual void Pause(uint32_t ms, QObject* context, std::function<void()> then) = 0;
};
// The pauser of the programs: a single-shot timer.
std::shared_ptr<IStepPauser> TimerStepPauser();

// The decoder's service-information-received flags: EstID (the classic reading threads) and the
// current-generation flags (ClearServiceInfoFlags).
bool ServiceInfoReceived(const TDecoder& decoder);
void ClearServiceInfoReceived(TDecoder& decoder);

struct WriteVerifyPlan {
  ServiceInfoBytes block{};      // what is written
  bool readOldFirst = false;     // read the current block first (for the per-byte wait)
  bool stopMeasuring = true;     // ImportantOperationBeginPrepare before the write
  bool restartMeasuring = true;  // ImportantOperationEndPrepare after it (always once stopped)
  bool clearWindowFlags = true;  // the window's service information forgotten after the write
  size_t compareLength = 0;      // bytes of old and new compared for the per-byte wait
  uint32_t bytePauseMs = 150;    // per changed byte
  uint32_t extraWaitMs = 0;      // once more, when not 0
  int32_t waitPolls = 10;        // pauses while waiting for the service information
  uint32_t pollMs = 200;
  const char* tag = "TWriteVerifySequence";  // log tag of the steps
  // A stop that failed may have been made in part: the restart is attempted then too.
  bool restartAfterFailedStop = false;
  // The restart's log line names the number of changed bytes ("Count=%d").
  bool logChangedCount = false;
};

struct WriteVerifyResult {
  enum class Outcome {
    ReadBack,  // the block came back (readBack): the caller compares
    Failed,    // a step failed (failedStep, rc)
    Timeout,   // the service information did not come again within the polls
  };
  enum class Step { None, NoDecoder, Stop, Write, Restart, ReadBack };

  Outcome outcome = Outcome::Failed;
  Step failedStep = Step::None;
  int32_t rc = 0;
  bool stopped = false;        // measuring was stopped
  bool restartFailed = false;  // the restart after a failed write failed too
  int32_t changedBytes = 0;
  int32_t pollsMade = 0;
  ServiceInfoBytes oldBlock{};
  ServiceInfoBytes readBack{};
};

class TWriteVerifySequence : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const WriteVerifyResult&)>;

  // Starts a sequence on the window (GUI thread). It is a child of the window, ends by calling
  // done on the GUI thread, then deletes itself; it goes with the window if that goes first (then
  // done is not called). Returns the sequence (null when it could not start: done has then been
  // called with NoDecoder).
  static TWriteVerifySequence* Start(IWriteVerifyOwner* window, const WriteVerifyPlan& plan,
                                     std::shared_ptr<IStepPauser> pauser, Done done);
  ~TWriteVerifySequence() override;

 private:
  TWriteVerifySequence(IWriteVerifyOwner* window, const WriteVerifyPlan& plan,
                       std::shared_ptr<IStepPauser> pauser, Done done);
  // The window while it lives (null once it has gone).
  IWriteVerifyOwner* Window() const { return parent_ ? window_ : nullptr; }
  struct WriteAnswer;
  void Begin();
  void Written(const WriteAnswer& a);
  void PauseBytes(int32_t left);
  void Restart(bool thenFinishFailed);
  void Poll();
  void ReadBack();
  void Finish();
  void Fail(WriteVerifyResult::Step step, int32_t rc);

  IWriteVerifyOwner* window_;
  QPointer<QObject> parent_;  // the window as a QObject: null once it has gone
  WriteVerifyPlan plan_;
  std::shared_ptr<IStepPauser> pauser_;
  Done done_;
  WriteVerifyResult result_;
  bool finished_ = false;
};
