/*
 * Builds the small tool windows of a chart: the average load, the global extremes, the editor of a
 * mark's text, and a picture of the tool's position as a square that grows with the reading. The
 * two result windows take their figures when constructed and fill their labels on every show. A
 * click on an extreme's row stores that row's time before the owner is called back, while the
 * marking button only passes a request on. The mark editor runs modally through a callback that
 * has to be installed in the base chart first.
 */
#include "channels/charts/chart_tools.h"

#include <qcustomplot.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "channels/chart_owner.h"
#include "channels/panels/value_fit.h"
#include "channels/recording/channel_config.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

namespace {

// The rounding switch is read on every call, so a changed setting shows in the next text made, not
// in labels already filled.
QString Rounded(float value, int32_t decimals) {
  return QString::fromStdString(FloatToStrRounded(value, decimals, GlobalSettingsRecord().TochnostRas != 0));
}

// The parent owns the label, but the caller still has to put it into a layout. The fixed width
// keeps a long number from widening the window.
QLabel* ValueLabel(QWidget* parent, const QString& name, int points, bool bold, const QColor& colour,
                   int width) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  QFont f(QStringLiteral("Courier New"), points);
  f.setBold(bold);
  l->setFont(f);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Without this the white Window colour set below would not be painted, as a child label by
  // default lets its parent's background show through.
  l->setAutoFillBackground(true);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  l->setFixedWidth(width);
  return l;
}

}  // namespace

// ---- TFInformaton --------------------------------------------------------------------------------------

TFInformaton::TFInformaton(QWidget* owner, const AverageLoad& load, QPoint position,
                           const GraphParametrs& params)
    : QDialog(owner, Qt::Tool), load_(load), position_(position), params_(params) {
  setObjectName(QStringLiteral("FInformaton"));
  setWindowTitle(QStringLiteral("Средняя нагрузка"));
  // The window frees itself when closed, so it has to be created with new, and a pointer kept to
  // it is dead afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setSpacing(1);
  grid->addWidget(new QLabel(QStringLiteral("F"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("ср"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("(0.6 с)"), this), 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("="), this), 0, 3);
  LAverageValue = ValueLabel(this, QStringLiteral("LAverageValue"), 21, true, Qt::blue, 100);
  grid->addWidget(LAverageValue, 0, 4);
  grid->addWidget(new QLabel(QStringLiteral("F"), this), 1, 0);
  grid->addWidget(new QLabel(QStringLiteral("max"), this), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("="), this), 1, 3);
  LMaximumValue = ValueLabel(this, QStringLiteral("LMaximumValue"), 19, false, Qt::black, 100);
  grid->addWidget(LMaximumValue, 1, 4);
  resize(174, 50);
}

// Runs on every show, so the window returns to its given position each time. The maximum is shown
// even when there is no average; the average label is then cleared, not left with an old text.
void TFInformaton::FormShow() {
  // Without points after the extreme there is no average to show.
  if (load_.hasAverage)
    ShowFittedValue(LAverageValue, Rounded(load_.average, params_.Decimals), load_.average);
  else
    ShowFittedText(LAverageValue, QString());
  ShowFittedValue(LMaximumValue, Rounded(load_.maximum, params_.Decimals), load_.maximum);
  move(position_);
}

void TFInformaton::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

// ---- TFInformaton2 -------------------------------------------------------------------------------------

namespace {

// The captions are read as UTF-8 and the object names as Latin-1, so names have to stay within
// Latin-1.
struct RowDesign {
  const char* name;
  const char* caption;
  QColor colour;
  const char* timeLabel;
  const char* valueLabel;
};

// The order is a rule, since a row's index becomes its tag: even rows are maxima, odd rows minima,
// and each pair shares one quantity. TimeOf, and the row numbers written out in FormShow, have to
// change together with this table.
const RowDesign kRowDesign[TFInformaton2::kRows] = {
    {"PMaxMoment", "  Максимальный крутящий момент (сила)", Qt::blue, "LTimeOfMaxMoment", "LMaxMoment"},
    {"PMinMoment", "  Минимальный крутящий момент (сила)", Qt::blue, "LTimeOfMinMoment", "LMinMoment"},
    {"PMaxSpeed", "  Максимальная частота вращения", QColor(0, 128, 0), "LTimeOfMaxSpeed", "LMaxSpeed"},
    {"PMinSpeed", "  Минимальная частота вращения", QColor(0, 128, 0), "LTimeOfMinSpeed", "LMinSpeed"},
    {"PMaxPower", "  Максимальная мощность", Qt::red, "LTimeOfMaxPower", "LMaxPower"},
    {"PMinPower", "  Минимальная мощность", Qt::red, "LTimeOfMinPower", "LMinPower"},
};

}  // namespace

// Builds one clickable row. The parent owns the row and the row owns its labels, so the returned
// record holds plain pointers that die with the parent. The filter sees the clicks, and the tag
// property tells it which row was hit.
ExtremumRow MakeExtremumRow(QWidget* parent, QObject* filter, int tag, const char* name,
                            const QString& caption, const QColor& colour, const char* timeLabel,
                            const char* valueLabel) {
  ExtremumRow r;
  r.Row = new QWidget(parent);
  r.Row->setObjectName(QString::fromLatin1(name));
  r.Row->setProperty("tag", tag);
  r.Row->setFixedHeight(22);
  r.Row->setCursor(Qt::PointingHandCursor);
  r.Row->installEventFilter(filter);
  auto* h = new QHBoxLayout(r.Row);
  h->setContentsMargins(0, 0, 4, 0);
  r.Caption = new QLabel(caption, r.Row);
  QPalette p = r.Caption->palette();
  p.setColor(QPalette::WindowText, colour);
  r.Caption->setPalette(p);
  h->addWidget(r.Caption, 1);
  h->addWidget(new QLabel(QStringLiteral("X="), r.Row));
  r.TimeLabel = new QLabel(r.Row);
  r.TimeLabel->setObjectName(QString::fromLatin1(timeLabel));
  // Each row has a layout of its own, so the minimum width is what keeps the X and Y columns in
  // line from row to row, as long as the texts fit in it. The caption takes the remaining width.
  r.TimeLabel->setMinimumWidth(70);
  h->addWidget(r.TimeLabel);
  h->addWidget(new QLabel(QStringLiteral("Y="), r.Row));
  r.ValueLabel = new QLabel(r.Row);
  r.ValueLabel->setObjectName(QString::fromLatin1(valueLabel));
  r.ValueLabel->setMinimumWidth(70);
  h->addWidget(r.ValueLabel);
  for (QLabel* l : {r.TimeLabel, r.ValueLabel}) l->setPalette(p);
  return r;
}

// Reacts to the release of whichever mouse button. Plain labels do not take mouse events, so a
// click on a caption or a reading is passed up to the row, where the filter catches it. An object
// without a tag gives no result, which differs from tag 0, the first row.
std::optional<int> ClickedExtremumRow(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::MouseButtonRelease) return std::nullopt;
  const QVariant tag = watched->property("tag");
  if (!tag.isValid()) return std::nullopt;
  return tag.toInt();
}

// Returns a layout without a parent, which the caller has to add to its own. Both references are
// set on return, but the buttons are not connected to anything yet.
QHBoxLayout* MakeExtremumButtons(QWidget* parent, QPushButton*& marking, QPushButton*& close) {
  auto* buttons = new QHBoxLayout;
  marking = new QPushButton(QStringLiteral("Маркировать точки экстремумов"), parent);
  marking->setObjectName(QStringLiteral("BBMarking"));
  marking->setDefault(true);
  close = new QPushButton(QStringLiteral("Закрыть"), parent);
  close->setObjectName(QStringLiteral("BBClose"));
  buttons->addWidget(marking);
  buttons->addWidget(close);
  return buttons;
}

TFInformaton2::TFInformaton2(TChartOwnerRef ownerWindow, const GlobalExtremums& values,
                             const ComplexGraphParametrs& params, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      values_(values),
      params_(params),
      ownerWindow_(ownerWindow) {
  setObjectName(QStringLiteral("FInformaton2"));
  setWindowTitle(QStringLiteral("  Глобальные экстремумы"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  // The loop index serves as tag, as place in the arrays and as index into the design table, so a
  // click leads back to the right row.
  for (int i = 0; i < kRows; ++i) {
    const RowDesign& d = kRowDesign[i];
    const ExtremumRow r = MakeExtremumRow(this, this, i, d.name, QString::fromUtf8(d.caption), d.colour,
                                          d.timeLabel, d.valueLabel);
    Rows[size_t(i)] = r.Row;
    Captions[size_t(i)] = r.Caption;
    TimeLabels[size_t(i)] = r.TimeLabel;
    ValueLabels[size_t(i)] = r.ValueLabel;
    layout->addWidget(r.Row);
  }
  layout->addLayout(MakeExtremumButtons(this, BBMarking, BBClose));
  connect(BBMarking, &QPushButton::clicked, this, &TFInformaton2::BBMarkingClick);
  connect(BBClose, &QPushButton::clicked, this, &TFInformaton2::BBCloseClick);
  resize(376, 189);
}

// The tag has to be within 0 to kRows - 1, as it is not checked here. Tag 3, for example, gives
// index 6 and is odd, so the result is minTimes[6]; tag 4 gives maxTimes[7].
double TFInformaton2::TimeOf(int tag) const {
  static constexpr size_t kIndex[kRows] = {0, 0, 6, 6, 7, 7};
  const size_t i = kIndex[tag];
  return tag % 2 == 0 ? values_.maxTimes[i] : values_.minTimes[i];
}

void TFInformaton2::FormShow() {
  for (int i = 0; i < kRows; ++i) TimeLabels[size_t(i)]->setText(QString::asprintf("%0.4f", TimeOf(i)));
  const bool extra = GlobalSettingsRecord().TochnostRas != 0;
  (void)extra;
  ValueLabels[0]->setText(Rounded(values_.maxima[0], params_.Decimals));
  ValueLabels[1]->setText(Rounded(values_.minima[0], params_.Decimals));
  // The decimal is dropped from 1000 up: 999.5 stays "999.5" and 1500 becomes "1500". The test
  // comes before the rounding, so 999.96 reads "1000.0".
  auto speedText = [](float v) { return QString::asprintf(v < 1000 ? "%0.1f" : "%0.0f", double(v)); };
  auto powerText = [](float v) {
    // The size is tested without its sign, so -1500 loses its decimal just as 1500 does.
    return QString::asprintf(std::fabs(v) < 1000 ? "%0.1f" : "%0.0f", double(v));
  };
  const int kind = params_.ExtraQuantity;
  // Kinds 1 and 3 add the second pair of rows, captioned as an angle; kind 2 captions it as a
  // speed and adds the power pair too. With another kind only the first pair stays visible.
  const bool speedRows = kind >= 1 && kind <= 3;
  const bool powerRows = kind == 2;
  for (int i = 2; i < 4; ++i) Rows[size_t(i)]->setVisible(speedRows);
  for (int i = 4; i < 6; ++i) Rows[size_t(i)]->setVisible(powerRows);
  if (speedRows) {
    if (kind == 2) {
      Captions[2]->setText(QStringLiteral("  Максимальная частота вращения"));
      Captions[3]->setText(QStringLiteral("  Минимальная частота вращения"));
    } else {
      Captions[2]->setText(QStringLiteral("  Максимальный угол поворота"));
      Captions[3]->setText(QStringLiteral("  Минимальный угол поворота"));
    }
    ValueLabels[2]->setText(speedText(values_.maxima[6]));
    ValueLabels[3]->setText(speedText(values_.minima[6]));
  }
  if (powerRows) {
    ValueLabels[4]->setText(powerText(values_.maxima[7]));
    ValueLabels[5]->setText(powerText(values_.minima[7]));
  }
  // Has to follow the hiding of rows and precede the centring, which uses the new size. With the
  // main window's centre at (600, 400) and a dialog of 376 by 189, rect().center() is (187, 94)
  // and the dialog goes to (413, 306).
  adjustSize();
  if (QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : nullptr)
    move(main->geometry().center() - rect().center());
}

void TFInformaton2::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

// A click on a row is consumed here; other events take their usual way through the base class.
bool TFInformaton2::eventFilter(QObject* watched, QEvent* e) {
  if (const std::optional<int> tag = ClickedExtremumRow(watched, e)) {
    PMaxMomentClick(*tag);
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TFInformaton2::PMaxMomentClick(int tag) {
  // Keeps a foreign tag from reading past the end of the index table in TimeOf.
  if (tag < 0 || tag >= kRows) return;
  // Stored before the callback, so that the chosen time is already current while the owner handles
  // the click.
  chosenTime_ = TimeOf(tag);
  ownerWindow_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromExtrema, 0); });
}

void TFInformaton2::BBMarkingClick() {
  // The owner is called first, because done() closes the dialog and WA_DeleteOnClose then lets it
  // be freed.
  ownerWindow_.Notify([](IChartOwner& o) { o.MarkExtremums(); });
  done(QDialog::Accepted);
}

void TFInformaton2::BBCloseClick() {
  reject();
}

// ---- TFPointMarkerEditor -------------------------------------------------------------------------------

TFPointMarkerEditor::TFPointMarkerEditor(QWidget* owner, bool eventMark, int y, int x, QString* text)
    : QDialog(owner, Qt::Tool), eventMark_(eventMark), text_(text) {
  setObjectName(QStringLiteral("FPointMarkerEditor"));
  setWindowTitle(QStringLiteral("Текст маркера"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  EditorMemo = new QPlainTextEdit(this);
  EditorMemo->setObjectName(QStringLiteral("EditorMemo"));
  layout->addWidget(EditorMemo);
  BBOk = new QPushButton(QStringLiteral("OK"), this);
  BBOk->setObjectName(QStringLiteral("BBOk"));
  BBOk->setDefault(true);
  layout->addWidget(BBOk);
  connect(BBOk, &QPushButton::clicked, this, &TFPointMarkerEditor::BBOkClick);
  // The size has to be set before the placing below, which reads width() and height().
  resize(104, 83);
  // Kept on the screen: a place too near the right or bottom edge opens it on the other side.
  const QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  // screenAt gives null for a point on no screen. If there is no primary screen either, a large
  // square stands in, so that the arithmetic below still works.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect s = screen != nullptr ? screen->geometry() : QRect(0, 0, 1 << 16, 1 << 16);
  // bottom() is the last pixel row inside the screen, hence the + 1. On a screen 1080 high
  // starting at 0, y = 1000 with height 83 ends at 1083, past 1080, so the editor opens upwards at
  // 917.
  const int top = y + height() > s.bottom() + 1 ? y - height() : y;
  const int left = x + width() > s.right() + 1 ? x - width() : x;
  move(left, top);
  EditorMemo->setPlainText(text != nullptr ? *text : QString());
  QTextCursor c = EditorMemo->textCursor();
  // textCursor() returns a copy, so moving it has no effect until it is set back. Typing then
  // continues after the existing text.
  c.movePosition(QTextCursor::End);
  EditorMemo->setTextCursor(c);
}

// The caller's text is written only here, so closing the editor another way leaves it unchanged.
// An event mark's text is padded with blanks or cut to exactly kEventTextLength characters; other
// marks keep theirs as typed.
void TFPointMarkerEditor::BBOkClick() {
  QString t = EditorMemo->toPlainText();
  if (eventMark_) t = t.leftJustified(kEventTextLength, QLatin1Char(' '), true);
  if (text_ != nullptr) *text_ = t;
  accept();
}

void InstallPointMarkerEditor() {
  TRBaseChart::SetMarkerTextEditor([](QWidget* parent, bool eventMark, QPoint pos, QString& text) {
    // The editor takes y before x. It lives on the stack and writes through the address of text,
    // which works because the modal run ends before the callback returns; it therefore must not be
    // given WA_DeleteOnClose.
    TFPointMarkerEditor editor(parent, eventMark, pos.y(), pos.x(), &text);
    return platform::RunModal(editor) == QDialog::Accepted;
  });
}

// ---- TRGyroscope ---------------------------------------------------------------------------------------

TRGyroscope::TRGyroscope(QWidget* owner, double axisMax, double t0, double t1, double t2, double t3)
    : QFrame(owner), kept_{axisMax, t0, t1, t2, t3} {
  setObjectName(QStringLiteral("RGyroscope"));
  resize(451, 592);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Положение инструмента"), this);
  QFont f(QStringLiteral("Tahoma"), 13);
  f.setBold(true);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  peepSight_ = new QWidget(this);
  peepSight_->setObjectName(QStringLiteral("PPeepSight"));
  layout->addWidget(peepSight_, 1);
  // The plot is a child of the holder but in no layout, so its place and size come from
  // resizeEvent alone.
  chart_ = new QCustomPlot(peepSight_);
  chart_->setObjectName(QStringLiteral("CPeepSight"));
  chart_->legend->setVisible(false);
  chart_->setInteractions(QCP::Interactions());
  for (QCPAxis* a : {chart_->xAxis, chart_->yAxis}) {
    a->setRange(-kAxis, kAxis);
    a->grid()->setZeroLinePen(QPen(Qt::black));
  }
  // Both axes cross in the middle.
  chart_->axisRect()->setAutoMargins(QCP::msNone);
  // Takes effect only because automatic margins are off; these would be worked out again from the
  // axes' labels. Equal margins keep the crossing at the middle of the plot widget.
  chart_->axisRect()->setMargins(QMargins(4, 4, 4, 4));
  auto makeSquare = [&](const QPen& pen) {
    // The plot takes ownership of the item on construction, so it must not be deleted separately.
    auto* r = new QCPItemRect(chart_);
    r->setPen(pen);
    r->setBrush(Qt::NoBrush);
    r->setSelectable(false);
    return r;
  };
  series1_ = makeSquare(QPen(Qt::white));
  series1_->topLeft->setCoords(-kAxis, kAxis);
  series1_->bottomRight->setCoords(kAxis, -kAxis);
  series2_ = makeSquare(QPen(Qt::red, 5));
  SetSquare(kSmallest);
}

// Corners are in axis coordinates, with y growing upwards, so the top left is (-half, half). The
// queued replot merges several calls made before control returns to the event loop into one
// drawing.
void TRGyroscope::SetSquare(double half) {
  half_ = half;
  series2_->topLeft->setCoords(-half, half);
  series2_->bottomRight->setCoords(half, -half);
  chart_->replot(QCustomPlot::rpQueuedReplot);
}

// Uses only the first value and keeps the last square when there is none. The sign is dropped, so
// opposite readings look the same, and the limits keep the square from vanishing or outgrowing the
// white frame.
void TRGyroscope::ShowToolPosition(double, std::span<const float> values) {
  if (values.empty()) return;
  SetSquare(std::clamp(std::fabs(double(values[0])), kSmallest, kAxis));
}

// The smaller side decides, and fixed allowances are added back: 400 by 500 gives 422 by 414.
QSize TRGyroscope::PPeepSightCanResize(int newWidth, int newHeight) {
  const int s = std::min(newWidth, newHeight);
  return QSize(s + 22, s + 14);
}

void TRGyroscope::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // The allowances are taken off first because the function adds them again. A holder of 451 by
  // 560 passes 429 and 546, and the plot becomes 451 by 443, placed at the holder's top left.
  const QSize size = PPeepSightCanResize(peepSight_->width() - 22, peepSight_->height() - 14);
  chart_->setGeometry(QRect(QPoint(0, 0), size.boundedTo(peepSight_->size())));
}
