// The export threads and the job that owns them. An ExportThread is one worker of an export:
// Prepare creates its files on the caller's thread (so a failure starts nothing), Start registers
// it with the progress window and starts it, and when its run ends it detaches from the window
// with its result code. ExportJob owns every thread of one export, stops and joins them; a
// thread never outlives its job, and the job never outlives the readers it was given.
//
// The window may go before the threads end (the dialog closed, the program ending): DetachWindow
// ends every call of the threads to it first. The export session of the programs
// (export/ui/export_session.h) then destroys the job, and so joins the threads, on its request
// runner, so that no window waits for an export's disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/wait_listener.h"

namespace exporting {

// Progress is reported once per this many rows (or grid steps).
inline constexpr uint64_t kProgressStep = 20000;
inline constexpr char kNoDataText[] = "Нет данных для преобразования";
inline constexpr char kErrorOpeningDataFile[] = "Ошибка при открытии файла с данными\r\nФайл: %s";
inline constexpr char kTooLargeText[] = "Объём данных файла WAV больше 4 ГБ\r\nФайл: %s";

class ExportThread : public IWaitListener {
 public:
  explicit ExportThread(IWaitWindow* window) : window_(window) {}
  ~ExportThread() override;  // stops and joins
  ExportThread(const ExportThread&) = delete;
  ExportThread& operator=(const ExportThread&) = delete;

  // Creates the thread's output files. 0, or kRetFailed with the text for the user's box in
  // message (nothing of this thread's files is left then).
  virtual int32_t Prepare(std::string& message) = 0;
  // Removes every file Prepare made (the attempt is given up before any thread started).
  virtual void DiscardFiles() = 0;

  // Registers with the window (once); Start registers too when this was not called.
  void Register();
  void Start();
  void RequestStop() { stopFlag_.store(true); }
  void Join();
  bool Started() const { return thread_.joinable(); }  // started and not joined yet (owner's thread)
  bool Finished() const { return finished_.load(); }
  // The run is over, its last window call included: a join returns at once.
  bool Returned() const { return returned_.load(); }
  int32_t RetCode() const { return retCode_.load(); }
  // No window call of this thread follows: the window may go. Waits at most for a window call
  // under way (those never block). Not from the window's own interrupt.
  void DetachWindow();

  // The window's interrupt: stop, and detach at once with code 2.
  void Interrupt(int32_t value) override;

  // False: the thread reports no progress to the window (when several threads run and one of
  // them stands for all). Set before Start.
  void SetReportsProgress(bool on) { reportsProgress_ = on; }
  bool ReportsProgress() const { return reportsProgress_; }
  // The rows (or grid steps) the thread goes through: what its progress counts up to, the rows a
  // window's bar has to take for this thread (0: not known).
  virtual uint64_t ProgressTotal() const { return 0; }

 protected:
  virtual const char* ThreadName() const = 0;
  // The export itself, on the thread; returns the result code.
  virtual int32_t Execute() = 0;
  bool StopRequested() const { return stopFlag_.load(std::memory_order_relaxed); }
  // i rows (or grid steps) are done: a step of kProgressStep to the window at every kProgressStep
  // done, never ahead of what is written.
  void Progress(uint64_t i) {
    if (reportsProgress_ && i > reported_ && i % kProgressStep == 0) StepWindow(i - reported_);
  }

 private:
  void Run();
  void StepWindow(uint64_t rows);

  // The thread calls the window under windowMutex_; DetachWindow clears it under the same lock.
  // The window's own interrupt reads it on the window's thread, which alone writes it.
  std::mutex windowMutex_;
  IWaitWindow* window_;
  bool registered_ = false;
  bool reportsProgress_ = true;
  uint64_t total_ = 0;     // ProgressTotal when the thread started
  uint64_t reported_ = 0;  // the rows stepped so far (the thread's own)
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> returned_{false};
  std::atomic<int32_t> retCode_{0};
  std::thread thread_;
};

class ExportJob {
 public:
  explicit ExportJob(IWaitWindow* window) : window_(window) {}
  ~ExportJob();  // stops and joins every thread
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  void Add(std::unique_ptr<ExportThread> thread) { threads_.push_back(std::move(thread)); }
  // Prepares every thread; on a failure removes what this attempt made and returns kRetFailed
  // with the box text in message. Nothing runs yet.
  int32_t Prepare(std::string& message);
  // Removes every file Prepare made, when the export is given up before its threads start.
  void DiscardFiles();
  // Registers every thread with the window before the first one starts, so a thread that ends
  // at once never leaves the window with an empty list while others are still to come.
  void Start();
  void Stop();  // asks every thread to stop (no window calls)
  void Join();
  bool Finished() const;
  bool Returned() const;  // every thread has returned (or none started): Join returns at once
  // What the window's bar counts up to: the rows of every thread that reports its progress.
  uint64_t ProgressTotal() const;
  void DetachWindow();  // no thread calls the window any more (see ExportThread::DetachWindow)
  IWaitWindow* Window() const { return window_; }
  const std::vector<std::unique_ptr<ExportThread>>& Threads() const { return threads_; }

 private:
  IWaitWindow* window_;
  std::vector<std::unique_ptr<ExportThread>> threads_;
};

}  // namespace exporting
