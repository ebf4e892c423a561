/*
 * Two dialogs that take an experiment name from the user: one stores it in the caller's string,
 * the other also takes a time span and follows the saving. In the second, OKBtnClick checks the
 * times, locks the fields and passes the request to the host; StepProgress and SaveFailed bring
 * the outcome back into the dialog, and BInterruptClick asks the host to stop. Three flags carry
 * its state: saving_ once the times are accepted, finished_ after the last step, interrupted_
 * after a failure or an interruption, which keeps the success text from appearing.
 */
#include "transducer/save_dialogs.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "channels/recording/host.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/screen_fit.h"
#include "transducer/recording_rules.h"

namespace transducer {

namespace {

std::string Utf8(const QString& s) {
  return s.toUtf8().toStdString();
}

}  // namespace

// ---- Experiment name -------------------------------------------------------------------------------

TFZaprosImExp::TFZaprosImExp(QWidget* owner, std::string* name) : QDialog(owner), name_(name) {
  // The caller's string is held by pointer and written only on OK, so it must outlive the dialog's
  // use; "Отказ" leaves it untouched.
  setObjectName(QStringLiteral("FZaprosImExp"));
  setWindowTitle(QStringLiteral("Начать запись в файл"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Введите название эксперимента"), this));
  EdNameZapros = new QLineEdit(this);
  EdNameZapros->setObjectName(QStringLiteral("EdNameZapros"));
  layout->addWidget(EdNameZapros);
  auto* buttons = new QHBoxLayout;
  BtnOk = new QPushButton(QStringLiteral("OK"), this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Отказ"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  buttons->addStretch();
  buttons->addWidget(BtnOk);
  buttons->addWidget(BtnCancel);
  layout->addLayout(buttons);
  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // As wide as its title needs (the window's own contents are narrower).
  platform::FitToTitle(*this);
  if (owner != nullptr) {
    // Centred on the main window.
    adjustSize();
    // Centring needs the final size, hence adjustSize before it.
    platform::CentreOnWindow(this, owner);
  }
}

void TFZaprosImExp::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  EdNameZapros->setFocus();
}

void TFZaprosImExp::BtnOkClick() {
  // The catalog keeps the name in Windows-1251: what it cannot hold is settled here.
  if (name_ != nullptr) *name_ = ExperimentNameFor(Utf8(EdNameZapros->text()));
  // Comes after the name is stored, so a caller that sees the dialog accepted can read its string.
  // An empty name is accepted too.
  accept();
}

// ---- Save measurement --------------------------------------------------------------------------------

TFSaveMeasurementDialog::TFSaveMeasurementDialog(ISaveMeasurementHost* host, int32_t points,
                                                 double proposedEnd, QWidget* parent)
    : QDialog(parent), host_(host), points_(std::max(0, points)) {
  setObjectName(QStringLiteral("FSaveMeasurementDialog"));
  setWindowTitle(QStringLiteral("Сохранение результатов измерений в файле"));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QGridLayout;
  EExperimentName = new QLineEdit(this);
  EExperimentName->setObjectName(QStringLiteral("EExperimentName"));
  EExperimentName->setMinimumWidth(240);  // a name takes up to 99 bytes
  EBeginTime = new QLineEdit(QStringLiteral("0"), this);
  EBeginTime->setObjectName(QStringLiteral("EBeginTime"));
  EEndTime = new QLineEdit(QString::fromStdString(ProposedEndText(proposedEnd)), this);
  EEndTime->setObjectName(QStringLiteral("EEndTime"));
  fields->addWidget(new QLabel(QStringLiteral("Название эксперимента:"), this), 0, 0);
  fields->addWidget(EExperimentName, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Время начала фрагмента (сек.)"), this), 1, 0);
  fields->addWidget(EBeginTime, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("Время конца фрагмента (сек.)"), this), 2, 0);
  fields->addWidget(EEndTime, 2, 1);
  layout->addLayout(fields);
  auto* buttons = new QHBoxLayout;
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);

  PanelWait = new QWidget(this);
  PanelWait->setObjectName(QStringLiteral("PanelWait"));
  auto* wait = new QVBoxLayout(PanelWait);
  ProgressBar1 = new QProgressBar(PanelWait);
  // With a range of 0 to 0 QProgressBar shows a busy indicator instead of a position, so a
  // fragment of no points still gets 0 to 1.
  ProgressBar1->setRange(0, std::max(1, points_));
  ProgressBar1->setValue(0);
  STWait = new QLabel(QStringLiteral("ЖДИТЕ ЗАВЕРШЕНИЯ ОПЕРАЦИИ..."), PanelWait);
  STWait->setObjectName(QStringLiteral("STWait"));
  STWait->setAlignment(Qt::AlignCenter);
  // Without this the label would not paint the Window colour that SetStatus puts into its palette,
  // and white error text would lose its red ground.
  STWait->setAutoFillBackground(true);
  auto* waitButtons = new QHBoxLayout;
  BInterrupt = new QPushButton(QStringLiteral("Прервать"), PanelWait);
  BInterrupt->setObjectName(QStringLiteral("BInterrupt"));
  BExit = new QPushButton(QStringLiteral("Выход"), PanelWait);
  BExit->setObjectName(QStringLiteral("BExit"));
  waitButtons->addStretch();
  waitButtons->addWidget(BInterrupt);
  waitButtons->addWidget(BExit);
  wait->addWidget(ProgressBar1);
  wait->addWidget(STWait);
  wait->addLayout(waitButtons);
  layout->addWidget(PanelWait);
  // A hidden widget takes no room in the layout, so the dialog opens with the fields alone until
  // OKBtnClick shows the panel.
  PanelWait->hide();

  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(BInterrupt, &QPushButton::clicked, this, [this] { BInterruptClick(); });
  // Goes to accept(), not reject(), because reject() refuses once saving_ is set.
  connect(BExit, &QPushButton::clicked, this, &QDialog::accept);
}

void TFSaveMeasurementDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  EExperimentName->setFocus();
}

// Escape and CancelBtn both arrive here. saving_ is not cleared again after OK, so this way out
// stays shut even when the saving has ended; BExit is the one to use then.
void TFSaveMeasurementDialog::reject() {
  if (!saving_) QDialog::reject();
}

void TFSaveMeasurementDialog::closeEvent(QCloseEvent* e) {
  // While saving only "Выход" closes, once the saving has ended.
  if (saving_ && !finished_)
    e->ignore();
  else
    QDialog::closeEvent(e);
}

void TFSaveMeasurementDialog::SetStatus(const QString& text, const QColor& fg, const QColor& bg) {
  STWait->setText(text);
  QPalette p = STWait->palette();
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Window, bg);
  STWait->setPalette(p);
}

void TFSaveMeasurementDialog::OKBtnClick() {
  if (saving_) return;
  double begin = 0, end = 0;
  const FragmentTimes check =
      ParseFragmentTimes(Utf8(EBeginTime->text()), Utf8(EEndTime->text()), begin, end);
  // Equal times pass, since only a begin greater than the end is refused. For 5 and 3 the begin
  // field is the one treated as wrong.
  if (check != FragmentTimes::kOk) {
    // The dialog stays editable; the field in question gets the focus.
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                          QString::fromStdString(FragmentTimesMessage(check)));
    (check == FragmentTimes::kBadEnd ? EEndTime : EBeginTime)->setFocus();
    return;
  }
  // The flag and the buttons are set before the host is called: should a last StepProgress arrive
  // during that call, the BExit it enables must not be disabled again afterwards.
  saving_ = true;
  PanelWait->show();
  OKBtn->setEnabled(false);
  CancelBtn->setEnabled(false);
  for (QLineEdit* e : {EExperimentName, EBeginTime, EEndTime}) e->setEnabled(false);
  BInterrupt->setEnabled(true);
  BExit->setEnabled(false);
  // The name goes over as typed, without the cut to the catalog's length that the other dialog
  // makes.
  if (host_ != nullptr) host_->SaveMeasurementToFile(Utf8(EExperimentName->text()), begin, end);
  DbgPrintf(Globals().DebugLogFlag, "TFSaveMeasurementDialog::OKBtnClick",
            "RecordCount=%d PostMessageCount=%d", points_, 0);
}

// Called for each piece of progress; last ends the saving, whether it ran through, failed or was
// interrupted, and only then is finished_ set.
void TFSaveMeasurementDialog::StepProgress(bool last) {
  // The bar reads its end only once the whole fragment is saved: the steps before stop short of it.
  const int end = ProgressBar1->maximum();
  // Each step adds 100, capped one below the end: for 250 points the bar reads 100, 200, 249 and,
  // on an uninterrupted last step, 250. After an interruption the last step is capped as well, so
  // the bar does not claim a whole fragment.
  ProgressBar1->setValue(last && !interrupted_ ? end
                                               : std::max(0, std::min(end - 1, ProgressBar1->value() + 100)));
  if (!last) return;
  finished_ = true;
  // An interruption's text stays: the fragment saved holds only the windows done before it.
  if (!interrupted_)
    SetStatus(QStringLiteral("Сохранение результатов измерений успешно завершено"), Qt::blue,
              palette().color(QPalette::Window));
  BInterrupt->setEnabled(false);
  BExit->setEnabled(true);
}

// Changes the text and the flag but not the buttons: BExit is enabled by the last StepProgress or
// by BInterruptClick, so a failure must still be followed by a last step for the user to leave
// without interrupting.
void TFSaveMeasurementDialog::SaveFailed(const QString& reason) {
  interrupted_ = true;  // no success text follows
  SetStatus(reason, Qt::white, Qt::red);
}

void TFSaveMeasurementDialog::BInterruptClick() {
  // Nothing is left to interrupt before OK or after the last step, and a late click must not
  // replace the final text.
  if (!saving_ || finished_) return;
  // Set before the host is told, so that a last step arriving during InterruptSave already finds
  // it and leaves the interruption's text standing.
  interrupted_ = true;
  SetStatus(QStringLiteral("Сохранение результатов измерений было прервано"), Qt::white, Qt::red);
  BInterrupt->setEnabled(false);
  // The user may leave at once, without waiting for the last step.
  BExit->setEnabled(true);
  if (host_ != nullptr) host_->InterruptSave();
}

}  // namespace transducer
