/*
 * Calibrates one channel through its ICalibrationOwner. A timer polls the listener's average into
 * the shown value, and the zero buttons turn that value into a correction, which goes to the
 * window, then the device, then storage. The sensitivity write starts in KalibrovkaD34, runs
 * asynchronously and comes back in SequenceEnded. busy_ spans that time: it blocks a second write
 * and closing, and holds back incoming service information. The state word, read once for a D34
 * decoder, decides which buttons work and how the write is planned. Replies that touch the dialog
 * hold it by QPointer, since it may be gone when they arrive.
 */
#include "channels/dialogs/calibration_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "channels/device/listener_son.h"
#include "channels/device/write_verify.h"
#include "channels/dialogs/dialog_parts.h"
#include "channels/dialogs/number_edit.h"
#include "channels/recording/channel_config.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

namespace {

constexpr const char* kTag = "TFKalibrovka::KalibrovkaD34";
constexpr const char* kYellow = "yellow";

QLabel* Framed(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  l->setMinimumWidth(70);
  return l;
}

}  // namespace

// Zero doubles as the "cannot calibrate" mark: the constructor then creates no listener, and the
// button handlers and FormShow test for it. Six is also the capacity of averages_, though only the
// first component is shown and corrected.
int32_t TFKalibrovka::ComponentCountOf(uint8_t decoderType) {
  switch (decoderType) {
    case kTypeD24Usb:
    case kTypeD34Usb:
    case kTypeIndicatorD31Usb:
      return 1;
    case kTypeD38Usb:
    case kTypeIndicatorS73Usb:
      return 6;
    default:
      return 0;
  }
}

// Narrower than ComponentCountOf: a D24 or D38 channel has components, so its zero can be set, but
// its sensitivity button stays disabled.
bool TFKalibrovka::WritesSensitivity(uint8_t decoderType) {
  return decoderType == kTypeD34Usb || decoderType == kTypeIndicatorD31Usb;
}

// The form is built before the null-owner return because the destructor's CloseForm uses
// ReflectionTimer in every case. Without an explicit parent the owner's window becomes the parent.
TFKalibrovka::TFKalibrovka(ICalibrationOwner* owner, QWidget* parent)
    : QDialog(parent != nullptr  ? parent
              : owner != nullptr ? owner->OwnerWindow()
                                 : nullptr),
      owner_(owner),
      pauser_(TimerStepPauser()) {
  setObjectName(QStringLiteral("FKalibrovka"));
  setWindowTitle(QStringLiteral("Калибровка датчика "));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  BuildForm();
  if (owner == nullptr) return;
  config_ = owner->Config();
  NKan = owner->Channel();
  const uint8_t type = config_ != nullptr ? config_->DecoderType : 0;
  components_ = ComponentCountOf(type);
  BBKalibrovka->setEnabled(WritesSensitivity(type));
  // listener_ stays null on this path, so a later timer tick returns without showing anything.
  if (components_ == 0 || !owner->Device().HasDecoder()) {
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                          QStringLiteral("Этот декодер не предназначен для выполнения калибровки"));
    BBNull->setEnabled(false);
    BBClearPoravka->setEnabled(false);
    BBKalibrovka->setEnabled(false);
    return;
  }
  listener_ = owner->Device().MakeAverager(components_);
  // The edits start from the stored bytes 4 and 11, so writing without an edit puts the same
  // values back.
  EKorrValuePlus->SetValue(owner->ServiceInfo()[4]);
  EKorrValueMinus->SetValue(owner->ServiceInfo()[11]);
  ShowSensitivityCorrection(owner->ServiceInfo());
  ShowCorrection();
  Label1Nazv->setText(QString::fromStdString(config_->Sensors[0].ShortName()));
  Label1EdIzm->setText(QString::fromStdString(config_->Sensors[0].Unit()));
  LNom->setText(QString::fromStdString(owner->IdentifierText()).toUpper());
  STNKan->setText(QString::number(NKan));

  if (type == kTypeD34Usb) {
    // The state word tells a noise-protected transducer; until it has come the buttons wait.
    Log("Прочитать состояние декодера NKan=%d", NKan);
    for (QPushButton* b : {BBNull, BBClearPoravka, BBKalibrovka}) b->setEnabled(false);
    // The reply may come after the dialog is destroyed; the QPointer is null by then and the reply
    // is dropped.
    QPointer<TFKalibrovka> self(this);
    const bool queued = owner->Device().ReadState([self](int32_t rc, uint16_t state) {
      if (!self) return;
      // Set on failure too. state_ then keeps its initial 0, so a failed read is handled like an
      // ordinary transducer and the buttons still come on.
      self->stateKnown_ = true;
      if (rc != 0) {
        self->Log("TestOfConnection завершилась с ошибкой NKan=%d", self->NKan);
      } else {
        self->state_ = state;
      }
      // A noise-protected transducer keeps both zero buttons off. For example, state 0x0041 has
      // bit 0x40 set, so zero is false here.
      const bool zero = !self->NoiseProtected();
      self->BBNull->setEnabled(zero);
      self->BBClearPoravka->setEnabled(zero);
      self->BBKalibrovka->setEnabled(!self->busy_);
    });
    // If the request was not queued, the buttons disabled above are enabled here instead of in the
    // reply, with state_ still 0.
    if (!queued) {
      stateKnown_ = true;
      for (QPushButton* b : {BBNull, BBClearPoravka, BBKalibrovka}) b->setEnabled(true);
    }
  } else {
    stateKnown_ = true;
  }
}

// Covers a dialog destroyed without having been closed; after a normal close, closed_ makes this
// call do nothing.
TFKalibrovka::~TFKalibrovka() {
  CloseForm();
}

void TFKalibrovka::BuildForm() {
  resize(504, 349);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  layout->addLayout(top);
  STNKan = Framed(this, "STNKan");
  LNom = new QLabel(this);
  LNom->setObjectName(QStringLiteral("LNom"));
  Label1Nazv = new QLabel(this);
  Label1Nazv->setObjectName(QStringLiteral("Label1Nazv"));
  Label1EdIzm = new QLabel(this);
  Label1EdIzm->setObjectName(QStringLiteral("Label1EdIzm"));
  LOsnIzm = new QLabel(this);
  LOsnIzm->setObjectName(QStringLiteral("LOsnIzm"));
  LOsnIzm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LOsnIzm->setStyleSheet(QStringLiteral("color: lime; background: navy;"));
  QFont big(QStringLiteral("Courier New"), 24);
  big.setBold(true);
  LOsnIzm->setFont(big);
  top->addWidget(STNKan, 0, 0);
  top->addWidget(LNom, 0, 1);
  top->addWidget(Label1Nazv, 1, 0);
  top->addWidget(LOsnIzm, 1, 1);
  top->addWidget(Label1EdIzm, 1, 2);

  auto* zero = new QGroupBox(QStringLiteral("Настройка нуля"), this);
  auto* zeroLayout = new QHBoxLayout(zero);
  STPopravka = Framed(zero, "STPopravka");
  BBNull = NamedButton(zero, "BBNull", "Установить нуль");
  BBClearPoravka = NamedButton(zero, "BBClearPoravka", "Сбросить поправку");
  zeroLayout->addWidget(STPopravka);
  zeroLayout->addWidget(BBNull);
  zeroLayout->addWidget(BBClearPoravka);
  layout->addWidget(zero);

  auto* sens = new QGroupBox(QStringLiteral("Коррекция чувствительности"), this);
  auto* sensLayout = new QGridLayout(sens);
  STChuvstvitelnostPlus = Framed(sens, "STChuvstvitelnostPlus");
  STChuvstvitelnostMinus = Framed(sens, "STChuvstvitelnostMinus");
  // The bounds 0 and 255 match one service-information byte, which is what each number is cast to
  // before the write.
  EKorrValuePlus = new TNumberEdit(sens, QStringLiteral("EKorrValuePlus"), 0, 255, 0);
  EKorrValueMinus = new TNumberEdit(sens, QStringLiteral("EKorrValueMinus"), 0, 255, 0);
  BBKalibrovka = NamedButton(sens, "BBKalibrovka", "Запись в EEPROM");
  L_Rezult = new QLabel(sens);
  L_Rezult->setObjectName(QStringLiteral("L_Rezult"));
  sensLayout->addWidget(new QLabel(QStringLiteral("+"), sens), 0, 0);
  sensLayout->addWidget(STChuvstvitelnostPlus, 0, 1);
  sensLayout->addWidget(EKorrValuePlus, 0, 2);
  sensLayout->addWidget(new QLabel(QStringLiteral("-"), sens), 1, 0);
  sensLayout->addWidget(STChuvstvitelnostMinus, 1, 1);
  sensLayout->addWidget(EKorrValueMinus, 1, 2);
  sensLayout->addWidget(BBKalibrovka, 0, 3, 2, 1);
  sensLayout->addWidget(L_Rezult, 2, 0, 1, 4);
  layout->addWidget(sens);

  BitBtn3 = NamedButton(this, "BitBtn3", "Закрыть");
  layout->addWidget(BitBtn3, 0, Qt::AlignRight);
  // Created stopped; FormShow gives it its interval and starts it.
  ReflectionTimer = new QTimer(this);
  ReflectionTimer->setObjectName(QStringLiteral("ReflectionTimer"));

  connect(BBNull, &QPushButton::clicked, this, [this] { BBNullClick(); });
  connect(BBClearPoravka, &QPushButton::clicked, this, [this] { BBClearPoravkaClick(); });
  connect(BBKalibrovka, &QPushButton::clicked, this, [this] { BBKalibrovkaClick(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(ReflectionTimer, &QTimer::timeout, this, [this] { ReflectionTimerTimer(); });
}

// A null pauser brings back the timer-based one, so pauser_ is never left empty for the write
// sequence.
void TFKalibrovka::SetPauser(std::shared_ptr<IStepPauser> pauser) {
  pauser_ = pauser ? std::move(pauser) : TimerStepPauser();
}

// Passes exactly one int32_t, so each format given here needs exactly one %d.
void TFKalibrovka::Log(const char* format, int32_t value) const {
  DbgPrintf(1, kTag, format, value);
}

// A further show event while the timer runs must not repeat FormShow, as that would reset a zero
// correction the user has just set.
void TFKalibrovka::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!ReflectionTimer->isActive()) FormShow();
}

// This reset is sent to the device but, unlike the one behind the clear button, is not followed by
// StoreCorrections. CloseForm has the owner load its corrections again.
void TFKalibrovka::FormShow() {
  if (owner_ && components_ > 0) {
    // The value shown from now on is free of the zero correction, as the set-zero rule needs
    // (the device takes it on the worker; the shown value follows once it has).
    SetFirstCorrection(0, 0);
    ShowCorrection();
  }
  // A QTimer with interval 0 fires on every pass of the event loop, so settings of 0 or less are
  // raised to 1 ms.
  ReflectionTimer->setInterval(std::max(GlobalSettingsRecord().IntervObnov, 1));
  ReflectionTimer->start();
}

// When the listener has no average to give (a nonzero return), the last text and lastShown_ stay
// as they are.
void TFKalibrovka::ReflectionTimerTimer() {
  if (!listener_ || listener_->GetAverage(averages_) != 0) return;
  const int32_t power = config_ != nullptr ? config_->Sensors[0].Decimals : 0;
  const float v =
      RoundToDigits(averages_[0], static_cast<int8_t>(power), GlobalSettingsRecord().TochnostRas != 0);
  LOsnIzm->setText(QString::fromStdString(FloatToStrDigits(v, power, true)));
  // The rounded value is kept, so setting the zero works with the number the user sees and not
  // with hidden digits.
  lastShown_ = v;
}

void TFKalibrovka::ShowCorrection() {
  if (!owner_ || config_ == nullptr) return;
  STPopravka->setText(QString::fromStdString(
      FloatToStrRounded(owner_->Corrections()[0], config_->Sensors[0].Decimals, true)));
}

// Only the newest block is held while the write runs; a second arrival replaces the first, and
// SequenceEnded shows what is left.
void TFKalibrovka::ShowSensitivityCorrection(const ServiceInfoBytes& info) {
  if (busy_) {
    // The window's service information changes under the write: shown when the write has ended.
    pendingInfo_ = info;
    return;
  }
  STChuvstvitelnostPlus->setText(QString::number(info[4]));
  STChuvstvitelnostMinus->setText(QString::number(info[11]));
}

// Takes the old correction out of the shown value and negates the rest. With 0.3 shown under an
// old correction of -12.5, the uncorrected value is 12.8 and the new correction is -12.8.
void TFKalibrovka::BBNullClick() {
  if (!owner_ || components_ == 0) return;
  SetFirstCorrection(static_cast<float>(-(lastShown_ - owner_->Corrections()[0])), 1);
  owner_->RefreshCorrections();
  owner_->StoreCorrections();
  ShowCorrection();
}

void TFKalibrovka::BBClearPoravkaClick() {
  if (!owner_ || components_ == 0) return;
  SetFirstCorrection(0, 0);
  owner_->RefreshCorrections();
  ShowCorrection();
  owner_->StoreCorrections();
}

// Copies the owner's full sets and changes element 0 only, so the corrections of other components
// survive. The window gets the new set before SendCorrections is called.
void TFKalibrovka::SetFirstCorrection(float value, uint8_t large) {
  IChannelCorrections::Floats corrections = owner_->Corrections();
  IChannelCorrections::Flags marks = owner_->LargeCorrections();
  corrections[0] = value;
  marks[0] = large;
  owner_->SetCorrections(corrections, marks);
  // The reply captures the channel number by value and not the dialog, so it can still log after
  // the dialog is gone.
  const int32_t channel = NKan;
  owner_->SendCorrections([channel](int32_t rc) {
    if (rc != 0) DbgPrintf(1, "TFKalibrovka::SetPopravka", "SetPopravka RetCode=%d NKan=%d", rc, channel);
  });
}

// The decoder type is tested here; KalibrovkaD34 itself tests only the owner, busy_ and the
// component count.
void TFKalibrovka::BBKalibrovkaClick() {
  if (config_ == nullptr || !WritesSensitivity(config_->DecoderType)) return;
  KalibrovkaD34();
}

void TFKalibrovka::SetResult(const QString& text, const char* colour) {
  L_Rezult->setText(text);
  L_Rezult->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

// A null colour clears the style sheet and restores the normal look; the yellow of a failed write
// stays until a later write succeeds.
void TFKalibrovka::ColourStored(const char* colour) {
  const QString sheet =
      colour != nullptr ? QStringLiteral("background: %1;").arg(QString::fromLatin1(colour)) : QString();
  STChuvstvitelnostPlus->setStyleSheet(sheet);
  STChuvstvitelnostMinus->setStyleSheet(sheet);
}

void TFKalibrovka::KalibrovkaD34() {
  if (!owner_ || busy_ || components_ == 0) return;
  Log("Вход NKan=%d", NKan);
  const std::optional<int64_t> plus = EKorrValuePlus->Take();
  const std::optional<int64_t> minus = EKorrValueMinus->Take();
  if (!plus || !minus) {
    // Names one field only: when both are empty, the "+" one is reported first.
    const NumberFieldCaption empty{
        !plus ? EKorrValuePlus : EKorrValueMinus,
        !plus ? "Коррекция чувствительности \"+\"" : "Коррекция чувствительности \"-\""};
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), EmptyFieldText(empty));
    return;
  }
  BBKalibrovka->setEnabled(false);
  BitBtn3->setEnabled(false);
  SetResult(QString(), "blue");
  // Starts from the complete current block, so every byte except 4 and 11 is written back
  // unchanged. plus_ and minus_ are kept for the comparison in SequenceEnded.
  work_ = owner_->ServiceInfo();
  plus_ = static_cast<uint8_t>(*plus);
  minus_ = static_cast<uint8_t>(*minus);
  work_[4] = plus_;
  work_[11] = minus_;
  owner_->AddProtocolLine("Начало записи в EEPROM", clNavy);

  WriteVerifyPlan plan;
  plan.block = work_;
  plan.tag = kTag;
  plan.compareLength = 0;
  // 20 polls of 200 ms make the 4 seconds named in the timeout log line.
  plan.waitPolls = kWaitPolls;
  plan.pollMs = kPollMs;
  // An ordinary transducer has measuring stopped for the write and restarted afterwards; a
  // noise-protected one is written without either step.
  if (NoiseProtected()) {
    Log("Состояние: Датчик помехозащищенный NKan=%d", NKan);
    plan.stopMeasuring = false;
    plan.restartMeasuring = false;
    plan.clearWindowFlags = true;
  } else {
    Log("Состояние: Датчик обычный - Останов измерений в декодере NKan=%d", NKan);
    plan.stopMeasuring = true;
    plan.restartMeasuring = true;
    plan.clearWindowFlags = false;
  }
  // Set before the sequence starts, so that its end, whenever it comes, is what clears the flag
  // last.
  busy_ = true;
  QPointer<TFKalibrovka> self(this);
  owner_->Device().WriteAndVerify(plan, pauser_, [self](const WriteVerifyResult& r) {
    if (self) self->SequenceEnded(r);
  });
}

void TFKalibrovka::SequenceEnded(const WriteVerifyResult& r) {
  // Must be cleared before the calls to ShowSensitivityCorrection below; with busy_ still set they
  // would only put the block back into pendingInfo_ and show nothing.
  busy_ = false;
  if (pendingInfo_) ShowSensitivityCorrection(*std::exchange(pendingInfo_, std::nullopt));
  bool ok = false;
  switch (r.outcome) {
    case WriteVerifyResult::Outcome::Timeout:
      Log("Ожидание приема ID не завершилось за 4 сек NKan=%d", NKan);
      break;
    case WriteVerifyResult::Outcome::Failed:
      // Only a failed write or read-back has a log line of its own; a failure in another step
      // shows up just as the common error result.
      if (r.failedStep == WriteVerifyResult::Step::Write)
        Log("Команда SaveToEEPROM Завершилась с ошибкой kod=%d", r.rc);
      if (r.failedStep == WriteVerifyResult::Step::ReadBack) Log("Ошибка при получении ID RetCode=%d", r.rc);
      break;
    case WriteVerifyResult::Outcome::ReadBack:
      // For a noise-protected transducer a completed read-back counts as success without comparing
      // bytes. Otherwise both bytes must match what was sent: with 120 sent as "+", a read-back of
      // 119 in byte 4 is an error and the stored-value texts are not updated from it.
      if (NoiseProtected()) {
        ok = true;
      } else if (r.readBack[4] != plus_) {
        Log("НЕ все правильно записалось 1 ------------- NKan=%d", NKan);
      } else if (r.readBack[11] != minus_) {
        Log("НЕ все правильно записалось 2 ------------- NKan=%d", NKan);
      } else {
        ShowSensitivityCorrection(r.readBack);
        ok = true;
      }
      break;
  }
  if (ok) {
    Log("Все правильно записалось------------- NKan=%d", NKan);
    ColourStored(nullptr);
    SetResult(QStringLiteral("Запись прошла успешно"), "blue");
    if (owner_) owner_->AddProtocolLine("Конец записи в EEPROM - Успешно", clNavy);
  } else {
    ColourStored(kYellow);
    SetResult(QStringLiteral("Ошибка записи в EEPROM"), "red");
    if (owner_) owner_->AddProtocolLine("Конец записи в EEPROM - Ошибка", clNavy);
  }
  // Re-enabled after success and failure alike, so a failed write can be tried again, and the
  // close button works again from here.
  BBKalibrovka->setEnabled(config_ != nullptr && WritesSensitivity(config_->DecoderType));
  BitBtn3->setEnabled(true);
  Log("Выход NKan=%d", NKan);
}

void TFKalibrovka::BitBtn3Click() {
  close();
}

void TFKalibrovka::reject() {
  if (busy_) return;  // the write runs: measuring may be stopped until it ends
  CloseForm();
  QDialog::reject();
}

// QDialog::closeEvent calls reject() on a visible dialog, so CloseForm is reached twice on this
// path and closed_ stops the second run.
void TFKalibrovka::closeEvent(QCloseEvent* e) {
  if (busy_) {
    e->ignore();
    return;
  }
  CloseForm();
  QDialog::closeEvent(e);
}

// Runs its body once, whether reached from reject, closeEvent or the destructor. The timer stops
// first, so no tick polls the listener after it has been detached.
void TFKalibrovka::CloseForm() {
  if (closed_) return;
  closed_ = true;
  ReflectionTimer->stop();
  // The listener leaves the decoder, also one the window's close is closing in the background.
  if (listener_) listener_->Detach();
  if (owner_ && components_ > 0) {
    // Shown again once read back, off the GUI thread; the window may have gone by then.
    ICalibrationOwner* owner = owner_.get();
    owner->LoadCorrections([owner] { owner->RefreshCorrections(); });
  }
}
