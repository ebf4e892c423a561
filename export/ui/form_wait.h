// TFormWait: the modal progress window of every export. The export threads register as listeners
// (export/wait_listener.h); the window lets the user interrupt them all, advances its bar on their
// request and, when the last listener has detached, shows one completion box chosen by the largest
// result code and closes. The bar counts the rows of all the threads together: it only moves on,
// a thread that ends leaves its share in it, and it reads its end only when the job has ended.
//
// RemoveListener and ProgressBarOneStep may be called from any thread: the list changes at once,
// under its lock, and the window's reactions (bar, timer, box, closing) are queued to the GUI
// thread. An export that ends before exec() is reached never opens the window: exec() first
// handles what is queued and returns at once when the last listener has already detached.
// Open() shows the window without a loop of its own and returns at once; the owner learns of the
// end from the finished signal, which follows the completion box.
//
// The window must outlive the threads' calls to it: the owner destroys the export job (which
// joins them) before the window, or detaches the threads from it first (ExportJob::DetachWindow).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "export/wait_listener.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TFormWait : public QDialog, public exporting::IWaitWindow {
  Q_OBJECT

 public:
  // Shows a completion box (title, text); the default is an information box modal to the
  // application. Tests hand in a recorder.
  using BoxPresenter = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

  TFormWait(QWidget* owner, int progressMax, const QString& caption, const QString& successText,
            const QString& interruptText);
  ~TFormWait() override;

  void AddListener(exporting::IWaitListener* listener) override;
  void RemoveListener(exporting::IWaitListener* listener, int32_t retCode) override;
  void ProgressBarOneStep(int32_t step) override;
  void InterruptListeners(int32_t value);
  // The rows the bar counts up to: of every thread that moves it (ExportJob::ProgressTotal). Set
  // before the threads start (GUI thread).
  void SetProgressTotal(uint64_t total);

  int exec() override;
  // Shows the window (modal as set, application-modal unless changed) and returns at once; false,
  // and nothing shown, when every listener has detached already (the queued end closes it then).
  bool Open();

  void SetBoxPresenter(BoxPresenter presenter) { box_ = std::move(presenter); }
  int32_t LargestRetCode() const { return listeners_.LargestRetCode(); }
  size_t ListenerCount() const { return listeners_.Count(); }
  bool Completed() const { return completed_; }  // the last listener has detached (GUI thread)

  QProgressBar* ProgressBar1() const { return progressBar_; }
  QPushButton* BBInterrupt() const { return interrupt_; }
  QTimer* Timer1() const { return timer_; }

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void reject() override;                        // no closing by Escape

 private:
  void BBInterruptClick();
  void Timer1Timer();
  void OnRemoved(size_t remaining, int32_t largest);  // GUI thread
  // Moves the bar on by step, up to short of its end: the bar reads its end only once the job has
  // ended whole (OnRemoved).
  void StepBar(int step);

  QLabel* stWait_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* interrupt_ = nullptr;
  QTimer* timer_ = nullptr;
  exporting::WaitListenerList listeners_;
  QString successText_;
  QString interruptText_;
  BoxPresenter box_;
  bool completed_ = false;
};
