/*
 * Draws a button inside a coloured box and reports clicks to the host with the channel number held
 * at that moment. LayOut places the children by hand, from the constructor and on resize.
 * SetChannelNumber and SetLinkState store their values and meet in UpdateStateTip, which rebuilds
 * the tip from both. Selection has no field of its own: Select recolours through SetButtonColours,
 * and IsSelected reads the colour back from the palette.
 */
#include "channels/panels/indicator.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace {

// The state box frames the number button: its colour shows around the number.
constexpr int kStateBorderX = 6;
constexpr int kStateBorderY = 5;

}  // namespace

TRIndicator::TRIndicator(IMainHost* host, QWidget* parent) : QFrame(parent), host_(host) {
  setObjectName(QStringLiteral("RIndicator"));
  setFixedSize(kIndicatorWidth, kIndicatorHeight);
  PanelK = new QWidget(this);
  PanelK->setObjectName(QStringLiteral("PanelK"));
  STK = new QLabel(PanelK);
  STK->setObjectName(QStringLiteral("STK"));
  STK->setToolTip(QStringLiteral("Сигнализация канала 1"));
  STK->setFrameShape(QFrame::Box);
  STK->setAutoFillBackground(true);
  // Its own background role: inside a tool bar a widget would take the bar's button role, and
  // the state colour (set on Window) would never show.
  STK->setBackgroundRole(QPalette::Window);
  QPalette p = STK->palette();
  p.setColor(QPalette::Window, Qt::black);
  STK->setPalette(p);
  // Made after STK under the same parent, so it stacks above the box; the other way round the box
  // would cover the number.
  Button = new QPushButton(QStringLiteral("1"), PanelK);
  Button->setObjectName(QStringLiteral("Button"));
  Button->setAutoFillBackground(true);
  Button->setToolTip(QStringLiteral("Переход на канал 1"));
  SetButtonColours(QApplication::palette().color(QPalette::Button), Qt::black);
  // Qt holds back a hidden widget's resize event until it is shown, so the children are placed
  // here once.
  LayOut();
  connect(Button, &QPushButton::clicked, this, [this] {
    if (host_ != nullptr) host_->IndicatorClicked(channel_);
  });
  hide();  // hidden until the main window uses it
}

void TRIndicator::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  LayOut();
}

void TRIndicator::LayOut() {
  PanelK->setGeometry(rect());
  STK->setGeometry(PanelK->rect());
  // At the fixed 40 x 30 size the button gets 40 - 2*6 = 28 by 30 - 2*5 = 20, leaving the box
  // visible all round.
  Button->setGeometry(PanelK->rect().adjusted(kStateBorderX, kStateBorderY, -kStateBorderX, -kStateBorderY));
}

void TRIndicator::SetChannelNumber(int32_t n) {
  channel_ = n;
  Button->setText(QString::number(n));
  Button->setToolTip(QStringLiteral("Переход на канал %1").arg(n));
  UpdateStateTip();
}

void TRIndicator::SetLinkState(ChannelLinkState state) {
  link_ = state;
  UpdateStateTip();
}

void TRIndicator::UpdateStateTip() {
  QString tip = QStringLiteral("Сигнализация канала %1").arg(channel_);
  QString name;
  switch (link_) {
    case ChannelLinkState::None:
      break;
    case ChannelLinkState::Connecting:
      tip = QStringLiteral("Канал %1: подключение к серверу").arg(channel_);
      name = QStringLiteral("connecting");
      break;
    case ChannelLinkState::Connected:
      tip = QStringLiteral("Канал %1: сервер подключен").arg(channel_);
      name = QStringLiteral("connected");
      break;
    case ChannelLinkState::NoConnection:
      tip = QStringLiteral("Канал %1: нет связи с сервером").arg(channel_);
      name = QStringLiteral("no connection");
      break;
  }
  STK->setToolTip(tip);
  setProperty("linkState", name);
}

void TRIndicator::SetButtonColours(const QColor& back, const QColor& text) {
  QPalette p = Button->palette();
  // The Button role is also the mark IsSelected compares, so it must follow the face colour even
  // though the style sheet does the painting.
  p.setColor(QPalette::Button, back);
  p.setColor(QPalette::Window, back);
  p.setColor(QPalette::ButtonText, text);
  Button->setPalette(p);
  // A flat face in every state (normal, hovered, pressed, focused, disabled): the style's
  // gradients would wash the colour out under the text.
  const QString sheet = QStringLiteral(
                            "QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                            "border-radius: 0px; padding: 0px; }")
                            .arg(back.name(), text.name(), back.darker(160).name());
  Button->setStyleSheet(sheet);
}

bool TRIndicator::IsSelected() const {
  return Button->palette().color(QPalette::Button) == QColor(Qt::blue);
}

// Call it before the host's CurrentChannel moves: the old mark is found through that number, and
// with the new one already there the old indicator would stay blue. Resetting first and painting
// last leaves a repeated Select of the same channel blue.
void TRIndicator::Select() {
  const int32_t current = host_ != nullptr ? host_->Session().CurrentChannel : 0;
  if (host_ != nullptr && current != 0) {
    if (TRIndicator* previous = host_->Indicator(current))
      previous->SetButtonColours(QApplication::palette().color(QPalette::Button), Qt::black);
  }
  SetButtonColours(Qt::blue, Qt::white);
}
