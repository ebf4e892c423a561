/*
 * Builds the head and navigator widgets of a channel window and works out what its controls act
 * on: which event to select, which file a chart goes to, which stretch of time to show. The
 * functions keep no state between calls; the widgets are owned by the Qt parent passed in, and the
 * spans are only returned, so the caller applies them. Saving a chart takes two steps:
 * AskChartFile yields a name and a filter number counted from 1, and ChartFileName turns that pair
 * into a final name or an empty one.
 */
#include "channels/window/channel_window_parts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstring>

#include "channels/charts/navigator_panel.h"
#include "channels/panels/value_fit.h"
#include "channels/window/base_channel.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"

namespace windowparts {

QString FixedText(const char* format, double v) {
  // The text is cut at 63 characters, and format must consume exactly one double.
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return QString::fromLatin1(text);
}

QLabel* HeadLabel(QWidget* parent, const QString& text, const char* name) {
  auto* l = new QLabel(text, parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}

ChannelHead BuildChannelHead(QWidget* parent) {
  ChannelHead h;
  h.frame = new QFrame(parent);
  h.frame->setObjectName(QStringLiteral("PChannelHead"));
  h.frame->setFixedHeight(30);
  // Without this the frame would not paint the Window colour set in its palette below.
  h.frame->setAutoFillBackground(true);
  QPalette p = h.frame->palette();
  p.setColor(QPalette::Window, QColor(0xC0, 0xDC, 0xC0));  // clMoneyGreen
  h.frame->setPalette(p);
  h.layout = new QHBoxLayout(h.frame);
  h.layout->setContentsMargins(4, 2, 4, 2);
  // The transducer's name, type and identifier elide in a narrow window (the whole text is the
  // tool tip); the captions between them stay whole.
  auto caption = [&h](const char* name) {
    auto* c = new TRCaption(QString(), h.frame);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  h.name = caption("LNameDat");
  h.type = caption("LTip");
  h.id = caption("LNom");
  h.ku = HeadLabel(h.frame, QString(), "LKU");
  h.layout->addWidget(h.name);
  h.layout->addWidget(HeadLabel(h.frame, QStringLiteral("Тип")));
  h.layout->addWidget(h.type);
  h.layout->addWidget(HeadLabel(h.frame, QStringLiteral(" ИД")));
  h.layout->addWidget(h.id);
  h.layout->addWidget(HeadLabel(h.frame, QStringLiteral("КУ")));
  h.layout->addWidget(h.ku);
  return h;
}

int32_t SelectEventByNumber(TFBaseChannel& window, int32_t number) {
  int32_t found = -1;
  TChannelEvents& events = window.Events();
  for (int32_t i = 0; i < events.Count(); ++i) {
    const SobitieRecord& e = events.At(i);
    // The loop runs on after a match, so each later event that qualifies replaces the selection.
    // With numbers 1, 3, 3, 5 and number 3, index 2 ends up selected while index 1 is returned;
    // with number 4, index 2 is selected and -1 returned. When every number is above the one asked
    // for, the selection is left as it was.
    if (e.NSobitia <= number) events.Select(i);
    if (found < 0 && e.NSobitia == number) found = i;
  }
  return found;
}

QString ChartFileName(const QString& fileName, int filterIndex) {
  if (fileName.isEmpty()) return {};
  QString name = fileName;
  // An extension already in the name wins over the filter: "a.bmp" stays a bitmap under filter 1.
  if (QFileInfo(name).suffix().isEmpty()) {
    if (filterIndex == 1)
      name += QStringLiteral(".pdf");
    else if (filterIndex == 2)
      name += QStringLiteral(".bmp");
    else
      return {};
  }
  // Only the comparison is in lower case; "Plot.PDF" is accepted and returned with its capitals.
  const QString ext = QFileInfo(name).suffix().toLower();
  if (ext != QLatin1String("bmp") && ext != QLatin1String("pdf")) return {};
  return name;
}

bool AskChartFile(QWidget* parent, const QString& folder, QString& fileName, int& filterIndex) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // No folder remembered yet: the user's documents (home without them), not the folder the
  // program was started in.
  dialog.setDirectory(folder.isEmpty() ? QString::fromStdString(platform::FileDialogFolder().string())
                                       : folder);
  const QStringList filters{QStringLiteral("Рисунки PDF  .pdf (*.pdf)"),
                            QStringLiteral("Точечные рисунки  .bmp (*.bmp)")};
  dialog.setNameFilters(filters);
  // On cancel, fileName and filterIndex keep the caller's values.
  if (platform::RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().front();
  // indexOf counts from 0 and gives -1 for no match, so the result is 1 for PDF, 2 for bitmap and
  // 0 for neither; the order of the filters list must therefore match the numbers ChartFileName
  // tests.
  filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

QString ToolButtonCaption(const char* name) {
  struct Caption {
    const char* name;
    const char* text;
  };
  static constexpr Caption kCaptions[] = {
      {"TBLeft", "|◀"},
      {"TBPrevHoris", "◀"},
      {"TBNextHoris", "▶"},
      {"TBRight", "▶|"},
      {"TBPlusHoris", "+↔"},
      {"TBMinusHoriz", "−↔"},
      {"TBNullHoris", "1:1↔"},
      {"TBBottom", "⤓"},
      {"TBPrevVert", "▼"},
      {"TBNextVert", "▲"},
      {"TBTop", "⤒"},
      {"TBPlusVert", "+↕"},
      {"TBMinusVert", "−↕"},
      {"TBNullVert", "1:1↕"},
      {"TBNavigator", "Нав."},
      {"TBSaveGraph", "Файл"},
      {"TBPrintGraph", "Печать"},
      {"TBMaximum", "Экстр."},
      {"MinimizeAll", "▭"},
      {"NormalizeAll", "▤"},
      {"InvisibleAll", "✕"},
      {"TBPrevVerticalMap", "◁"},
      {"TBNextVerticalMap", "▷"},
  };
  for (const Caption& c : kCaptions)
    if (std::strcmp(c.name, name) == 0) return QString::fromUtf8(c.text);
  return QString::fromLatin1(name);
}

// The start test comes first and wins over the end tests. With data 0 to 100 and w 20, time 5
// gives 0 to 20, time 50 gives 40 to 60, and time 100 gives 90 to 110.
TimeSpan CentredTimeSpan(double time, double w, double start, double end) {
  if (time - w / 2 <= start) return {start, start + w};
  if (time < end) return {time - w / 2, time + w / 2};
  if (w < end) return {end - w / 2, end + w / 2};
  return {start, start + w};
}

TimeSpan SteppedTimeSpan(TimeStep step, double lower, double upper, double start, double end, double reach) {
  const double L = upper - lower;
  const TimeSpan fromStart{start, start + L};
  const TimeSpan rightEdge = end > L ? TimeSpan{end - L / 2, end + L / 2} : fromStart;
  switch (step) {
    case TimeStep::LeftEdge:
      return fromStart;
    case TimeStep::Left:
      return lower - L <= start ? fromStart : TimeSpan{lower - L, upper - L};
    case TimeStep::Right:
      // With data 0 to 100 and a view of 60 to 80, the new end would be 100: reach 0 fails the
      // strict test and gives the right edge, 90 to 110, while reach 10 passes and gives 80 to
      // 100.
      return upper + L < end + reach ? TimeSpan{lower + L, upper + L} : rightEdge;
    case TimeStep::RightEdge:
      return rightEdge;
  }
  return fromStart;
}

TRNavigatorPanel* NavigatorPanelIn(QWidget* slot, bool visible) {
  auto* panel = new TRNavigatorPanel(slot);
  panel->setObjectName(QStringLiteral("RNavigatorPanel1"));
  // The slot must already have a layout, as it is used unchecked. The panel is made even when
  // visible is false and then stays hidden along with its slot.
  slot->layout()->addWidget(panel);
  slot->setVisible(visible);
  return panel;
}

}  // namespace windowparts
