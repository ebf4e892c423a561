/*
 * Runs the dialog that zeroes channels by subtracting their averaged readings from their
 * corrections. The constructor makes a slot for each channel window, with a display row, a
 * listener that averages the readings and a copy of the corrections at opening. A timer moves the
 * averages from the listeners into the slots and rows, and ChangeCorrections applies those stored
 * averages, or clears the corrections, for the ticked components. Changes reach the channel at
 * once, so closing has to settle them: FormClose puts the earlier corrections back or stores the
 * new ones according to mode_, then lets the listeners go.
 */
#include "transducer/zero_setting.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "channels/charts/chart_params.h"
#include "channels/device/channel_worker.h"
#include "channels/device/listener_son.h"
#include "channels/recording/channel_config.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_codes.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

namespace transducer {

namespace {

constexpr int kRefreshMs = 100;
constexpr size_t kIdTextLimit = 99;
// The position is the component index used in the corrections, averages, marks and sensor limits,
// so the order must match theirs.
const char* const kComponentNames[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};

QLabel* SunkenLabel(QWidget* parent, const QString& name, int width) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setMinimumWidth(width);
  // A label does not paint its Window colour by itself; without this the backgrounds chosen in
  // SetColours would not show.
  l->setAutoFillBackground(true);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

void SetColours(QLabel* label, TColor background, TColor text) {
  QPalette p = label->palette();
  p.setColor(QPalette::Window, ToQColor(background));
  p.setColor(QPalette::WindowText, ToQColor(text));
  label->setPalette(p);
}

QToolButton* ToolButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QString::fromUtf8(caption));
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

QPushButton* PushButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Push buttons in a QDialog are auto-default, so Enter could otherwise press one of them and
  // change or close something unasked.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// ---- Rows ----------------------------------------------------------------------------------------

TRZeroBaseFrame::TRZeroBaseFrame(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  Row = new QHBoxLayout(this);
  Row->setContentsMargins(4, 2, 4, 2);
  CBSelection = new QCheckBox(this);
  CBSelection->setObjectName(QStringLiteral("CBSelection"));
  STChannel = SunkenLabel(this, QStringLiteral("STChannel"), 30);
  STIdentificator = SunkenLabel(this, QStringLiteral("STIdentificator"), 90);
  Row->addWidget(CBSelection);
  Row->addWidget(STChannel);
  Row->addWidget(STIdentificator);
}

// The base row has no value labels or component boxes, so these do nothing here; the single and
// the six-component rows supply the real ones, which InitRow and the dialog reach through the
// base.
void TRZeroBaseFrame::ShowCorrections(const SixFloats&, const SixMarks&) {}
void TRZeroBaseFrame::ShowAverages(const SixFloats&, const SixMarks&) {}
void TRZeroBaseFrame::SetSelection(const SixMarks&) {}
void TRZeroBaseFrame::GetSelection(SixMarks&) const {}

// Can be called again for the same row, as the constructor does when just one channel is
// available. Each call unticks the row box and shows the corrections unmarked; an empty idText
// leaves the identifier label as it was.
void TRZeroBaseFrame::InitRow(bool available, int32_t channel, const std::string& idText,
                              const std::array<int8_t, 6>* displayDecimals, const SixFloats& corrections) {
  CBSelection->setEnabled(available);
  CBSelection->setChecked(false);
  Channel = channel;
  STChannel->setText(QString::number(channel));
  IdText = idText.substr(0, kIdTextLimit);
  if (!IdText.empty()) STIdentificator->setText(QString::fromStdString(IdText).toUpper());
  // Only the pointer is kept, so the array must live as long as the row is painted. Null is
  // allowed and makes the paint methods use 0 for the digits.
  decimals_ = displayDecimals;
  ShowCorrections(corrections, SixMarks{});
}

// A marked value stands out in white on red. Both colours are set on each call, so a mark from an
// earlier call goes away when the value is shown unmarked.
void TRZeroBaseFrame::PaintCorrection(QLabel* label, int component, float value, bool marked) const {
  const int32_t power = decimals_ != nullptr ? (*decimals_)[size_t(component)] : 0;
  label->setText(QString::fromStdString(FloatToStrRounded(value, power, true)));
  if (marked)
    SetColours(label, clRed, clWhite);
  else
    SetColours(label, clWhite, clBlack);
}

void TRZeroBaseFrame::PaintAverage(QLabel* label, int component, float value, bool flag) const {
  const int32_t power = decimals_ != nullptr ? (*decimals_)[size_t(component)] : 0;
  QString text =
      QString::fromStdString(FloatToStrDigits(value, power, GlobalSettingsRecord().TochnostRas != 0));
  // The asterisk shows the window's large-correction flag for this component, which ApplyZero sets
  // and clearing removes.
  if (flag) text += QLatin1Char('*');
  label->setText(text);
  SetColours(label, clNavy, clLime);
}

TRZeroSingle::TRZeroSingle(QWidget* parent) : TRZeroBaseFrame(parent) {
  STPopravka = SunkenLabel(this, QStringLiteral("STPopravka"), 90);
  LOsnIzm = SunkenLabel(this, QStringLiteral("LOsnIzm"), 120);
  SetColours(LOsnIzm, clNavy, clLime);
  Row->addWidget(STPopravka);
  Row->addWidget(LOsnIzm, 1);
}

void TRZeroSingle::ShowCorrections(const SixFloats& corrections, const SixMarks& marks) {
  PaintCorrection(STPopravka, 0, corrections[0], marks[0] != 0);
}

void TRZeroSingle::ShowAverages(const SixFloats& averages, const SixMarks& flags) {
  PaintAverage(LOsnIzm, 0, averages[0], flags[0] != 0);
}

// A disabled box keeps its state, so the selection buttons cannot alter a row the user cannot
// alter either.
void TRZeroSingle::SetSelection(const SixMarks& selection) {
  if (CBSelection->isEnabled()) CBSelection->setChecked(selection[0] != 0);
}

void TRZeroSingle::GetSelection(SixMarks& selection) const {
  // A single row uses component 0 alone; the other five are cleared so that nothing left in the
  // caller's array counts as selected.
  selection.fill(0);
  selection[0] = CBSelection->isChecked() ? 1 : 0;
}

TRZeroMulti::TRZeroMulti(QWidget* parent) : TRZeroBaseFrame(parent) {
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  grid->addWidget(new QLabel(QStringLiteral("Компонент"), this), 0, 0);
  for (int i = 0; i < 6; ++i) {
    auto* box = new QCheckBox(QString::fromLatin1(kComponentNames[i]), this);
    box->setObjectName(QStringLiteral("CheckBox%1").arg(i));
    CheckBox[size_t(i)] = box;
    STPopravka[size_t(i)] = SunkenLabel(this, QStringLiteral("STPopravka%1").arg(i), 80);
    LOsnIzm[size_t(i)] = SunkenLabel(this, QStringLiteral("LOsnIzm%1").arg(i), 100);
    SetColours(LOsnIzm[size_t(i)], clNavy, clLime);
    // Row 0 of the grid holds the caption, so component i goes in row i + 1: Fz, with index 2, is
    // in row 3.
    grid->addWidget(box, i + 1, 0);
    grid->addWidget(STPopravka[size_t(i)], i + 1, 1);
    grid->addWidget(LOsnIzm[size_t(i)], i + 1, 2);
  }
  SBSelectAll = ToolButton(this, "SBSelectAll", "+", "Пометить все компоненты");
  SBUnselectAll = ToolButton(this, "SBUnselectAll", "-", "Сбросить пометку всех компонентов");
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(SBSelectAll);
  buttons->addWidget(SBUnselectAll);
  buttons->addStretch();
  Row->addLayout(grid, 1);
  Row->addLayout(buttons);
  connect(SBSelectAll, &QToolButton::clicked, this, [this] { SBSelectAllClick(); });
  connect(SBUnselectAll, &QToolButton::clicked, this, [this] { SBUnselectAllClick(); });
}

void TRZeroMulti::ShowCorrections(const SixFloats& corrections, const SixMarks& marks) {
  for (int i = 0; i < 6; ++i)
    PaintCorrection(STPopravka[size_t(i)], i, corrections[size_t(i)], marks[size_t(i)] != 0);
}

void TRZeroMulti::ShowAverages(const SixFloats& averages, const SixMarks& flags) {
  for (int i = 0; i < 6; ++i) PaintAverage(LOsnIzm[size_t(i)], i, averages[size_t(i)], flags[size_t(i)] != 0);
}

void TRZeroMulti::SetSelection(const SixMarks& selection) {
  // The component boxes are the selection of this row; the row box only shows the choice.
  if (CBSelection->isEnabled()) CBSelection->setChecked(selection[0] != 0);
}

// Reads the six component boxes and not CBSelection, so a ticked row box alone gives six zeros and
// Fx with Mz gives 1, 0, 0, 0, 0, 1.
void TRZeroMulti::GetSelection(SixMarks& selection) const {
  for (size_t i = 0; i < 6; ++i) selection[i] = CheckBox[i]->isChecked() ? 1 : 0;
}

void TRZeroMulti::SBSelectAllClick() {
  for (QCheckBox* b : CheckBox) b->setChecked(true);
}

void TRZeroMulti::SBUnselectAllClick() {
  for (QCheckBox* b : CheckBox) b->setChecked(false);
}

// ---- Rules ---------------------------------------------------------------------------------------

int32_t ZeroRowKind(int32_t decoderType) {
  // The six-component simulator stands in for a D38 and gets the same row.
  if (decoderType == kTypeD38Usb || decoderType == kTypeSimulatorD38 || decoderType == kTypeS66WGWifi)
    return 1;
  // The dialog refuses these types: on -1 its constructor warns and adds no more rows. The tests
  // are ranges over the numeric codes, so a new code placed between the ends is refused as well.
  if ((decoderType >= kTypeIndicatorD31Rs232 && decoderType <= kTypeIndicatorS73Usb) ||
      (decoderType >= kTypeD38Rs485 && decoderType <= kTypeD38Ethernet))
    return -1;
  // Any other code, an unknown one included, gets the row with one component.
  return 0;
}

// Subtracts the average from the correction of each selected component and returns whether there
// was one. With a correction of 0.5 and an average of 2.0 the new correction is -1.5; if the
// average was taken with the old correction added, the raw reading was 1.5 and now comes out as 0.
// flags records that a component was zeroed, whatever the size, and keeps its value for the
// others, while marks is rebuilt on each call.
bool ApplyZero(SixFloats& corrections, SixMarks& flags, SixMarks& marks, const SixMarks& selection,
               const SixFloats& averages, const SixFloats& upperLimits, int32_t components) {
  bool any = false;
  marks.fill(0);
  // The arrays have six elements, so a count outside 0 to 6 is cut to that range.
  for (size_t i = 0; i < size_t(std::clamp(components, 0, 6)); ++i) {
    if (selection[i] == 0) continue;
    any = true;
    corrections[i] -= averages[i];
    flags[i] = 1;
    // The mark means more than 30 percent of the sensor's upper limit, in either direction. With a
    // limit of 4 the threshold is 1.2, so -1.5 is marked and -1.0 is not.
    marks[i] = std::fabs(corrections[i]) > 0.3f * upperLimits[i] ? 1 : 0;
  }
  return any;
}

// ---- Dialog --------------------------------------------------------------------------------------

TFNastrNull::TFNastrNull(QWidget* owner, ChannelWindows windows, int32_t channelCount)
    : TFNastrNull(
          owner,
          [windows = std::move(windows)](int32_t n) -> IChannelCorrections* {
            // A missing window stays null here, and the other constructor then gives that channel
            // no row.
            TFBaseChannel* w = windows(n);
            return w != nullptr ? w->DialogOwners().Corrections() : nullptr;
          },
          channelCount) {}

// Creates all buttons and connections before the channel loop, because the loop can return early
// and the dialog must still react to its buttons then.
TFNastrNull::TFNastrNull(QWidget* owner, WindowSource windows, int32_t channelCount) : QDialog(owner) {
  setObjectName(QStringLiteral("FNastrNull"));
  setWindowTitle(QStringLiteral("Настройка нуля"));
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout;
  SBSelectAll = ToolButton(this, "SBSelectAll", "+", "Пометить все каналы");
  SBUnselectAll = ToolButton(this, "SBUnselectAll", "-", "Сбросить пометку всех каналов");
  header->addWidget(SBSelectAll);
  header->addWidget(SBUnselectAll);
  for (const char* t : {"Канал", "Идентификатор", "Поправка", "Измеряемая величина"})
    header->addWidget(new QLabel(QString::fromUtf8(t), this), 1);
  layout->addLayout(header);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(2);
  layout->addLayout(rows_);

  auto* buttons = new QHBoxLayout;
  BBNull = PushButton(this, "BBNull", "Установить нуль");
  BBClose = PushButton(this, "BBClose", "Закрыть");
  BBClearPopravka = PushButton(this, "BBClearPopravka", "Сбросить поправку");
  BBCancel = PushButton(this, "BBCancel", "Отмена");
  for (QPushButton* b : {BBNull, BBClose, BBClearPopravka, BBCancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  ReflectionTimer = new QTimer(this);
  ReflectionTimer->setObjectName(QStringLiteral("ReflectionTimer"));
  ReflectionTimer->setInterval(kRefreshMs);

  connect(BBNull, &QPushButton::clicked, this, [this] { BBNullClick(); });
  connect(BBClose, &QPushButton::clicked, this, [this] { BBCloseClick(); });
  connect(BBClearPopravka, &QPushButton::clicked, this, [this] { BBClearPopravkaClick(); });
  connect(BBCancel, &QPushButton::clicked, this, [this] { BBCancelClick(); });
  connect(SBSelectAll, &QToolButton::clicked, this, [this] { SBSelectAllClick(); });
  connect(SBUnselectAll, &QToolButton::clicked, this, [this] { SBUnselectAllClick(); });
  connect(ReflectionTimer, &QTimer::timeout, this, [this] { ReflectionTimerTimer(); });

  int32_t available = 0;
  int32_t lastAvailable = 0;
  // Channels are numbered from 1, and no more than kMaxChannels of them get a slot, whatever count
  // the caller passes.
  const int32_t count = std::clamp<int32_t>(channelCount, 0, kMaxChannels);
  for (int32_t n = 1; n <= count; ++n) {
    IChannelCorrections* w = windows ? windows(n) : nullptr;
    if (w == nullptr) continue;  // a channel without a window has no row
    const int32_t kind = ZeroRowKind(w->Config()->DecoderType);
    if (kind < 0) {
      Warn(QStringLiteral("Установка нулей выполняется в индикаторе"));
      return;  // not ready: the rows built so far stay, without refresh
    }
    Slot& s = slot(n);
    s.window = w;
    // Remembered because ConnectedWindow wants a decoder both now and at opening: a channel that
    // gains one later is left alone until the dialog is opened again.
    s.attached = w->Device().HasDecoder();
    s.components = kind == 1 ? 6 : 1;
    // Copied before the dialog changes anything; FormClose hands these back to the window when the
    // changes are not kept.
    s.openingCorrections = w->Corrections();
    s.openingFlags = w->LargeCorrections();
    s.listener = w->Device().MakeAverager(s.components);
    if (kind == 1)
      s.frame = new TRZeroMulti(this);
    else
      s.frame = new TRZeroSingle(this);
    s.frame->setObjectName(QStringLiteral("ZeroBaseFrame%1").arg(n));
    rows_->addWidget(s.frame);

    const bool connected = w->Device().ConnectionState() == kConnectionOk;
    std::string idText;
    SixFloats corrections{};
    w->ShownCorrections(idText, corrections);
    s.frame->InitRow(connected, n, idText, &w->DisplayDecimals(), corrections);
    if (connected) {
      ++available;
      // Holds the last available channel, which is the only one when the count ends at 1.
      lastAvailable = n;
    }
  }

  if (available == 1) {
    // The one channel that can be set is selected and stays so.
    Slot& s = slot(lastAvailable);
    std::string idText;
    SixFloats corrections{};
    s.window->ShownCorrections(idText, corrections);
    // Passing false disables the row box, so the user cannot untick the sole channel.
    s.frame->InitRow(false, lastAvailable, idText, &s.window->DisplayDecimals(), corrections);
    // Has to follow InitRow, which unticks the box.
    s.frame->CBSelection->setChecked(true);
    SBSelectAll->hide();
    SBUnselectAll->hide();
  }
  if (available > 0) {
    ReflectionTimer->start();
    // Restoring is the default: closing by Escape or the window frame undoes the changes, and only
    // BBClose switches to keeping them.
    mode_ = kRestore;
  } else {
    Warn(QStringLiteral("Нет каналов для установки нуля"));
    mode_ = kNotReady;
  }
}

// Covers a dialog destroyed without being closed. The listeners are let go, but corrections are
// neither restored nor stored here.
TFNastrNull::~TFNastrNull() {
  ReflectionTimer->stop();
  ReleaseListeners();
}

void TFNastrNull::Warn(const QString& text) {
  platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), text);
}

// Gives the window only if its channel can be worked with at this moment, else null. The
// connection can be lost while the dialog is open, so the callers ask again on each use and skip
// the slot on null.
IChannelCorrections* TFNastrNull::ConnectedWindow(const Slot& s) const {
  IChannelCorrections* w = s.window.get();
  if (w == nullptr || s.frame == nullptr || !s.attached || !w->Device().HasDecoder()) return nullptr;
  return w->Device().ConnectionState() == kConnectionOk ? w : nullptr;
}

void TFNastrNull::ReflectionTimerTimer() {
  for (Slot& s : slots_) {
    IChannelCorrections* w = ConnectedWindow(s);
    if (w == nullptr || !s.listener) continue;
    SixFloats means{};
    // When no average can be had, the slot and the row keep the last one, and the next tick tries
    // again.
    if (s.listener->GetAverage(std::span<float>(means.data(), size_t(s.components))) != 0) continue;
    const bool extra = GlobalSettingsRecord().TochnostRas != 0;
    // The rounded value is stored, not the raw mean, so what ApplyZero later subtracts has the
    // precision of the window's display.
    for (size_t i = 0; i < size_t(s.components); ++i)
      s.averages[i] = RoundToDigits(means[i], w->DisplayDecimals()[i], extra);
    s.frame->ShowAverages(s.averages, w->LargeCorrections());
  }
}

// Must not depend on the dialog: the callback in FormClose calls it without capturing this, at a
// time when the dialog may be gone.
void TFNastrNull::SendCorrections(IChannelCorrections& window) {
  window.SendCorrections({});
}

// Applies zeroing, or clearing when clear is true, to each connected channel and returns whether
// any box was ticked. A connected channel with nothing ticked goes through the same steps with its
// values unchanged, which also removes the red marks of an earlier zeroing from its row.
bool TFNastrNull::ChangeCorrections(bool clear) {
  bool any = false;
  for (Slot& s : slots_) {
    if (s.frame == nullptr) continue;
    SixMarks selection{};
    s.frame->GetSelection(selection);
    // Counted before the connection test, so the warning below appears only when nothing is
    // ticked, not when a ticked channel has lost its connection.
    for (size_t i = 0; i < size_t(s.components); ++i) any = any || selection[i] != 0;
    IChannelCorrections* w = ConnectedWindow(s);
    if (w == nullptr) continue;
    // Stays all zero when clearing, so the cleared corrections are shown unmarked.
    SixMarks marks{};
    // Works on copies, and the window gets corrections and flags together in one call once both
    // are complete.
    SixFloats corrections = w->Corrections();
    SixMarks flags = w->LargeCorrections();
    if (clear) {
      for (size_t i = 0; i < size_t(s.components); ++i) {
        if (selection[i] == 0) continue;
        corrections[i] = 0;
        flags[i] = 0;
      }
    } else {
      SixFloats limits{};
      for (size_t i = 0; i < 6; ++i) limits[i] = w->Config()->Sensors[i].UpperLimit;
      ApplyZero(corrections, flags, marks, selection, s.averages, limits, s.components);
    }
    w->SetCorrections(corrections, flags);
    SendCorrections(*w);
    w->RefreshCorrections();
    // Reads the corrections back from the window, so the row shows what the window now holds.
    s.frame->ShowCorrections(w->Corrections(), marks);
    w->PassConfigToDecoder();
  }
  if (!any) Warn(QStringLiteral("Не выбран ни один канал.\nВыберите нужные каналы и повторите попытку"));
  return any;
}

void TFNastrNull::BBNullClick() {
  ChangeCorrections(false);
}

void TFNastrNull::BBClearPopravkaClick() {
  ChangeCorrections(true);
}

// Ticks the row boxes of connected channels. In a six-component row this leaves the component
// boxes, which decide what is zeroed, as they are.
void TFNastrNull::SBSelectAllClick() {
  for (Slot& s : slots_)
    if (ConnectedWindow(s) != nullptr) s.frame->SetSelection(SixMarks{1, 1, 1, 1, 1, 1});
}

void TFNastrNull::SBUnselectAllClick() {
  for (Slot& s : slots_)
    if (ConnectedWindow(s) != nullptr) s.frame->SetSelection(SixMarks{});
}

void TFNastrNull::BBCloseClick() {
  // Must come before close(), which leads to FormClose, where the mode is read.
  mode_ = kKeep;
  close();
}

void TFNastrNull::BBCancelClick() {
  // A dialog that never became ready stays so, and FormClose then neither restores nor stores.
  if (mode_ != kNotReady) mode_ = kRestore;
  close();
}

void TFNastrNull::closeEvent(QCloseEvent* e) {
  FormClose();
  QDialog::closeEvent(e);
}

// Escape comes here through reject() without a close event, so the closing work has to be started
// from both places. It runs before the base call, which hides the dialog and reports the result to
// its owner.
void TFNastrNull::done(int r) {
  FormClose();
  QDialog::done(r);
}

void TFNastrNull::FormClose() {
  // One closing can pass through both closeEvent and done, since QDialog answers a close event
  // with reject(). The first pass does the work; a second would restore or store again.
  if (closed_) return;
  closed_ = true;
  // Stopped first, so no refresh asks a listener once they are released.
  ReflectionTimer->stop();
  for (Slot& s : slots_) {
    IChannelCorrections* w = ConnectedWindow(s);
    if (w == nullptr) continue;
    if (mode_ == kRestore) {
      // The stored corrections win; without any, those from before the dialog come back.
      // Sent and shown once read back, off the GUI thread (the dialog may have gone by then).
      w->SetCorrections(s.openingCorrections, s.openingFlags);
      w->LoadCorrections([w] {
        SendCorrections(*w);
        w->RefreshCorrections();
      });
    } else if (mode_ == kKeep) {
      // Stored before loading, so the load that follows reads back the values just kept.
      w->StoreCorrections();
      w->LoadCorrections([w] { w->RefreshCorrections(); });
    }
  }
  ReleaseListeners();
}

// Skips empty slots and those already released, so the destructor can call it again after
// FormClose.
void TFNastrNull::ReleaseListeners() {
  for (Slot& s : slots_) {
    if (!s.listener) continue;
    // The listener leaves the decoder, also one its window's close is closing in the background.
    s.listener.reset();
  }
}

}  // namespace transducer
