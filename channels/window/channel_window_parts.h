// Pieces both channel windows (single- and multi-component) build from: the head's labels and
// frame, the fixed-point texts, the event choice of GoToEvent, and the file name and dialog of a
// saved chart, the spans the time-axis buttons and ScrollToTime move to. GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

#include "platform/qt/message_box.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class TFBaseChannel;
class TRNavigatorPanel;

namespace windowparts {

// Qt text of a UTF-8 std::string.
inline QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// A caption "<name> (<unit>)": the stored unit field is padded, its spaces are not shown.
inline QString UnitCaption(const std::string& name, const std::string& unit) {
  return Q(name) + QStringLiteral(" (") + Q(unit).trimmed() + QStringLiteral(")");
}

// printf of one number into Latin-1 text ("%0.4f" and the like).
QString FixedText(const char* format, double v);
QLabel* HeadLabel(QWidget* parent, const QString& text, const char* name = nullptr);

// The navigator panel "RNavigatorPanel1", made in slot (whose layout takes it); the slot is shown
// when visible is set.
TRNavigatorPanel* NavigatorPanelIn(QWidget* slot, bool visible);

// The head frame "PChannelHead" (30 high, money green) with the transducer's name and, after
// "Тип", " ИД" and "КУ", its type, identifier and averaging factor; the caller adds the rest to
// `layout`.
struct ChannelHead {
  QFrame* frame = nullptr;
  QHBoxLayout* layout = nullptr;
  QLabel* name = nullptr;  // LNameDat
  QLabel* type = nullptr;  // LTip
  QLabel* id = nullptr;    // LNom
  QLabel* ku = nullptr;    // LKU
};
ChannelHead BuildChannelHead(QWidget* parent);

// GoToEvent's choice: the last event whose number is not above `number` becomes the selected
// one; returns the index of the first event with exactly that number, -1 when there is none.
int32_t SelectEventByNumber(TFBaseChannel& window, int32_t number);

// The file a chart is saved to: a name without extension gets ".pdf" (filter 1, the vector
// picture in place of the metafile) or ".bmp" (filter 2); empty when the filter gives none or
// the extension is neither.
QString ChartFileName(const QString& fileName, int filterIndex);
// The save dialog "SaveDialog1" in `folder` (empty: the user's documents) with the PDF and bitmap
// filters; false when cancelled.
bool AskChartFile(QWidget* parent, const QString& folder, QString& fileName, int& filterIndex);

// A span of the time axis.
struct TimeSpan {
  double from = 0;
  double to = 0;
};
// ScrollToTime's span: width w centred on time, but starting at start where it would start at or
// before it; at or past end it ends half a span beyond end, or starts at start where w is not
// shorter than end.
TimeSpan CentredTimeSpan(double time, double w, double start, double end);
// The four stepping buttons of the time axis, in the windows' tool-bar order.
enum class TimeStep { LeftEdge, Left, Right, RightEdge };
// The span a stepping button moves the view [lower, upper] to in the data [start, end]. One span
// to the right while the new end stays before end + reach (the single-component window reaches
// half a span past the data, the multi-component window not), else the right edge: the last
// time half a span from the right, or the start where the span is not shorter than end.
TimeSpan SteppedTimeSpan(TimeStep step, double lower, double upper, double start, double end, double reach);

// The short caption a channel window's tool button shows for its object name ("TBLeft" → "|◀");
// the name itself for a button without one.
QString ToolButtonCaption(const char* name);

// A timer of a channel window with its object name, intervalMs apart, calling onTimeout of owner
// (not started).
template <typename Owner, typename Slot>
QTimer* NamedTimer(Owner* owner, const char* name, int intervalMs, Slot onTimeout) {
  auto* timer = new QTimer(owner);
  timer->setObjectName(QString::fromLatin1(name));
  timer->setInterval(intervalMs);
  QObject::connect(timer, &QTimer::timeout, owner, onTimeout);
  return timer;
}

// Runs a modal dialog of a channel window (the window its parent, owner the window's adapter the
// dialog takes, TChannelDialogOwners), remembered in slot while it is open; one at a time. False
// when one was open already or the window went while the dialog ran (its slot is then not touched).
template <typename Dialog, typename Window, typename Owner>
bool RunRememberedDialog(QPointer<Dialog>& slot, Window* window, Owner* owner) {
  if (slot) return false;
  QPointer<Window> self(window);
  QPointer<Dialog> dialog = new Dialog(owner, window);
  slot = dialog;
  platform::RunModal(*dialog);
  if (dialog) delete dialog.data();
  if (!self) return false;
  slot = nullptr;
  return true;
}

}  // namespace windowparts
