/*
 * Runs a modal progress dialog whose listener list can change from outside the GUI thread while
 * its widgets are touched only on it. A detaching thread updates the locked list directly, then
 * posts the numbers it got to OnRemoved, which ends the dialog once none remain. Bar movement has
 * two sources that meet in StepBar: a one-second timer, and steps asked for by the program, the
 * first of which silences the timer. Interrupting closes nothing by itself; the dialog still ends
 * through the listeners' removals.
 */
#include "export/ui/form_wait.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdint>

#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"

namespace {
constexpr uint8_t kLogFlag = 0;  // the window's lines are not written
}

TFormWait::TFormWait(QWidget* owner, int progressMax, const QString& caption, const QString& successText,
                     const QString& interruptText)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      successText_(successText),
      interruptText_(interruptText) {
  setWindowTitle(caption);
  setModal(true);
  setFixedSize(508, 161);
  QFont font("Arial");
  font.setPixelSize(12);
  setFont(font);
  setStyleSheet("color: navy;");

  stWait_ = new QLabel(QString::fromUtf8("ЖДИТЕ ЗАВЕРШЕНИЯ ОПЕРАЦИИ..."), this);
  stWait_->setObjectName("STWait");
  stWait_->setAlignment(Qt::AlignCenter);
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName("ProgressBar1");
  // A maximum of 0 makes Qt draw a busy indicator, and StepBar then leaves the bar alone until
  // SetProgressTotal gives a real range.
  progressBar_->setRange(0, progressMax > 0 ? progressMax : 0);
  progressBar_->setValue(0);
  interrupt_ = new QPushButton(QString::fromUtf8("Прервать"), this);
  interrupt_->setObjectName("BBInterrupt");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(stWait_);
  layout->addWidget(progressBar_);
  layout->addWidget(interrupt_, 0, Qt::AlignHCenter);

  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &TFormWait::Timer1Timer);
  connect(interrupt_, &QPushButton::clicked, this, &TFormWait::BBInterruptClick);
  timer_->start();

  box_ = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowModality(Qt::ApplicationModal);
    platform::RunModal(box);
  };
}

TFormWait::~TFormWait() = default;

void TFormWait::AddListener(exporting::IWaitListener* listener) {
  listeners_.Add(listener);
}

void TFormWait::RemoveListener(exporting::IWaitListener* listener, int32_t retCode) {
  const auto r = listeners_.Remove(listener, retCode);
  // An unregistered listener posts nothing, so a repeated removal cannot queue a second
  // completion, though its code has still counted towards the largest.
  if (r.found) {
    const size_t remaining = r.remaining;
    const int32_t largest = r.largest;
    // The numbers are captured here, not read again later, so each call reports its own removal.
    // Three threads ending with 0, 3 and 0 post (2, 0), (1, 3) and (0, 3); only the last
    // completes, with code 3.
    platform::PostCall(this, [this, remaining, largest] { OnRemoved(remaining, largest); });
  }
  DbgPrintf(kLogFlag, "TFormWait::RemoveListener", "Выход RetCode=%d", retCode);
}

void TFormWait::OnRemoved(size_t remaining, int32_t largest) {
  if (remaining > 0 || completed_) return;  // the ended thread's rows stay counted
  completed_ = true;
  timer_->stop();
  // A job that ended whole shows a full bar under its box.
  if (exporting::EndedWhole(largest)) progressBar_->setValue(progressBar_->maximum());
  interrupt_->hide();  // nothing is left to interrupt while the box is read
  const auto text =
      exporting::CompletionText(largest, successText_.toStdString(), interruptText_.toStdString());
  // An empty text still brings up a box; only a missing one skips it.
  if (text) box_(parentWidget() ? parentWidget() : this, windowTitle(), QString::fromStdString(*text));
  done(QDialog::Accepted);
}

void TFormWait::ProgressBarOneStep(int32_t step) {
  platform::PostCall(this, [this, step] {
    // From the first requested step the bar follows real work, and timer ticks would add to it
    // falsely.
    timer_->stop();
    DbgPrintText(kLogFlag, "TFormWait::ProgressBarOneStep",
                 "Продвижение ProgressBar на 1 шаг по требованию программы");
    StepBar(step);
  });
}

void TFormWait::SetProgressTotal(uint64_t total) {
  // QProgressBar counts in int, so a total of 3,000,000,000 is cut to 2,147,483,647.
  progressBar_->setRange(0, int(std::min<uint64_t>(total, INT_MAX)));
}

void TFormWait::StepBar(int step) {
  if (completed_ || progressBar_->maximum() <= 0) return;
  // The sum is taken in 64 bits so it cannot overflow int before clamping. With a maximum of 100,
  // a value of 97 and a step of 5 give 102, held at 99.
  const int64_t next = int64_t(progressBar_->value()) + step;
  progressBar_->setValue(int(std::clamp<int64_t>(next, 0, progressBar_->maximum() - 1)));
}

void TFormWait::InterruptListeners(int32_t value) {
  listeners_.InterruptAll(value);
}

int TFormWait::exec() {
  // What the threads reported before the window could show is handled first.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (completed_) return QDialog::Accepted;
  return QDialog::exec();
}

bool TFormWait::Open() {
  // The list empties before the queued OnRemoved sets completed_, so both are checked.
  if (completed_ || listeners_.Count() == 0) return false;
  platform::FitToTitle(*this);
  show();
  return true;
}

void TFormWait::closeEvent(QCloseEvent* event) {
  timer_->stop();
  QDialog::closeEvent(event);
}

// QDialog::closeEvent also comes through here, so a close request is refused as well until
// completion.
void TFormWait::reject() {
  if (completed_) QDialog::reject();
}

void TFormWait::BBInterruptClick() {
  InterruptListeners(0);
  timer_->stop();
}

void TFormWait::Timer1Timer() {
  DbgPrintText(kLogFlag, "TFormWait::Timer1Timer", "Продвижение ProgressBar на 1 шаг от таймера");
  StepBar(1);
}
