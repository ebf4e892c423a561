/*
 * Lets the user edit a transducer's service information and carries one write of it from the click
 * to the reported outcome. A click has the frame pack its values into a copy of the owner's block
 * and hands a plan to the device; SequenceEnded later sorts the outcome and Finish puts the dialog
 * back into use. busy_ spans that interval: it holds off a second write, closing and frame
 * replacement, and a rebuild asked for meanwhile waits in rebuildPending_. The base class holds
 * this flow, while the subclasses supply the frame and the way changed bytes are counted.
 */
#include "channels/dialogs/correction_dialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "channels/device/write_verify.h"
#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/dialog_parts.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "decoders/classic/classic_commands.h"
#include "foundation/dbg_print.h"

namespace {

// PanelsHeight adds these two heights, 33 + 41 = 74, so a panel whose height is set elsewhere
// would put the multi-component dialog's size out of step.
constexpr int kResultPanelHeight = 33;
constexpr int kButtonPanelHeight = 41;
// The multi-component dialog's designed client area (also its size without a frame).
constexpr QSize kMultiSize(758, 597);
// The single-component dialog keeps this size whatever its frame's, which leaves 630 - 74 = 556
// pixels of height for the frame.
constexpr QSize kSingleSize(645, 630);

// A panel of fixed height with a row layout.
QHBoxLayout* Panel(QWidget* parent, const char* name, int height, int verticalMargin) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setFixedHeight(height);
  // The parent must already have a layout, because the panel is added through it.
  parent->layout()->addWidget(panel);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(8, verticalMargin, 8, verticalMargin);
  return row;
}

}  // namespace

// The note shows a fixed text and measures no progress; BBZapisClick shows it and Finish closes
// it.
TFAnimateProgressBar::TFAnimateProgressBar(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FAnimateProgressBar"));
  setWindowTitle(QStringLiteral("Процесс записи в EEPROM"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(366, 100);
  auto* layout = new QVBoxLayout(this);
  Label1 =
      new QLabel(QStringLiteral("Подождите. Процес записи в EEPROM может занять несколько  секунд"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  layout->addWidget(Label1);
}

// Builds everything except the frame. BuildFrame is pure virtual at this level, so each subclass
// calls CreateParamFrame in its own constructor, where its override is already in force. Without
// an owner the channel number is 0 and BBZapisClick returns before doing anything.
TFCorrectionTr::TFCorrectionTr(ITransducerWriteOwner* owner, QWidget* parent, const char* objectName,
                               const char* tag)
    : QDialog(parent != nullptr  ? parent
              : owner != nullptr ? owner->OwnerWindow()
                                 : nullptr),
      owner_(owner),
      config_(owner != nullptr ? owner->Config() : nullptr),
      NKan(owner != nullptr ? owner->Channel() : 0),
      tag_(tag),
      pauser_(TimerStepPauser()) {
  setObjectName(QString::fromLatin1(objectName));
  setWindowTitle(QStringLiteral("Корректировка параметров датчика"));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  panels_ = new QWidget(this);
  auto* panelsLayout = new QVBoxLayout(panels_);
  panelsLayout->setContentsMargins(0, 0, 0, 0);
  panelsLayout->setSpacing(0);
  QHBoxLayout* result = Panel(panels_, "PResult", kResultPanelHeight, 2);
  result->addWidget(new QLabel(QStringLiteral("Результат"), panels_));
  L_Result = new QLabel(panels_);
  L_Result->setObjectName(QStringLiteral("L_Result"));
  result->addWidget(L_Result, 1);
  QHBoxLayout* buttons = Panel(panels_, "PButtons", kButtonPanelHeight, 4);
  BBZapis = NamedButton(panels_, "BBZapis", "Записать в EEPROM");
  BBZakryt = NamedButton(panels_, "BBZakryt", "Закрыть");
  buttons->addStretch(1);
  buttons->addWidget(BBZapis);
  buttons->addWidget(BBZakryt);
  layout->addWidget(panels_);

  connect(BBZapis, &QPushButton::clicked, this, [this] { BBZapisClick(); });
  connect(BBZakryt, &QPushButton::clicked, this, [this] { BBZakrytClick(); });
}

TFCorrectionTr::~TFCorrectionTr() = default;

TRParamFrame* TFCorrectionTr::Frame() const {
  return frame_;
}

int TFCorrectionTr::PanelsHeight() const {
  return kResultPanelHeight + kButtonPanelHeight;
}

// A null argument brings back the timer pauser, so the write is not left without one.
void TFCorrectionTr::SetPauser(std::shared_ptr<IStepPauser> pauser) {
  pauser_ = pauser ? std::move(pauser) : TimerStepPauser();
}

void TFCorrectionTr::PlaceFrame(TRParamFrame* frame) {
  // Deleting a null pointer does nothing, so the first call needs no special case, and the
  // QPointer clears itself when the old frame goes.
  delete frame_.data();
  frame_ = frame;
  // The cast relies on the QVBoxLayout made in the constructor. Stretch 1 gives the frame the
  // spare height.
  if (frame != nullptr) static_cast<QVBoxLayout*>(layout())->insertWidget(0, frame, 1);
  BBZapis->setEnabled(frame != nullptr && !busy_);
}

void TFCorrectionTr::SetResult(const QString& text, const char* colour) {
  L_Result->setText(text);
  L_Result->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

// During a write the request is only noted, so several requests end in a single rebuild, made by
// Finish.
void TFCorrectionTr::CreateParamFrame() {
  if (busy_) {
    rebuildPending_ = true;
    return;
  }
  BuildFrame();
}

void TFCorrectionTr::BBZakrytClick() {
  close();
}

void TFCorrectionTr::BBZapisClick() {
  // The method is public, so it cannot rely on the disabled button to keep out a second write or
  // one without a frame.
  if (busy_ || !owner_ || frame_ == nullptr) return;
  DbgPrintf(1, tag_, "Вход NKan=%d", NKan);
  L_Result->clear();
  // The frame packs on top of the block the window holds; a value it refuses writes nothing.
  ServiceInfoBytes block = owner_->ServiceInfo();
  int32_t length = 0;
  uint32_t extraWaitMs = 0;
  if (!frame_->SlugInfExtraction(block, length, extraWaitMs)) {
    DbgPrintf(1, tag_, "Значение не принято, запись не выполняется NKan=%d", NKan);
    return;
  }
  // Reached only once the frame has accepted its values, so a refusal leaves the buttons, busy_
  // and the previous note as they were.
  delete progress_;
  progress_ = new TFAnimateProgressBar(this);
  progress_->show();
  BBZapis->setEnabled(false);
  BBZakryt->setEnabled(false);
  busy_ = true;
  // The block and its layout are kept as members because the local block is gone when
  // SequenceEnded compares it with the read-back.
  written_ = block;
  layout_ = frame_->Layout();
  owner_->AddProtocolLine("Начало записи в EEPROM", clNavy);

  WriteVerifyPlan plan;
  plan.block = block;
  plan.readOldFirst = true;
  plan.stopMeasuring = true;
  plan.restartMeasuring = true;
  plan.restartAfterFailedStop = true;
  plan.clearWindowFlags = true;
  // The clamp comes before the conversion to size_t, where a negative length would turn into a
  // huge one.
  plan.compareLength = ComparesWholeBlock() ? kServiceInfoSize : static_cast<size_t>(std::max(length, 0));
  plan.bytePauseMs = kBytePauseMs;
  plan.extraWaitMs = ComparesWholeBlock() ? extraWaitMs : 0;
  // Ten polls of 200 ms make 2000 ms of polling pauses at most.
  plan.waitPolls = kWaitPolls;
  plan.pollMs = kPollMs;
  plan.logChangedCount = ComparesWholeBlock();
  plan.tag = tag_;
  // The result can arrive after the dialog has been destroyed; the QPointer is then null and the
  // result is dropped.
  QPointer<TFCorrectionTr> self(this);
  owner_->Device().WriteAndVerify(plan, pauser_, [self](const WriteVerifyResult& r) {
    if (self) self->SequenceEnded(r);
  });
}

// A timeout and a matching read-back finish inside the switch. A failed sequence and a differing
// read-back break out of it and share the error ending below.
void TFCorrectionTr::SequenceEnded(const WriteVerifyResult& r) {
  // Cleared before Finish runs, since CreateParamFrame would otherwise just postpone the pending
  // rebuild again.
  busy_ = false;
  switch (r.outcome) {
    case WriteVerifyResult::Outcome::Timeout:
      DbgPrintf(1, tag_, "Таймаут при записи в EEPROM");
      SetResult(QStringLiteral("Таймаут при записи в EEPROM"), "red");
      if (owner_) owner_->AddProtocolLine("Конец записи в EEPROM - Таймаут", clRed);
      return Finish(false);
    case WriteVerifyResult::Outcome::Failed:
      if (r.failedStep == WriteVerifyResult::Step::NoDecoder)
        DbgPrintf(1, tag_, "Декодер недоступен NKan=%d", NKan);
      if (r.restartFailed) DbgPrintf(1, tag_, "Измерения не запущены вновь NKan=%d", NKan);
      break;
    case WriteVerifyResult::Outcome::ReadBack:
      // The reference is the block kept at the click, not the owner's current one, which may have
      // changed since.
      if (SameServiceInfo(layout_, written_, r.readBack)) {
        DbgPrintf(1, tag_, "Запись прошла успешно NKan=%d", NKan);
        SetResult(QStringLiteral("Запись прошла успешно"), "blue");
        if (owner_) owner_->AddProtocolLine("Конец записи в EEPROM - Успешно", clNavy);
        return Finish(true);
      }
      DbgPrintf(1, tag_, "Не совпала служебная информация");
      DbgPrintText(1, tag_, "POC1: " + classic::HexText(written_));
      DbgPrintText(1, tag_, "POC2: " + classic::HexText(r.readBack));
      break;
  }
  DbgPrintf(1, tag_, "Ошибка записи в EEPROM");
  SetResult(QStringLiteral("Ошибка записи в EEPROM"), "red");
  if (owner_) owner_->AddProtocolLine("Конец записи в EEPROM - Ошибка", clRed);
  Finish(false);
}

void TFCorrectionTr::Finish(bool success) {
  BBZakryt->setEnabled(true);
  BBZapis->setEnabled(frame_ != nullptr);
  // progress_ keeps pointing at the closed note, which the next write deletes.
  if (progress_ != nullptr) progress_->close();
  // Service information the window handed in while the write ran.
  if (std::exchange(rebuildPending_, false)) CreateParamFrame();
  DbgPrintf(1, tag_, "Выход NKan=%d", NKan);
  // Comes last, with busy_ already clear, so a CreateParamFrame call made in response rebuilds at
  // once.
  if (success && owner_) owner_->RefreshTransducerInfo();
}

// The Esc key reaches a QDialog through reject without a close event, so the check in closeEvent
// alone would not hold the dialog open.
void TFCorrectionTr::reject() {
  if (busy_) return;  // measuring may be stopped until the write has ended
  QDialog::reject();
}

// Covers the title bar's close button and the close() call in BBZakrytClick.
void TFCorrectionTr::closeEvent(QCloseEvent* e) {
  if (busy_) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

TFCorrectionTrMulti::TFCorrectionTrMulti(ITransducerWriteOwner* owner, QWidget* parent)
    : TFCorrectionTr(owner, parent, "FCorrectionTrMulti", "TFCorrectionTrMulti::BBZapisClick") {
  setFixedSize(kMultiSize);
  CreateParamFrame();
}

void TFCorrectionTrMulti::BuildFrame() {
  PlaceFrame(CreateMultiComponentFrame(owner_.get(), false, this));
  // Without a frame the dialog keeps the size it already has.
  if (Frame() != nullptr) {
    const QSize frame = Frame()->DesignedSize();
    // The height is the frame's plus 74 for the panels: a frame of 758 x 523 gives a dialog of 758
    // x 597.
    setFixedSize(frame.width(), frame.height() + PanelsHeight());
  }
}

TFCorrectionTrSingle::TFCorrectionTrSingle(ITransducerWriteOwner* owner, QWidget* parent)
    : TFCorrectionTr(owner, parent, "FCorrectionTrSingle", "TFCorrectionTrSingle::BBZapisClick") {
  setFixedSize(kSingleSize);
  CreateParamFrame();
}

// Without an owner the null frame removes the one held and disables the write button.
void TFCorrectionTrSingle::BuildFrame() {
  PlaceFrame(owner_ ? new TRParamTrSingle(owner_.get(), false, this) : nullptr);
}
