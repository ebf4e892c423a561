// The walk: a scripted user session run inside a real program. The agent library
// (walk_agent.cpp) is preloaded into a program started through its own main on an X server; it
// queues the steps of the program's scenario and runs them from the program's own event loop.
//
// A step acts (a click, a key, a menu item), then waits until its condition holds. Actions are
// posted to the event loop, so an action that opens a modal dialog (a nested event loop) leaves
// the walk running: the next steps see the dialog, capture it and close it with its own button.
// A step whose condition does not hold within its time-out fails the walk.
//
// Everything runs on the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <set>
#include <vector>

class QWidget;

namespace walk {

struct Finding {
  QString step;    // the capture that found it
  QString window;  // the top-level window
  QString widget;  // the widget's path below the window
  QString what;
};

// The limit of a step's wait. A wait ends as soon as its condition holds, so its limit costs nothing
// when the program answers; it only ends a walk that would otherwise hang, and leaves a margin that
// a loaded machine (a load of 40 on eight cores, a disk busy with a large copy) does not eat. How
// fast a program answers is measured in bench/, not here.
inline constexpr int kWaitMs = 60000;

class Walker : public QObject {
 public:
  // outDir: pictures and the result file; tag: the run's name (program and screen size).
  Walker(QString outDir, QString tag);

  // ---- Building the scenario (before Start) ----
  // Runs act (posted to the event loop), then goes on.
  void Do(const QString& name, std::function<void()> act);
  // Waits until cond holds; fails after timeoutMs.
  void WaitFor(const QString& name, std::function<bool()> cond, int timeoutMs = kWaitMs);
  // Runs act, then waits until cond holds.
  void DoUntil(const QString& name, std::function<void()> act, std::function<bool()> cond,
               int timeoutMs = kWaitMs);
  // Waits until cond holds, or goes on after timeoutMs without a failure: what a following check
  // finds then tells what is wrong (a value read off the GUI thread that settles late).
  void Settle(const QString& name, std::function<bool()> cond, int timeoutMs = kWaitMs);
  // Lets the program run for ms (live data, timers).
  void Sleep(int ms);
  // Grabs every visible top-level window as PNG (<n>-<name>-<window>.png) and checks it.
  void Capture(const QString& name);
  // The last step: runs act, which ends the program through its own close path; the walk
  // completes when the application quits.
  void Exit(const QString& name, std::function<void()> act);
  // Adds steps built later, when the walk reaches this point (for steps that depend on what
  // the program shows then).
  void Later(std::function<void()> build);

  // ---- Running ----
  void Start(int overallLimitMs);
  // Records a failure of the current step that is not a check's finding.
  void Fail(const QString& what);
  // An input an action started and that waits for its window (a click into a window the window
  // system has not placed yet): no next step starts until every such input has been delivered
  // or given up.
  void BeginInput() { ++inputs_; }
  void EndInput() { --inputs_; }
  bool Finished() const { return finished_; }
  // The scenario ends here: writes the result file. The program then exits through its own
  // close path, which the scenario's last steps started.
  void Finish();
  // The application is quitting: the walk ends here.
  void ProgramQuits();

  const QString& OutDir() const { return outDir_; }

 private:
  struct Step {
    QString name;
    std::function<void()> act;
    std::function<bool()> until;
    int timeoutMs = kWaitMs;
    std::function<void()> build;  // Later: inserts steps at this point
    bool exits = false;           // Exit: the program's quitting completes it
    bool goesOn = false;          // Settle: the time-out ends the wait, not the walk
  };

  void Tick();
  void CaptureNow(const QString& name);
  void Record(const Finding& f);

  QString outDir_;
  QString tag_;
  void Add(Step s);

  std::deque<Step> steps_;
  size_t insertAt_ = 0;  // while a Later step builds: where its steps go; 0: at the end
  size_t index_ = 0;
  QString acting_;  // the step whose posted act runs now (an act that opens a dialog runs on)
  bool started_ = false;
  bool finished_ = false;
  int captures_ = 0;
  int inputs_ = 0;
  bool inputWaited_ = false;
  QElapsedTimer stepClock_;
  QElapsedTimer overall_;
  int overallLimitMs_ = 0;
  QTimer tick_;
  std::vector<Finding> findings_;
  std::set<QString> seen_;  // window + widget + what, so a fault is reported once
};

// The walker of this process (null before the agent starts one).
Walker* CurrentWalker();

}  // namespace walk
