// The walk of the review program, on the experiment the setup recorded with the measuring program
// (a single- and a six-component channel with a pause): start, opening through the picker (the
// day's list and the full list), both channel windows, the value tables and panels, auto-scale on
// and off, the event list, the export dialog, the archive clean-up, printing both windows through
// the print dialog into PDF files, about, and closing. Its variants for the layout: a session on a
// larger screen that leaves the main window large and the channel windows at the right and bottom
// of its MDI area ("larger-session"), and the start on a smaller screen after it, which opens the
// experiment again ("after-larger"): the checks of every capture hold the windows to the screen,
// the channel windows to what the area shows and their titles in sight, and the scenario expects
// the channel windows inside their area (no scrolling). The variant "d35" opens the D35 recording of the demo
// archive instead (tools/demo_recording) and reads its value fields whole in every arrangement.
// The variant "eight" opens a recording of eight channels and arranges their windows; "hour" an
// hour's recording of eight channels, its last events and its export.
// The variant "interrupted" opens a recording that was cut short (the measuring program killed
// while it recorded, or its archive's disk full) and reads the stop each channel's events end with.
#include <qcustomplot.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tools/walk/walk_checks.h"
#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_print.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

const QString kTitle = QStringLiteral("Программа просмотра записей измерений");
const QStringList kOk{QStringLiteral("OK"), QStringLiteral("ОК")};
const QStringList kCancel{QStringLiteral("Отмена"), QStringLiteral("Отказ"), QStringLiteral("Cancel")};
// The picker's column of the experiment names.
constexpr int kPickerNameColumn = 4;

QMdiArea* Area() {
  QMainWindow* main = MainWindow();
  return main != nullptr ? main->findChild<QMdiArea*>() : nullptr;
}

// The channel window of channel n (its MDI frame's title names the channel).
QMdiSubWindow* ChannelFrame(int n) {
  QMdiArea* area = Area();
  if (area == nullptr) return nullptr;
  for (QMdiSubWindow* sub : area->subWindowList())
    if (sub->windowTitle().startsWith(QStringLiteral("Канал %1 ").arg(n))) return sub;
  return nullptr;
}

QWidget* ReviewChannelWindow(int n) {
  QMdiSubWindow* sub = ChannelFrame(n);
  return sub != nullptr ? sub->widget() : nullptr;
}

// The main window keeps its own title whatever its channel windows do (a maximised MDI window
// adds " - [its title]", as MDI frames do).
void CheckTitle(Walker& w) {
  w.Do(QStringLiteral("the title stays"), [] {
    const QString title = MainWindow() != nullptr ? MainWindow()->windowTitle() : kTitle;
    if (title != kTitle && !title.startsWith(kTitle + QStringLiteral(" - [Канал ")))
      CurrentWalker()->Fail(
          QStringLiteral("the main window's title is \"%1\"").arg(MainWindow()->windowTitle()));
  });
}

// Alt+n, then wait until channel n's window is the active one.
void SelectReviewChannel(Walker& w, int n) {
  PressKey(w, QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n)));
  w.WaitFor(QStringLiteral("channel %1 active").arg(n), [n] {
    QMdiArea* area = Area();
    return area != nullptr && area->activeSubWindow() != nullptr &&
           area->activeSubWindow() == ChannelFrame(n);
  });
  w.Sleep(300);
}

// Every main value field of the channel windows shows a value (none is left empty after opening).
void CheckValuesShown(Walker& w) {
  w.Do(QStringLiteral("values shown"), [] {
    for (int n = 1; n <= 2; ++n) {
      QWidget* window = ReviewChannelWindow(n);
      if (window == nullptr) continue;
      int fields = 0;
      for (QLabel* value : window->findChildren<QLabel*>()) {
        if (value->objectName() != QStringLiteral("STValue") &&
            value->objectName() != QStringLiteral("LValue"))
          continue;
        if (!value->isVisible()) continue;
        ++fields;
        if (value->text().trimmed().isEmpty())
          CurrentWalker()->Fail(QStringLiteral("channel %1: a value field is empty").arg(n));
      }
      if (fields == 0) CurrentWalker()->Fail(QStringLiteral("channel %1 shows no value field").arg(n));
    }
  });
}

// "Data.txt" of a channel, read back: per row its time and its cells as written.
struct DataTxtRow {
  double time = 0;
  QStringList cells;
};

double CellNumber(QString text) {
  return text.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

// The newest "Adapter<n>/Data.txt" below the run's archive (the standard placement of an export).
QString DataTxtOf(int n) {
  const QString tail = QStringLiteral("/Adapter%1/Data.txt").arg(n);
  QString newest;
  QDateTime when;
  QDirIterator it(QDir::homePath() + QStringLiteral("/Archive"), {QStringLiteral("Data.txt")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.endsWith(tail)) continue;
    const QDateTime modified = QFileInfo(path).lastModified();
    if (newest.isEmpty() || modified > when) {
      newest = path;
      when = modified;
    }
  }
  return newest;
}

std::vector<DataTxtRow> ReadDataTxt(const QString& path) {
  std::vector<DataTxtRow> rows;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return rows;
  // The experiment line, the transducer's identity and the titles come first.
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (int i = 3; i < lines.size(); ++i) {
    QStringList cells = QString::fromLatin1(lines[i]).trimmed().split(QLatin1Char('\t'));
    if (cells.size() < 2) continue;
    DataTxtRow row;
    row.time = CellNumber(cells.takeFirst());
    for (QString& cell : cells) cell = cell.trimmed();
    row.cells = cells;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Half a unit of the last digit a number text shows.
double HalfLastDigitOf(const QString& text) {
  const int point = text.indexOf(QRegularExpression(QStringLiteral("[.,]")));
  if (point < 0) return 0.5;
  int digits = 0;
  for (int i = point + 1; i < text.size() && text[i].isDigit(); ++i) ++digits;
  return 0.5 * std::pow(10.0, -digits);
}

// The first chart of channel n's window that draws values (not an axis strip).
QCustomPlot* FirstValueChart(int n) {
  QWidget* window = ReviewChannelWindow(n);
  if (window == nullptr) return nullptr;
  for (QCustomPlot* plot : window->findChildren<QCustomPlot*>())
    if (plot->isVisible() && !plot->property("axisStrip").toBool() && plot->graphCount() > 0) return plot;
  return nullptr;
}

// Where the cursor line of the chart stands (the vertical line nearest to near), or NaN.
double CursorTimeOf(QCustomPlot* plot, double near) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < plot->itemCount(); ++i) {
    auto* line = qobject_cast<QCPItemLine*>(plot->item(i));
    if (line == nullptr || !line->visible()) continue;
    const double x = line->start->coords().x();
    if (std::fabs(line->end->coords().x() - x) > 1e-9) continue;
    if (std::isnan(best) || std::fabs(x - near) < std::fabs(best - near)) best = x;
  }
  return best;
}

// The value fields of channel n's window in their order (the main value of each component).
QList<QLabel*> ValueFields(int n) {
  QList<QLabel*> fields;
  QWidget* window = ReviewChannelWindow(n);
  if (window == nullptr) return fields;
  for (QLabel* value : window->findChildren<QLabel*>())
    if (value->isVisible() &&
        (value->objectName() == QStringLiteral("STValue") || value->objectName() == QStringLiteral("LValue")))
      fields << value;
  return fields;
}

// Every value field of channel n's window: the main values, the speed and the power, the cursor's
// time (the labels of the value panels that fit their numbers, TRValueLabel).
QList<QLabel*> AllValueFields(int n) {
  QList<QLabel*> fields;
  QWidget* window = ReviewChannelWindow(n);
  if (window == nullptr) return fields;
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->isVisible() && label->inherits("TRValueLabel")) fields << label;
  return fields;
}

// Every value field of the channel windows shows its whole number, as the user reads it: a plain
// number (no overflow mark, no tip that holds a text too wide for the field), and the ink drawn in
// the field (found in its picture) as wide as the text's own ink, so a field that draws the last
// digits of "300.00" and loses the first fails, whatever its text says.
void CheckValueFieldsWhole(Walker& w, const QString& after, int channels) {
  w.Do(QStringLiteral("value fields whole after ") + after, [after, channels] {
    for (int n = 1; n <= channels; ++n) {
      const QList<QLabel*> fields = AllValueFields(n);
      for (int k = 0; k < fields.size(); ++k) {
        QLabel* field = fields[k];
        const QString text = field->text().trimmed();
        if (text.isEmpty()) continue;  // CheckValuesShown reports an empty field
        bool number = false;
        QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&number);
        if (!number || !field->toolTip().isEmpty()) {
          CurrentWalker()->Fail(
              QStringLiteral("channel %1, value field %2 (%3) shows \"%4\" (tip \"%5\") after %6, "
                             "not its whole number")
                  .arg(n)
                  .arg(k + 1)
                  .arg(WidgetPath(field), text, field->toolTip(), after));
          continue;
        }
        // The columns of the field's contents that hold ink: any pixel away from the field's
        // background (its most frequent colour there).
        const QImage picture = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect contents = field->contentsRect().intersected(picture.rect());
        QHash<QRgb, int> colours;
        for (int y = contents.top(); y <= contents.bottom(); ++y)
          for (int x = contents.left(); x <= contents.right(); ++x) ++colours[picture.pixel(x, y)];
        QRgb back = 0;
        int most = -1;
        for (auto it = colours.cbegin(); it != colours.cend(); ++it)
          if (it.value() > most) {
            most = it.value();
            back = it.key();
          }
        int first = -1;
        int last = -1;
        for (int x = contents.left(); x <= contents.right(); ++x)
          for (int y = contents.top(); y <= contents.bottom(); ++y) {
            const QRgb p = picture.pixel(x, y);
            const int away = std::abs(qRed(p) - qRed(back)) + std::abs(qGreen(p) - qGreen(back)) +
                             std::abs(qBlue(p) - qBlue(back));
            if (away < 120) continue;
            if (first < 0) first = x;
            last = x;
            break;
          }
        const int drawn = first < 0 ? 0 : last - first + 1;
        const int needed = QFontMetrics(field->font()).tightBoundingRect(text).width();
        if (drawn + 3 < needed)
          CurrentWalker()->Fail(
              QStringLiteral("channel %1, value field %2 (%3) \"%4\" after %5: %6 px of digits drawn, "
                             "the number needs %7 px")
                  .arg(n)
                  .arg(k + 1)
                  .arg(WidgetPath(field), text, after)
                  .arg(drawn)
                  .arg(needed));
      }
    }
  });
}

// The export dialog opened ("Экспорт данных в текстовый файл"), the walk waiting until it shows.
void OpenExportDialog(Walker& w, const QString& dialogStep) {
  Menu(w, {QStringLiteral("Файл"), QStringLiteral("Экспорт данных в текстовый файл")});
  // OK acts once the dialog has read its folder history (on its runner).
  w.WaitFor(dialogStep, [] {
    QAbstractButton* ok = ButtonIn(Window(QStringLiteral("TFStartConversion")), kOk);
    return ok != nullptr && ok->isEnabled();
  });
}

// OK in the export dialog.
void ConfirmExport(Walker& w) {
  ClickButton(
      w, [] { return Window(QStringLiteral("TFStartConversion")); }, kOk);
}

// The export's completion box ("Преобразование ..."), closed, and then the dialog gone.
void AwaitExportEnd(Walker& w) {
  ExpectBox(
      w, QStringLiteral("exported"),
      [](const QString& text) { return text.contains(QStringLiteral("Преобразование")); },
      QStringLiteral("that the conversion is done"));
  w.WaitFor(QStringLiteral("export dialog closed"),
            [] { return Window(QStringLiteral("TFStartConversion")) == nullptr; });
}

// "Экспорт данных в текстовый файл" with the dialog's choices as they stand ("Data.txt" of every
// channel into the experiment's folder), waited for until its completion box is closed and the
// dialog has gone (it stays open under the progress window until then).
void ExportDataTxt(Walker& w, const QString& dialogStep) {
  OpenExportDialog(w, dialogStep);
  ConfirmExport(w);
  AwaitExportEnd(w);
}

// Channel n's value fields against the row of its "Data.txt" that holds the record nearest its
// cursor's time, each within half a unit of the last digit either shows; what differs, one text a
// finding (none when every field agrees). The window shows the record nearest the cursor by the
// records' own times, while "Data.txt" writes them with four decimals (up to half a unit off): a
// cursor that lies within that of the middle between two rows may show either, and the fields
// must then agree with one of the two.
QStringList ValuesAgainstDataTxt(int n, double target) {
  QCustomPlot* plot = FirstValueChart(n);
  const double time = plot != nullptr ? CursorTimeOf(plot, target) : std::nan("");
  if (std::isnan(time) || std::fabs(time - target) > 0.001)
    return {QStringLiteral("channel %1: no cursor at the event's %2 s (%3)").arg(n).arg(target).arg(time)};
  const std::vector<DataTxtRow> rows = ReadDataTxt(DataTxtOf(n));
  if (rows.empty()) return {QStringLiteral("channel %1: no rows in its Data.txt").arg(n)};
  const QList<QLabel*> fields = ValueFields(n);
  if (fields.isEmpty()) return {QStringLiteral("channel %1 shows no value field").arg(n)};
  constexpr double kTimeColumnHalfUnit = 0.00005;
  double nearest = std::numeric_limits<double>::infinity();
  for (const DataTxtRow& r : rows) nearest = std::min(nearest, std::fabs(r.time - time));
  std::vector<const DataTxtRow*> candidates;
  for (const DataTxtRow& r : rows)
    if (std::fabs(r.time - time) <= nearest + 2 * kTimeColumnHalfUnit + 1e-9) candidates.push_back(&r);
  std::sort(candidates.begin(), candidates.end(), [time](const DataTxtRow* a, const DataTxtRow* b) {
    return std::fabs(a->time - time) < std::fabs(b->time - time);
  });
  // The fields against one row: what differs.
  auto against = [&](const DataTxtRow& row) {
    QStringList faults;
    for (int k = 0; k < fields.size(); ++k) {
      const QString shown = fields[k]->text().trimmed();
      if (k >= row.cells.size()) {
        faults << QStringLiteral("channel %1: field %2 has no column in Data.txt").arg(n).arg(k + 1);
        continue;
      }
      const QString held = row.cells[k];
      const double slack = HalfLastDigitOf(shown) + HalfLastDigitOf(held);
      if (shown.isEmpty() || std::fabs(CellNumber(shown) - CellNumber(held)) > slack + 1e-9) {
        QString others;
        for (const DataTxtRow* other : candidates)
          if (other != &row && k < other->cells.size())
            others += QStringLiteral(" (or %1 at %2 s)").arg(other->cells[k]).arg(other->time, 0, 'f', 4);
        faults << QStringLiteral(
                      "channel %1, field %2 at the cursor (%3 s) shows \"%4\", Data.txt holds %5 at %6 s%7")
                      .arg(n)
                      .arg(k + 1)
                      .arg(time, 0, 'f', 5)
                      .arg(shown, held)
                      .arg(row.time, 0, 'f', 4)
                      .arg(others);
      }
    }
    return faults;
  };
  for (const DataTxtRow* row : candidates)
    if (against(*row).isEmpty()) return {};
  return against(*candidates.front());
}

// The cursor of every window put at the user's event in the middle of the recording (a double
// click on its row of the event list), then every value field of each window against the row of
// its "Data.txt" at the cursor's time (ValuesAgainstDataTxt). Each window moves its cursor and
// reads its values when it takes the call the double click posted to it: the walk waits until
// every window's cursor stands at the event with values that agree (on a loaded machine, a while)
// or its limit passes, and then says what differs.
void CursorAgainstDataTxt(Walker& w, int channels = 2) {
  auto target = std::make_shared<double>(std::numeric_limits<double>::quiet_NaN());
  w.Do(QStringLiteral("double-click the user's event"), [target] {
    auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      if (item->text(1) != QStringLiteral("Click")) continue;
      *target = CellNumber(item->text(2));
      list->scrollToItem(item);
      DoubleClickAt(list->viewport(), list->visualItemRect(item).center());
      return;
    }
    CurrentWalker()->Fail(QStringLiteral("no user event (Click) in the event list"));
  });
  w.Settle(QStringLiteral("the values at the user's event"), [target, channels] {
    if (std::isnan(*target)) return true;
    for (int n = 1; n <= channels; ++n)
      if (!ValuesAgainstDataTxt(n, *target).isEmpty()) return false;
    return true;
  });
  w.Capture(QStringLiteral("cursor at the user event"));
  for (int n = 1; n <= channels; ++n)
    w.Do(QStringLiteral("channel %1's values against Data.txt").arg(n), [n, target] {
      if (std::isnan(*target)) return;
      for (const QString& fault : ValuesAgainstDataTxt(n, *target)) CurrentWalker()->Fail(fault);
    });
}

// Opens the experiment through the picker: the first row, or the row whose name contains named,
// then OK (or Enter, which must open the chosen experiment too); waits for the windows of
// channels 1 .. channels.
void OpenExperiment(Walker& w, const QString& named = QString(), int channels = 2, bool withEnter = false) {
  Menu(w, {QStringLiteral("Файл"), QStringLiteral("Открыть новый эксперимент")});
  w.WaitFor(QStringLiteral("picker"),
            [] { return Window(QStringLiteral("FArchiveFileSelection")) != nullptr; });
  // The browser lists on its runner, disabled meanwhile.
  auto listed = [] {
    auto* list = qobject_cast<QTreeWidget*>(
        ChildNamed(Window(QStringLiteral("FArchiveFileSelection")), QStringLiteral("ListView1")));
    return list != nullptr && list->isEnabled() && list->topLevelItemCount() > 0;
  };
  w.WaitFor(QStringLiteral("the day's experiment listed"), listed);
  w.Sleep(300);
  w.Capture(QStringLiteral("picker day"));
  // The full list (a session before may have left it on: then it stays).
  w.Do(QStringLiteral("the full list on"), [] {
    auto* full = qobject_cast<QCheckBox*>(
        ChildNamed(Window(QStringLiteral("FArchiveFileSelection")), QStringLiteral("CBNoFilter")));
    if (full != nullptr && !full->isChecked()) Click(full);
  });
  w.WaitFor(QStringLiteral("the full list"), [listed] {
    auto* full = qobject_cast<QCheckBox*>(
        ChildNamed(Window(QStringLiteral("FArchiveFileSelection")), QStringLiteral("CBNoFilter")));
    return full != nullptr && full->isChecked() && listed();
  });
  w.Sleep(300);
  w.Capture(QStringLiteral("picker full list"));
  w.Do(QStringLiteral("pick the experiment"), [named] {
    auto* list = qobject_cast<QTreeWidget*>(
        ChildNamed(Window(QStringLiteral("FArchiveFileSelection")), QStringLiteral("ListView1")));
    if (list == nullptr || list->topLevelItemCount() == 0) return;
    QTreeWidgetItem* row = list->topLevelItem(0);
    for (int i = 0; !named.isEmpty() && i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(kPickerNameColumn).contains(named)) row = list->topLevelItem(i);
    if (!named.isEmpty() && !row->text(kPickerNameColumn).contains(named)) {
      CurrentWalker()->Fail(QStringLiteral("no experiment \"%1\" in the picker").arg(named));
      return;
    }
    list->scrollToItem(row);
    ClickAt(list->viewport(), list->visualItemRect(row).center());
  });
  if (withEnter) {
    PressKey(w, QKeySequence(Qt::Key_Return));
    w.WaitFor(QStringLiteral("the picker closed by Enter"), [] {
      return Window(QStringLiteral("Выбор архивного каталога")) != nullptr ||
             Window(QStringLiteral("FArchiveFileSelection")) == nullptr;
    });
    w.Do(QStringLiteral("Enter opened the experiment"), [] {
      if (Window(QStringLiteral("Выбор архивного каталога")) != nullptr)
        CurrentWalker()->Fail(QStringLiteral("Enter in the picker opened the folder chooser"));
    });
  } else {
    CloseDialogWith(w, kOk, QStringLiteral("FArchiveFileSelection"));
  }
  w.WaitFor(QStringLiteral("experiment shown"), [channels] {
    QAction* exporting = MainAction("AConversion");
    for (int n = 1; n <= channels; ++n)
      if (ReviewChannelWindow(n) == nullptr) return false;
    return exporting != nullptr && exporting->isEnabled();
  });
  w.Sleep(1000);
}

// Closing through the file menu (the view settings and the channel windows' placement are written).
void ExitThroughFileMenu(Walker& w) {
  Menu(w, {QStringLiteral("Файл")});
  w.Exit(QStringLiteral("menu item Выйти из программы просмотра"), [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QAction* a : menu != nullptr ? menu->actions() : QList<QAction*>())
      if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Выйти из программы просмотра")) {
        ClickAt(menu, menu->actionGeometry(a).center());
        return;
      }
    CurrentWalker()->Fail(QStringLiteral("no exit item in the file menu"));
  });
}

void LayoutScenario(Walker& w, const QString& variant) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Sleep(800);
  if (variant == QStringLiteral("larger-session")) {
    // The main window made nearly as large as the screen, as a user drags it.
    w.Do(QStringLiteral("a large main window"), [] {
      QMainWindow* main = MainWindow();
      const QRect work = main->screen()->availableGeometry();
      main->setGeometry(work.left() + 20, work.top() + 40, work.width() - 60, work.height() - 80);
    });
    w.Sleep(800);
  }
  w.Capture(QStringLiteral("start"));
  OpenExperiment(w);
  if (variant == QStringLiteral("larger-session")) {
    // Channel 1 tall at the right of the area, channel 2 at its bottom right.
    w.Do(QStringLiteral("channel windows to the right and bottom"), [] {
      QMdiArea* area = Area();
      const QSize room = area->viewport()->size();
      for (int n = 1; n <= 2; ++n)
        if (QMdiSubWindow* sub = ChannelFrame(n)) sub->showNormal();
      if (QMdiSubWindow* one = ChannelFrame(1)) one->setGeometry(room.width() - 1000, 0, 520, room.height());
      if (QMdiSubWindow* two = ChannelFrame(2))
        two->setGeometry(room.width() - 480, room.height() - 420, 480, 420);
    });
    w.Sleep(800);
  }
  w.Capture(QStringLiteral("experiment"));
  w.Do(QStringLiteral("channel windows inside their area"), [] {
    for (const Problem& p : CheckMdiWindows(MainWindow()))
      CurrentWalker()->Fail(p.widget + QStringLiteral(": ") + p.what);
  });
  ExitThroughFileMenu(w);
}

// The D35 recording's event list: the gap (the device answered no poll for 1.2 s) is listed as
// such with its length, the user's mark as a "Click", and nothing of the gap as a mark; a double
// click takes the cursor to the gap.
void GapApartFromTheUsersMark(Walker& w) {
  w.Do(QStringLiteral("the gap and the user's mark in the event list"), [] {
    auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
    QTreeWidgetItem* gap = nullptr;
    int marks = 0;
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      const bool gapText = item->text(3).startsWith(QStringLiteral("Пропуск в данных"));
      if (item->text(1) == QStringLiteral("DataGap") && gapText && gap == nullptr) gap = item;
      if (item->text(1) == QStringLiteral("Click")) {
        ++marks;
        if (gapText) CurrentWalker()->Fail(QStringLiteral("the gap is listed as a user's mark (Click)"));
      }
    }
    if (gap == nullptr) {
      CurrentWalker()->Fail(QStringLiteral("no gap (DataGap, \"Пропуск в данных …\") in the event list"));
      return;
    }
    if (!gap->text(3).contains(QStringLiteral(" с")))
      CurrentWalker()->Fail(QStringLiteral("the gap's event says no length: \"%1\"").arg(gap->text(3)));
    if (marks != 1) CurrentWalker()->Fail(QStringLiteral("%1 user's marks (Click) listed, not 1").arg(marks));
    list->scrollToItem(gap);
    DoubleClickAt(list->viewport(), list->visualItemRect(gap).center());
  });
  w.Sleep(800);
  w.Capture(QStringLiteral("D35 cursor at the data gap"));
}

// The D35 recording of the demo archive (demo_recording --d35): one single-component channel of an
// RS-485 MODBUS decoder whose torque holds 300 N·m, with its speed and power. At the program's own
// size (1024x720 on a larger screen; the screen's width at 1024x768) its value fields must show
// their whole numbers after the opening, maximised, with small panels at the top and big ones at
// the left, and at the user's event, where they must also match "Data.txt". Its event list tells
// the stretch in which the device answered no poll ("DataGap", with its length) apart from the
// user's mark ("Click"); the cursor goes to the gap.
void D35Scenario(Walker& w) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Sleep(800);
  w.Capture(QStringLiteral("start"));
  OpenExperiment(w, QStringLiteral("D35"), 1, /*withEnter=*/true);
  w.Capture(QStringLiteral("D35 experiment"));
  CheckValuesShown(w);
  CheckValueFieldsWhole(w, QStringLiteral("the opening"), 1);

  // "Data.txt" of the channel, then the cursor at the user's event (the torque at 300 N·m).
  ExportDataTxt(w, QStringLiteral("export dialog"));
  CursorAgainstDataTxt(w, 1);
  CheckValueFieldsWhole(w, QStringLiteral("the cursor at the user's event"), 1);
  GapApartFromTheUsersMark(w);

  // The same values maximised, in small panels at the top and back in big panels at the left (new
  // panels show the values at the cursor: the cursor is not moved for them).
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
  w.Sleep(800);
  w.Capture(QStringLiteral("D35 maximised"));
  CheckValueFieldsWhole(w, QStringLiteral("maximising"), 1);
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Положение панелей показаний датчиков"),
           QStringLiteral("Сверху")});
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Размер панелей показаний датчиков"),
           QStringLiteral("Мелкие")});
  w.Sleep(500);
  w.Capture(QStringLiteral("D35 small panels at the top"));
  CheckValuesShown(w);
  CheckValueFieldsWhole(w, QStringLiteral("small panels at the top"), 1);
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Размер панелей показаний датчиков"),
           QStringLiteral("Крупные")});
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Положение панелей показаний датчиков"),
           QStringLiteral("Слева")});
  w.Sleep(500);
  w.Capture(QStringLiteral("D35 big panels at the left"));
  CheckValuesShown(w);
  CheckValueFieldsWhole(w, QStringLiteral("big panels at the left"), 1);
  ExitThroughFileMenu(w);
}

// A recording that did not end by the user's stop (the setup killed the measuring program while
// it recorded, or filled its archive's disk): it opens like any other, each channel's event list
// ends with the stop that says the recording was cut short (and why, when the program lived to
// say it), and its charts and values are drawn.
void InterruptedScenario(Walker& w) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Sleep(800);
  w.Capture(QStringLiteral("start"));
  OpenExperiment(w);
  w.Capture(QStringLiteral("interrupted experiment"));
  CheckValuesShown(w);
  CheckValueFieldsWhole(w, QStringLiteral("the opening"), 2);
  CheckTitle(w);
  for (int n = 1; n <= 2; ++n) {
    SelectReviewChannel(w, n);
    w.Do(QStringLiteral("channel %1's last event").arg(n), [n] {
      auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
      QTreeWidgetItem* last = list != nullptr && list->topLevelItemCount() > 0
                                  ? list->topLevelItem(list->topLevelItemCount() - 1)
                                  : nullptr;
      QString texts;
      for (int c = 0; last != nullptr && c < last->columnCount(); ++c)
        texts += last->text(c) + QLatin1Char(' ');
      if (!texts.contains(QStringLiteral("Запись прервана")))
        CurrentWalker()->Fail(QStringLiteral("channel %1's last event is \"%2\", not the interrupted stop")
                                  .arg(n)
                                  .arg(texts.trimmed()));
      if (last != nullptr) list->scrollToItem(last);
    });
    w.Sleep(300);
    w.Capture(QStringLiteral("events of channel %1").arg(n));
  }
  ExitThroughFileMenu(w);
}

// A recording of eight channels (the measuring program's eight demo channels): opened, every
// channel window is shown whole or in a cascade step (the picture checks), at the opening and in
// every arrangement of the window menu, then again after the program's own placement is restored
// by a second opening.
void EightScenario(Walker& w) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Sleep(800);
  w.Capture(QStringLiteral("start"));
  OpenExperiment(w, QString(), 8);
  w.Capture(QStringLiteral("eight channels"));
  CheckTitle(w);
  const std::pair<QString, QString> arrangements[] = {
      {QStringLiteral("Каскадом"), QStringLiteral("cascade")},
      {QStringLiteral("Вертикальная мозаика"), QStringLiteral("tiled vertically")},
      {QStringLiteral("Горизонтальная мозаика"), QStringLiteral("tiled horizontally")},
      {QStringLiteral("Замостить окна датчиков в 2 ряда"), QStringLiteral("two rows")}};
  for (const auto& [item, picture] : arrangements) {
    Menu(w, {QStringLiteral("Окно"), item});
    w.Sleep(800);
    w.Capture(picture);
  }
  OpenExperiment(w, QString(), 8);
  w.Capture(QStringLiteral("eight channels opened again"));
  ExitThroughFileMenu(w);
}

// Watches the export's progress window on every turn of the program's event loop from start() on:
// its bar must only move on and may read its end only once the job has ended (no "Прервать"
// offered any more). check() fails the walk with what went wrong and stops watching.
struct ProgressWatch {
  QTimer* timer = nullptr;
  QPointer<QProgressBar> bar;
  int last = -1;
  int readings = 0;
  QString fault;
};

void WatchExportProgress(Walker& w, const std::shared_ptr<ProgressWatch>& watch) {
  w.Do(QStringLiteral("watch the export's progress"), [watch] {
    watch->timer = new QTimer(qApp);
    watch->timer->setInterval(0);
    QObject::connect(watch->timer, &QTimer::timeout, [watch] {
      QWidget* window = Window(QStringLiteral("TFormWait"));
      auto* bar =
          window != nullptr ? window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1")) : nullptr;
      if (bar == nullptr || !watch->fault.isEmpty()) return;
      if (bar != watch->bar) {
        watch->bar = bar;
        watch->last = -1;
      }
      const QWidget* interrupt = window->findChild<QWidget*>(QStringLiteral("BBInterrupt"));
      const bool running = interrupt != nullptr && interrupt->isVisible();
      const int value = bar->value();
      ++watch->readings;
      if (value < watch->last)
        watch->fault = QStringLiteral("the export's bar went back from %1 to %2 of %3")
                           .arg(watch->last)
                           .arg(value)
                           .arg(bar->maximum());
      else if (running && bar->maximum() > 0 && value >= bar->maximum())
        watch->fault = QStringLiteral("the export's bar reads its end (%1) while its threads still write")
                           .arg(bar->text());
      watch->last = value;
    });
    watch->timer->start();
  });
}

void CheckExportProgress(Walker& w, const std::shared_ptr<ProgressWatch>& watch) {
  w.Do(QStringLiteral("the export's progress only moved on"), [watch] {
    if (watch->timer != nullptr) watch->timer->deleteLater();
    watch->timer = nullptr;
    if (!watch->fault.isEmpty()) CurrentWalker()->Fail(watch->fault);
    if (watch->readings == 0) CurrentWalker()->Fail(QStringLiteral("the export's bar was never seen"));
  });
}

// An hour's recording of eight channels (demo_recording --hour): its event list shows the
// four-digit times of its last events whole, the export dialog every channel's row whole, and the
// export's bar only moves on, reading its end only when the export has ended.
void HourScenario(Walker& w) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Capture(QStringLiteral("start"));
  OpenExperiment(w, QStringLiteral("Час работы"), 8);
  w.Capture(QStringLiteral("an hour of eight channels"));
  w.Do(QStringLiteral("the last events in sight"), [] {
    auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
    if (list == nullptr || list->topLevelItemCount() == 0) {
      CurrentWalker()->Fail(QStringLiteral("no events listed"));
      return;
    }
    list->scrollToItem(list->topLevelItem(list->topLevelItemCount() - 1));
  });
  w.Capture(QStringLiteral("the hour's last events"));
  OpenExportDialog(w, QStringLiteral("export dialog"));
  w.Capture(QStringLiteral("export of eight channels"));
  auto watch = std::make_shared<ProgressWatch>();
  WatchExportProgress(w, watch);
  ConfirmExport(w);
  w.WaitFor(QStringLiteral("the export under way"),
            [] { return Window(QStringLiteral("TFormWait")) != nullptr || !BoxText().isEmpty(); });
  w.Capture(QStringLiteral("export under way"));
  AwaitExportEnd(w);
  CheckExportProgress(w, watch);
  ExitThroughFileMenu(w);
}

}  // namespace

void ReviewScenario(Walker& w, const RunOptions& options) {
  if (options.variant == QStringLiteral("larger-session") ||
      options.variant == QStringLiteral("after-larger"))
    return LayoutScenario(w, options.variant);
  if (options.variant == QStringLiteral("d35")) return D35Scenario(w);
  if (options.variant == QStringLiteral("interrupted")) return InterruptedScenario(w);
  if (options.variant == QStringLiteral("eight")) return EightScenario(w);
  if (options.variant == QStringLiteral("hour")) return HourScenario(w);
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.Sleep(800);
  // The demo store holds every key a first start reads: no box.
  w.Do(QStringLiteral("no box at the start"), [] {
    if (QWidget* box = ModalDialog())
      CurrentWalker()->Fail(QStringLiteral("a box at the start: %1").arg(box->windowTitle()));
  });
  w.Capture(QStringLiteral("start"));

  OpenExperiment(w);
  w.Capture(QStringLiteral("experiment"));
  CheckValuesShown(w);
  CheckValueFieldsWhole(w, QStringLiteral("the opening"), 2);
  CheckTitle(w);

  // Both windows, maximised one after the other, then in two rows.
  for (int n = 1; n <= 2; ++n) {
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Показать канал..."), QString::number(n)});
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
    w.Sleep(800);
    w.Capture(QStringLiteral("channel %1 maximised").arg(n));
    CheckTitle(w);
  }
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Замостить окна датчиков в 2 ряда")});
  w.Sleep(800);
  w.Capture(QStringLiteral("two rows"));
  CheckTitle(w);

  // The value tables, then the small panels at the top, then back to big panels at the left.
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Отображать показания датчиков в виде таблицы")});
  w.Sleep(800);
  w.Capture(QStringLiteral("value tables"));
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Положение панелей показаний датчиков"),
           QStringLiteral("Сверху")});
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Размер панелей показаний датчиков"),
           QStringLiteral("Мелкие")});
  w.Sleep(800);
  w.Capture(QStringLiteral("small panels at the top"));
  CheckValuesShown(w);  // new panels show the values at the cursor, not empty fields
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Размер панелей показаний датчиков"),
           QStringLiteral("Крупные")});
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Положение панелей показаний датчиков"),
           QStringLiteral("Слева")});
  w.Sleep(500);
  CheckValuesShown(w);

  // Auto-scale on: the menu shows the item checked; then off again.
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Автомасштабирование")});
  w.WaitFor(QStringLiteral("auto-scale on"), [] {
    QAction* a = MainAction("AAutoScale");
    return a != nullptr && a->isChecked();
  });
  w.Sleep(800);
  w.Capture(QStringLiteral("auto-scale"));
  Menu(w, {QStringLiteral("Вид")});
  w.Sleep(300);
  w.Capture(QStringLiteral("view menu auto-scale checked"));
  w.DoUntil(
      QStringLiteral("close the menu"),
      [] {
        if (QWidget* menu = QApplication::activePopupWidget()) Key(menu, QKeySequence(Qt::Key_Escape));
      },
      [] { return QApplication::activePopupWidget() == nullptr; });
  Menu(w, {QStringLiteral("Вид"), QStringLiteral("Автомасштабирование")});
  w.WaitFor(QStringLiteral("auto-scale off"), [] {
    QAction* a = MainAction("AAutoScale");
    return a != nullptr && !a->isChecked();
  });
  w.Sleep(800);
  w.Capture(QStringLiteral("fixed scale"));

  // The event list: a click moves the current window's cursor, a double click every window's.
  for (int n = 2; n >= 1; --n) {
    SelectReviewChannel(w, n);
    w.Do(QStringLiteral("click an event"), [] {
      auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
      if (list == nullptr || list->topLevelItemCount() < 2) {
        CurrentWalker()->Fail(QStringLiteral("the event list holds fewer than two events"));
        return;
      }
      ClickAt(list->viewport(), list->visualItemRect(list->topLevelItem(1)).center());
    });
    w.Sleep(500);
    w.Do(QStringLiteral("double-click an event"), [] {
      auto* list = MainWindow()->findChild<QTreeWidget*>(QStringLiteral("EventList"));
      if (list == nullptr || list->topLevelItemCount() < 3) return;
      DoubleClickAt(list->viewport(), list->visualItemRect(list->topLevelItem(2)).center());
    });
    w.Sleep(800);
    w.Capture(QStringLiteral("events of channel %1").arg(n));
  }

  // The chart's file dialog of channel 1, on the user's documents, cancelled.
  FileDialogRoundTrip(w, QStringLiteral("chart file"), [](Walker& walker) {
    ClickToolAction(
        walker, [] { return ReviewChannelWindow(1); }, "TBSaveGraph");
  });

  // The export dialog, opened and cancelled.
  Menu(w, {QStringLiteral("Файл"), QStringLiteral("Экспорт данных в текстовый файл")});
  w.WaitFor(QStringLiteral("export dialog"),
            [] { return Window(QStringLiteral("TFStartConversion")) != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("export"));
  CloseDialogWith(w, kCancel, QStringLiteral("TFStartConversion"));

  // The experiment exported to "Data.txt" (every channel, in the archive), then the cursor of
  // each window against it.
  ExportDataTxt(w, QStringLiteral("export dialog again"));
  CursorAgainstDataTxt(w);
  CheckValueFieldsWhole(w, QStringLiteral("the cursor at the user's event"), 2);

  // The archive clean-up.
  Menu(w, {QStringLiteral("Файл"), QStringLiteral("Обслуживание архива")});
  w.WaitFor(QStringLiteral("clean-up dialog"), [] {
    auto* list = qobject_cast<QTreeWidget*>(
        ChildNamed(Window(QStringLiteral("FClearArchive")), QStringLiteral("ListView1")));
    return list != nullptr && list->isEnabled() && list->topLevelItemCount() > 0;
  });
  w.Sleep(300);
  w.Capture(QStringLiteral("archive clean-up"));
  w.DoUntil(
      QStringLiteral("close the clean-up"),
      [] {
        if (QWidget* d = Window(QStringLiteral("FClearArchive"))) d->close();
      },
      [] { return Window(QStringLiteral("FClearArchive")) == nullptr; });

  // Printing both windows, each maximised, through the print dialog into PDF files.
  for (int n = 1; n <= 2; ++n) {
    SelectReviewChannel(w, n);
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
    w.Sleep(800);
    PrintThroughDialog(w, QStringLiteral("print channel %1").arg(n), [n] { return ReviewChannelWindow(n); });
  }

  // "О программе" does nothing in this program.
  Menu(w, {QStringLiteral("Помощь"), QStringLiteral("О программе")});
  w.Sleep(500);
  w.Do(QStringLiteral("no window from about"), [] {
    if (ModalDialog() != nullptr) CurrentWalker()->Fail(QStringLiteral("\"О программе\" opened a window"));
  });

  ExitThroughFileMenu(w);
}

}  // namespace walk
