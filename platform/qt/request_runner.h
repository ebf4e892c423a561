// TRequestRunner: the one way a window has work done off the GUI thread and its result back, and
// the one way work is handed over to outlive its window.
//
// Each request is a job that runs on the runner's own named thread (a TRequestWorker) and returns
// a value; the value comes back as a call posted to the receiver's thread. A result is delivered
// only while the receiver lives and only while its request still counts:
//
//   - Cancel() ends every request issued so far (a disconnect, a new device): those not yet
//     started never run, the running one sees its token cancelled (a job of several steps stops
//     between them), and no result of any of them is delivered, even one already posted. This is
//     what a generation number compared by hand did.
//   - DropPending() drops the requests not yet started (a Retire()d job too); the running one goes
//     on and its result is still delivered.
//   - The runner's destructor (the window going) cancels too, and hands its thread over to be
//     joined at the program's end instead of waiting for the running job on the GUI thread: a
//     device that stalls for its whole time-out never holds a closing window. A job must
//     therefore own (by copy or shared pointer) everything it uses; it must not reach into the
//     window.
//
// Retire() queues a job that runs whatever happens to the requests before it: after them, even
// when they are cancelled or the runner is destroyed (a device's close, a recording's stop, the
// threads of an export joined). With a done part its result comes back as a request's does, while
// the receiver lives. Handing work over to outlive a window is so always the same: the window's
// runner retires it, the runner goes with the window, and the program's `main` ends with one
// JoinRetired(), which waits for every such job; nothing is joined on the GUI thread before.
//
// Threads: Run, Retire, Cancel, DropPending and the destructor are called on the receiver's
// thread; Run and Retire may also come from another thread as long as no Cancel and no
// destruction runs meanwhile (a channel window's synchronisation pulse, stopped before the windows
// close). Jobs run on the runner's thread one after another in the order they were issued.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/qt/posted_message.h"
#include "platform/request_worker.h"

namespace platform {

namespace request_runner_detail {

// Where results go: the receiver, until the runner is destroyed.
class Delivery {
 public:
  explicit Delivery(QObject* receiver) : receiver_(receiver) {}
  // Posts f to the receiver's thread; it runs there unless flag is set by then.
  template <typename F>
  void Post(const std::shared_ptr<std::atomic<bool>>& flag, F f) {
    std::lock_guard lock(mutex_);  // the receiver cannot go while a call is being posted to it
    if (receiver_ == nullptr || flag->load(std::memory_order_acquire)) return;
    PostCall(receiver_, [flag, f = std::move(f)]() mutable {
      // Cancelled after posting: dropped here, on the receiver's thread.
      if (!flag->load(std::memory_order_acquire)) f();
    });
  }
  void Close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* receiver_;  // guarded by mutex_
};

}  // namespace request_runner_detail

// Whether the request a job runs for still counts. Copies share the state.
class RequestToken {
 public:
  bool Cancelled() const { return flag_->load(std::memory_order_acquire); }

  // Any thread (the job's): posts f (void f()) to the receiver's thread, where it runs after the
  // calls posted before it, only while the request counts and the receiver lives, as a result
  // does. A job of several steps tells its progress so (a speed found before the write).
  template <typename F>
  void Post(F f) const {
    delivery_->Post(flag_, std::move(f));
  }

 private:
  friend class TRequestRunner;
  RequestToken(std::shared_ptr<std::atomic<bool>> flag,
               std::shared_ptr<request_runner_detail::Delivery> delivery)
      : flag_(std::move(flag)), delivery_(std::move(delivery)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<request_runner_detail::Delivery> delivery_;
};

class TRequestRunner {
 public:
  // receiver: the object on whose thread results are delivered (the window owning the runner).
  // threadName: the OS name of the runner's thread (15 characters are kept).
  TRequestRunner(QObject* receiver, std::string threadName);
  ~TRequestRunner();
  TRequestRunner(const TRequestRunner&) = delete;
  TRequestRunner& operator=(const TRequestRunner&) = delete;

  // Runs work(token) on the runner's thread, then done(its result) (done() for a void job) on the
  // receiver's thread unless the request was cancelled or the receiver is gone meanwhile. False
  // when the runner no longer takes requests.
  template <typename Work, typename Done>
  bool Run(Work work, Done done) {
    RequestToken token = Token();
    return worker_->Post([token, work = std::move(work), done = std::move(done)]() mutable {
      if (token.Cancelled()) return;
      WorkAndPost(token, work, done);
    });
  }

  // Queues job after every request issued so far; it runs even when they are cancelled or the
  // runner is destroyed (a device's close, what it owns released on the runner's thread).
  bool Retire(std::function<void()> job);
  // The same for work with a result: work(token) runs even when the requests before it are
  // cancelled or the runner is destroyed (a recording's stop must write its files whole); done(its
  // result) comes back as Run's does, only while the request counts and the receiver lives. The
  // token tells the work when its result will reach no one (it still runs to its end).
  template <typename Work, typename Done>
  bool Retire(Work work, Done done) {
    RequestToken token = Token();
    return worker_->Post([token, work = std::move(work), done = std::move(done)]() mutable {
      WorkAndPost(token, work, done);
    });
  }

  // The token of the requests issued from now until the next Cancel: a sink called on another
  // thread (a recorder's notices, a settings writer's result) posts its calls through it, which
  // reach the receiver only while it lives (and until that Cancel).
  RequestToken Token() const { return RequestToken(flag_, delivery_); }

  // Ends every request issued so far (see the top of this file). Later requests run as usual.
  void Cancel();
  // Drops the requests not yet started, and a Retire()d job not yet started, unrun (their captures
  // are released here, on the receiver's thread); the running request goes on and its result is
  // delivered. Returns how many were dropped.
  size_t DropPending();

  // Nothing queued and nothing running.
  bool Idle() const { return worker_->Idle(); }
  // Requests queued and not yet started.
  size_t Pending() const { return worker_->Pending(); }

  // Joins the threads of runners destroyed so far, after their last jobs (also those retired
  // meanwhile by the jobs themselves): the program's end, the one join of its background work.
  // Also done at exit; a program's `main` calls it where its windows are gone and its resources
  // still up. Never from a job, nor from the GUI thread while a window is open.
  static void JoinRetired();
  // Threads of destroyed runners still running their last jobs (the finished ones are joined as
  // others retire, and by JoinRetired).
  static size_t RetiredCount();

 private:
  template <typename Work, typename Done>
  static void WorkAndPost(const RequestToken& token, Work& work, Done& done) {
    using Result = std::invoke_result_t<Work&, const RequestToken&>;
    if constexpr (std::is_void_v<Result>) {
      work(token);
      token.Post(std::move(done));
    } else {
      Result result = work(token);
      token.Post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    }
  }

  std::unique_ptr<TRequestWorker> worker_;
  std::shared_ptr<request_runner_detail::Delivery> delivery_;
  std::shared_ptr<std::atomic<bool>> flag_;  // the token of the requests issued since the last Cancel
};

}  // namespace platform
