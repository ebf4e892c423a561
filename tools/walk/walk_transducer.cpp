// The walk of the measuring program: start, measuring on the demo channels, recording with pause,
// resume, a user event and stop, the window arrangements, the channel and settings dialogs, the
// information dialogs, zero setting, saving a fragment, and closing while measuring. Its variants
// for the placement: a session on a larger screen that leaves the main window large and in the
// normal state ("larger-session"), and the start on a smaller screen after it ("after-larger").
// The recordings other programs' walks open: "record" (stopped by the user), "record-killed" (the
// program killed while it records) and "record-full" (on an archive disk that fills). Outside the
// walk's list, for scripts/kill-trial.sh: "trial-kill:<ms>[:measuring]" (killed <ms> after OK on
// the experiment's name) and "trial-complete" (the next start, its completion's line noted).
#include <fcntl.h>
#include <qcustomplot.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "tools/walk/walk_checks.h"
#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_print.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

bool Enabled(const char* name) {
  QAction* a = MainAction(name);
  return a != nullptr && a->isEnabled();
}

// Every state box of the indicator strip shows a state colour, not the tool bar's face.
void CheckIndicators(Walker& w) {
  w.WaitFor(QStringLiteral("indicators show the state colours"), [] {
    QMainWindow* main = MainWindow();
    const QColor face = main->palette().color(QPalette::Button);
    const QColor window = main->palette().color(QPalette::Window);
    int shown = 0;
    for (QLabel* stk : main->findChildren<QLabel*>(QStringLiteral("STK"))) {
      if (!stk->isVisible()) continue;
      ++shown;
      const QPoint at = stk->mapToGlobal(QPoint(2, 2));
      const QImage shot = stk->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
      const QColor c = shot.pixelColor(0, 0);
      if (c == face || c == window) return false;
    }
    return shown > 0;
  });
}

// The channel windows of the MDI area.
int ChannelWindows() {
  QMainWindow* main = MainWindow();
  auto* area = main != nullptr ? main->findChild<QMdiArea*>() : nullptr;
  return area != nullptr ? static_cast<int>(area->subWindowList().size()) : 0;
}

// The first placement of two channels fits them into the MDI area: no window needs its scroll
// bars (what every capture checks allows a window a shown scroll bar reaches).
void CaptureLaidOut(Walker& w, const QString& name, bool scrolled) {
  w.Capture(name);
  if (scrolled) return;
  w.Do(QStringLiteral("no scrolling after ") + name, [] {
    // More than two channels may need more room than the area: there it scrolls to them.
    if (ChannelWindows() > 2) return;
    if (QMainWindow* main = MainWindow())
      for (const Problem& p : CheckMdiWindows(main))
        CurrentWalker()->Fail(p.widget + QStringLiteral(": ") + p.what);
  });
}

// The recording panel in the menu bar's corner shows the state's colour: green while recording,
// yellow while paused (a pixel of its face beside the centred text, as drawn on the screen).
void CheckRecordingPanel(Walker& w, bool paused) {
  w.WaitFor(QStringLiteral("recording panel shown"), [] {
    QMainWindow* main = MainWindow();
    auto* panel = main != nullptr ? main->findChild<QLabel*>(QStringLiteral("PIdetZapis")) : nullptr;
    return panel != nullptr && panel->isVisible();
  });
  w.WaitFor(QStringLiteral("recording panel colour"), [paused] {
    auto* panel = MainWindow()->findChild<QLabel*>(QStringLiteral("PIdetZapis"));
    if (panel == nullptr) return true;
    const QPoint at = panel->mapToGlobal(QPoint(2, panel->height() / 2));
    const QColor c = panel->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    const bool right = paused ? c.red() > 200 && c.green() > 200 && c.blue() < 100
                              : c.green() > c.red() + 15 && c.green() > c.blue() + 15;
    if (!right)
      CurrentWalker()->Fail(
          QStringLiteral("recording panel \"%1\" drawn %2, not %3")
              .arg(panel->text(), c.name(), paused ? QStringLiteral("yellow") : QStringLiteral("green")));
    return true;
  });
}

// The measuring menu open, the pointer resting on the disabled zero setting until its tool tip
// (the reason) shows; then the menu closes.
void ZeroSettingUnavailable(Walker& w) {
  Menu(w, {QStringLiteral("Измерения")});
  w.Do(QStringLiteral("rest on the zero setting"), [] {
    QAction* zero = MainAction("ANull");
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (zero == nullptr || menu == nullptr || zero->toolTip().isEmpty()) {
      CurrentWalker()->Fail(QStringLiteral("the disabled zero setting has no tool tip"));
      return;
    }
    QTest::mouseMove(menu->windowHandle(), menu->actionGeometry(zero).center());
  });
  w.WaitFor(QStringLiteral("zero setting tool tip"), [] {
    QAction* zero = MainAction("ANull");
    return zero != nullptr && QToolTip::isVisible() && QToolTip::text() == zero->toolTip();
  });
  w.Capture(QStringLiteral("zero setting unavailable"));
  w.DoUntil(
      QStringLiteral("close the menu"),
      [] {
        if (QWidget* menu = QApplication::activePopupWidget()) Key(menu, QKeySequence(Qt::Key_Escape));
      },
      [] { return QApplication::activePopupWidget() == nullptr; });
}

// Alt+n, then wait until channel n's window is the active one (its title names the channel).
void SelectTransducerChannel(Walker& w, int n) {
  PressKey(w, QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n)));
  w.WaitFor(QStringLiteral("channel %1 active").arg(n), [n] {
    QMainWindow* main = MainWindow();
    auto* area = main != nullptr ? main->findChild<QMdiArea*>() : nullptr;
    QMdiSubWindow* active = area != nullptr ? area->activeSubWindow() : nullptr;
    return active != nullptr && active->windowTitle().startsWith(QStringLiteral("Канал %1 ").arg(n));
  });
  w.Sleep(300);
}

// The window of channel n (its MDI frame's title names the channel).
QWidget* TransducerChannelWindow(int n) {
  QMainWindow* main = MainWindow();
  auto* area = main != nullptr ? main->findChild<QMdiArea*>() : nullptr;
  if (area == nullptr) return nullptr;
  for (QMdiSubWindow* sub : area->subWindowList())
    if (sub->windowTitle().startsWith(QStringLiteral("Канал %1 ").arg(n))) return sub->widget();
  return nullptr;
}

// Start: the splash comes once every channel window is ready and goes a second later.
void Started(Walker& w) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr; });
  w.WaitFor(QStringLiteral("start-up splash"),
            [] { return Window(QStringLiteral("TFAboutBox")) != nullptr; });
  w.WaitFor(QStringLiteral("splash gone"), [] { return Window(QStringLiteral("TFAboutBox")) == nullptr; });
  w.Sleep(500);
}

// Recording: name, pause, resume, a user event, stop (measuring runs). With maximised, the
// current channel's window is maximised while the recording runs and stays so through the stop
// (the recording panel then shares the menu bar with the window's buttons).
void RecordWithPause(Walker& w, bool scrolled, bool maximised = false) {
  PressKey(w, QKeySequence(Qt::Key_F4));
  w.WaitFor(QStringLiteral("experiment name"),
            [] { return Window(QStringLiteral("FZaprosImExp")) != nullptr; });
  w.Do(QStringLiteral("type the name"), [] {
    if (QWidget* edit = ChildNamed(Window(QStringLiteral("FZaprosImExp")), QStringLiteral("EdNameZapros")))
      Type(edit, QStringLiteral("Проверка стенда"));
  });
  w.Capture(QStringLiteral("experiment name"));
  CloseDialogWith(w, OkTexts(), QStringLiteral("FZaprosImExp"));
  w.WaitFor(QStringLiteral("recording"), [] { return Enabled("AStopZapis"); });
  w.Sleep(1500);
  CaptureLaidOut(w, QStringLiteral("recording"), scrolled);
  CheckRecordingPanel(w, false);
  PressKey(w, QKeySequence(Qt::CTRL | Qt::Key_F4));
  w.WaitFor(QStringLiteral("paused"), [] {
    QAction* a = MainAction("APriostZapis");
    return a != nullptr && a->isChecked();
  });
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("paused"), scrolled);
  CheckRecordingPanel(w, true);
  ClickTool(w, "APriostZapis");
  w.WaitFor(QStringLiteral("resumed"), [] {
    QAction* a = MainAction("APriostZapis");
    return a != nullptr && !a->isChecked();
  });
  w.Sleep(1000);
  w.Do(QStringLiteral("event text"), [] {
    if (auto* edit = MainWindow()->findChild<QLineEdit*>(QStringLiteral("EEventLabel"))) {
      Click(edit);
      Type(edit, QStringLiteral("Нагрузка"));
    }
  });
  PressKey(w, QKeySequence(Qt::Key_F3));
  w.Sleep(1500);
  CaptureLaidOut(w, QStringLiteral("user event"), scrolled);
  if (maximised) {
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
    w.WaitFor(QStringLiteral("a maximised channel window"), [] {
      auto* area = MainWindow()->findChild<QMdiArea*>();
      return area != nullptr && area->activeSubWindow() != nullptr && area->activeSubWindow()->isMaximized();
    });
    w.Capture(QStringLiteral("recording maximised"));
    CheckRecordingPanel(w, false);
  }
  Menu(w, {QStringLiteral("Запись в файл"), QStringLiteral("Прекратить запись в файл")});
  w.WaitFor(QStringLiteral("recording stopped"),
            [] { return Enabled("AStartZapis") && !Enabled("AStopZapis"); });
  w.Sleep(500);
  w.Capture(QStringLiteral("recorded"));
}

// Closing while measuring: the program asks, the user says yes.
void CloseWhileMeasuring(Walker& w) {
  w.Do(QStringLiteral("close the main window"), [] { MainWindow()->close(); });
  w.WaitFor(QStringLiteral("close question"), [] { return ModalDialog() != nullptr; });
  w.Capture(QStringLiteral("close question"));
  w.Exit(QStringLiteral("answer yes"), [] {
    if (QAbstractButton* yes = ButtonIn(ModalDialog(), {QStringLiteral("Yes"), QStringLiteral("Да")}))
      Click(yes);
    else
      CurrentWalker()->Fail(QStringLiteral("no Yes button in the close question"));
  });
}

// The work protocol's lines that contain part.
int ProtocolLinesWith(const QString& part) {
  QMainWindow* main = MainWindow();
  auto* protocol = main != nullptr ? main->findChild<QTextEdit*>(QStringLiteral("REProtocol")) : nullptr;
  if (protocol == nullptr) return 0;
  int n = 0;
  for (const QString& line : protocol->toPlainText().split(QLatin1Char('\n')))
    if (line.contains(part)) ++n;
  return n;
}

// A remote channel (channel 2 of the store) whose server is not there: within a few seconds of
// the start its state indicator says so in its tip, and the work protocol has one line about it,
// however often the channel tries again.
void RemoteServerAbsent(Walker& w) {
  const QString line = QStringLiteral("Нет связи с сервером");
  w.WaitFor(QStringLiteral("protocol line of the absent server"),
            [line] { return ProtocolLinesWith(line) > 0; });
  w.Do(QStringLiteral("rest on the channel 2 indicator"), [] {
    QWidget* indicator = ChildNamed(MainWindow(), QStringLiteral("RIndicator2"));
    QWidget* state = indicator != nullptr ? ChildNamed(indicator, QStringLiteral("STK")) : nullptr;
    if (state == nullptr) {
      CurrentWalker()->Fail(QStringLiteral("no state indicator of channel 2 shown"));
      return;
    }
    QTest::mouseMove(state->window()->windowHandle(), state->mapTo(state->window(), QPoint(4, 4)));
  });
  w.WaitFor(QStringLiteral("indicator tip"), [] { return QToolTip::isVisible(); });
  w.Capture(QStringLiteral("remote server absent"));
  w.WaitFor(QStringLiteral("indicator says the server is absent"), [] {
    const QString tip = QToolTip::text();
    if (!tip.contains(QStringLiteral("Канал 2")) || !tip.contains(QStringLiteral("нет связи с сервером")))
      CurrentWalker()->Fail(
          QStringLiteral("the channel 2 indicator's tip \"%1\" does not say the server is absent").arg(tip));
    return true;
  });
  // Retries (every half second or so) stay quiet.
  w.Sleep(3000);
  w.WaitFor(QStringLiteral("one protocol line"), [line] {
    const int n = ProtocolLinesWith(line);
    if (n != 1)
      CurrentWalker()->Fail(
          QStringLiteral("the work protocol has %1 lines \"%2\", not one").arg(n).arg(line));
    return true;
  });
  w.Capture(QStringLiteral("remote server still absent"));
  w.Exit(QStringLiteral("close the main window"), [] { MainWindow()->close(); });
}

// The experiment's name dialog of a recording's start, answered with name; beforeOk (when given)
// runs just before its OK is pressed.
void NameTheRecording(Walker& w, const QString& name, std::function<void()> beforeOk = nullptr) {
  PressKey(w, QKeySequence(Qt::Key_F4));
  w.WaitFor(QStringLiteral("experiment name"),
            [] { return Window(QStringLiteral("FZaprosImExp")) != nullptr; });
  w.Do(QStringLiteral("type the name"), [name] {
    if (QWidget* edit = ChildNamed(Window(QStringLiteral("FZaprosImExp")), QStringLiteral("EdNameZapros")))
      Type(edit, name);
  });
  if (!beforeOk) {
    CloseDialogWith(w, OkTexts(), QStringLiteral("FZaprosImExp"));
    return;
  }
  w.Do(QStringLiteral("OK, the trial's clock started"), [beforeOk] {
    QAbstractButton* ok = ButtonIn(Window(QStringLiteral("FZaprosImExp")), OkTexts());
    beforeOk();
    if (ok != nullptr) Click(ok);
  });
}

// A recording the program does not live to stop: killed a few seconds into it (SIGKILL, as a
// power cut or the task manager ends it). The next program on this archive completes it.
void RecordAndGetKilled(Walker& w) {
  NameTheRecording(w, QStringLiteral("Прерванная запись"));
  w.WaitFor(QStringLiteral("recording"), [] { return Enabled("AStopZapis"); });
  w.Sleep(3000);
  CaptureLaidOut(w, QStringLiteral("recording"), false);
  w.Exit(QStringLiteral("the program killed while it records"), [] {
    CurrentWalker()->ProgramQuits();  // the walk's result first: nothing runs after the kill
    ::kill(::getpid(), SIGKILL);
  });
}

// A recording killed early, for the trials of a loaded machine (a variant of its own, outside the
// walk's list): "trial-kill:<ms>" (the recording starts measuring) or "trial-kill:<ms>:measuring"
// (measuring runs first). OK on the name's dialog, then SIGKILL <ms> later from a thread of its own,
// whatever the GUI thread is doing; that thread also notes (polling every millisecond) when the
// stop command became enabled (the recording's start, at most a few milliseconds after its time 0)
// and when the panel said "Идет запись в файл". The times, in milliseconds after the OK, go to
// "trial.txt" of the run's folder before the kill.
void RecordAndGetKilledAt(Walker& w, int killMs) {
  NameTheRecording(w, QStringLiteral("Испытание"), [&w, killMs] {
    QAction* stop = MainAction("AStopZapis");
    auto* panel = MainWindow()->findChild<QLabel*>(QStringLiteral("PIdetZapis"));
    const QString file = w.OutDir() + QStringLiteral("/trial.txt");
    std::thread([stop, panel, file, killMs] {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point ok = Clock::now();
      double started = -1, said = -1;
      for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - ok).count();
        if (started < 0 && stop != nullptr && stop->isEnabled()) started = ms;
        if (said < 0 && panel != nullptr && panel->isVisible() &&
            panel->text() == QStringLiteral("Идет запись в файл"))
          said = ms;
        if (ms >= killMs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const std::string line = "ok 0 started " + std::to_string(started) + " said " + std::to_string(said) +
                               " killed " + std::to_string(killMs) + "\n";
      const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::fsync(fd);
        ::close(fd);
      }
      ::kill(::getpid(), SIGKILL);
    }).detach();
  });
  w.Sleep(killMs + 60000);  // the kill comes first
}

// A recording on an archive disk that fills (the run's archive is a small file system of its
// own): the start warns of the little room left, in a box and a red protocol line; nobody closes
// the warning (the engineer is away from the bench), and the fill closes it: one box says why the
// recording ended, no box is left after it, a red line in the work protocol says it too and the
// recording's controls are back at rest.
void RecordUntilTheDiskIsFull(Walker& w) {
  const QString fullDisk = QStringLiteral("на диске нет свободного места");
  const QString littleRoom = QStringLiteral("На диске архива мало места");
  NameTheRecording(w, QStringLiteral("Полный диск"));
  w.WaitFor(
      QStringLiteral("a box of little room or of the fill"),
      [] { return qobject_cast<QMessageBox*>(ModalDialog()) != nullptr; }, 120000);
  w.Later([&w, littleRoom] {
    if (!BoxText().contains(littleRoom)) return;  // the fill came first and closed the warning
    w.Sleep(200);
    w.Capture(QStringLiteral("little room"));
  });
  w.WaitFor(
      QStringLiteral("the box of the fill"), [fullDisk] { return BoxText().contains(fullDisk); }, 120000);
  ExpectBox(
      w, QStringLiteral("disk full"), [fullDisk](const QString& text) { return text.contains(fullDisk); },
      QStringLiteral("that the disk is full"));
  w.Do(QStringLiteral("no box left after the fill's"), [] {
    if (ModalDialog() != nullptr)
      CurrentWalker()->Fail(
          QStringLiteral("a box is still open after the box of the fill: \"%1\"").arg(BoxText()));
  });
  w.Do(QStringLiteral("a red protocol line of little room"), [littleRoom] {
    if (ProtocolLinesWith(littleRoom) != 1)
      CurrentWalker()->Fail(QStringLiteral("the work protocol has %1 lines \"%2\", not one")
                                .arg(ProtocolLinesWith(littleRoom))
                                .arg(littleRoom));
  });
  w.WaitFor(QStringLiteral("recording ended"),
            [] { return Enabled("AStartZapis") && !Enabled("AStopZapis"); });
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("after the fill"), false);
  w.Do(QStringLiteral("a red protocol line of the fill"), [fullDisk] {
    if (ProtocolLinesWith(fullDisk) != 1)
      CurrentWalker()->Fail(QStringLiteral("the work protocol has %1 lines \"%2\", not one")
                                .arg(ProtocolLinesWith(fullDisk))
                                .arg(fullDisk));
  });
  CloseWhileMeasuring(w);
}

// The earliest point of the curves a channel window draws (its charts' and its navigator's), in
// their time; NaN while none has a point.
double FirstCurvePoint(QWidget* window) {
  double first = std::numeric_limits<double>::quiet_NaN();
  for (QCustomPlot* plot : window != nullptr ? window->findChildren<QCustomPlot*>() : QList<QCustomPlot*>())
    for (int i = 0; i < plot->graphCount(); ++i) {
      QCPGraph* curve = plot->graph(i);
      for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        if (std::isnan(it->value)) continue;  // a break of the line
        if (std::isnan(first) || it->key < first) first = it->key;
        break;
      }
    }
  return first;
}

// A recording started at rest starts measuring: the live lines show its data from the first
// sample on, as the recording holds it from its first 20 ms. Once every channel window draws a
// line, each begins within the first second of the measuring (samples a device sent on its old
// clock before its start was through once kept them seconds later).
void RecordFromRest(Walker& w) {
  constexpr double kFirstPointS = 1.0;
  NameTheRecording(w, QStringLiteral("Запись с начала измерений"));
  w.WaitFor(QStringLiteral("recording from rest"),
            [] { return Enabled("AStopZapis") && Enabled("AStopMeasur"); });
  w.WaitFor(QStringLiteral("every channel's lines drawn"), [] {
    for (int n = 1; n <= ChannelWindows(); ++n)
      if (TransducerChannelWindow(n) != nullptr && std::isnan(FirstCurvePoint(TransducerChannelWindow(n))))
        return false;
    return true;
  });
  w.Capture(QStringLiteral("recording from rest"));
  w.Do(QStringLiteral("the lines from the first sample"), [] {
    for (int n = 1; n <= ChannelWindows(); ++n) {
      const double first = FirstCurvePoint(TransducerChannelWindow(n));
      if (!std::isnan(first) && first > kFirstPointS)
        CurrentWalker()->Fail(
            QStringLiteral("channel %1's live lines begin at %2 s of a recording that started "
                           "measuring, not at its first sample")
                .arg(n)
                .arg(first, 0, 'f', 2));
    }
  });
  Menu(w, {QStringLiteral("Запись в файл"), QStringLiteral("Прекратить запись в файл")});
  // The measuring the recording started ends with it.
  w.WaitFor(QStringLiteral("recording and measuring stopped"),
            [] { return Enabled("AStartZapis") && !Enabled("AStopZapis") && Enabled("AStartMeasur"); });
}

}  // namespace

void TransducerScenario(Walker& w, const RunOptions& options) {
  Started(w);
  if (options.variant == QStringLiteral("remote-absent")) {
    RemoteServerAbsent(w);
    return;
  }
  if (options.variant == QStringLiteral("larger-session") ||
      options.variant == QStringLiteral("after-larger")) {
    if (options.variant == QStringLiteral("larger-session")) {
      w.Do(QStringLiteral("a large window in the normal state"), [] {
        QMainWindow* main = MainWindow();
        main->showNormal();
        const QRect work = main->screen()->availableGeometry();
        main->setGeometry(work.left() + 20, work.top() + 40, work.width() - 60, work.height() - 80);
      });
      w.Sleep(1000);
    }
    // Restored from a larger screen, the channel windows come back inside their area.
    CaptureLaidOut(w, QStringLiteral("start"), false);
    w.Exit(QStringLiteral("close the main window"), [] { MainWindow()->close(); });
    return;
  }
  if (options.variant == QStringLiteral("trial-complete")) {
    // The next start after a trial's kill: the recording completed, its line written to "trial.txt".
    w.WaitFor(
        QStringLiteral("the completion's line"),
        [] { return ProtocolLinesWith(QStringLiteral("Запись прервана")) > 0; }, 60000);
    w.Do(QStringLiteral("the line noted"), [&w] {
      QFile file(w.OutDir() + QStringLiteral("/trial.txt"));
      auto* protocol = MainWindow()->findChild<QTextEdit*>(QStringLiteral("REProtocol"));
      if (protocol != nullptr && file.open(QIODevice::WriteOnly))
        file.write(protocol->toPlainText().toUtf8());
    });
    w.Exit(QStringLiteral("close the main window"), [] { MainWindow()->close(); });
    return;
  }
  if (options.variant.startsWith(QStringLiteral("trial-kill:"))) {
    const QStringList parts = options.variant.split(QLatin1Char(':'));
    if (parts.size() > 2 && parts[2] == QStringLiteral("measuring")) {
      PressKey(w, QKeySequence(Qt::Key_F2));
      w.WaitFor(QStringLiteral("measuring"), [] { return Enabled("AStopMeasur"); });
      w.Sleep(1500);
    }
    RecordAndGetKilledAt(w, parts.value(1).toInt());
    return;
  }
  if (options.variant == QStringLiteral("record-killed") ||
      options.variant == QStringLiteral("record-full")) {
    PressKey(w, QKeySequence(Qt::Key_F2));
    w.WaitFor(QStringLiteral("measuring"), [] { return Enabled("AStopMeasur"); });
    w.Sleep(1500);
    if (options.variant == QStringLiteral("record-killed"))
      RecordAndGetKilled(w);
    else
      RecordUntilTheDiskIsFull(w);
    return;
  }
  if (options.variant == QStringLiteral("record")) {
    // The recording other programs' walks replay: measuring, a recording with a pause, closing.
    PressKey(w, QKeySequence(Qt::Key_F2));
    w.WaitFor(QStringLiteral("measuring"), [] { return Enabled("AStopMeasur"); });
    w.Sleep(1500);
    RecordWithPause(w, false);
    CloseWhileMeasuring(w);
    return;
  }
  const bool eight = options.variant == QStringLiteral("eight");
  // The first placement fits two channels into the MDI area; eight need more room than a
  // screen's area, and a tiling keeps every window readable: there the MDI area scrolls to them.
  const bool scrolled = eight;
  const bool tiledScroll = true;
  CaptureLaidOut(w, QStringLiteral("start"), scrolled);
  CheckIndicators(w);
  // Measuring.
  PressKey(w, QKeySequence(Qt::Key_F2));
  w.WaitFor(QStringLiteral("measuring"), [] { return Enabled("AStopMeasur"); });
  w.Sleep(2500);
  CaptureLaidOut(w, QStringLiteral("measuring"), scrolled);
  RecordWithPause(w, scrolled, /*maximised=*/true);

  // Window arrangements.
  const int channels = eight ? 8 : 2;
  for (int n = 1; n <= channels; n += eight ? 7 : 1) {
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Показать канал..."), QString::number(n)});
    Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
    w.Sleep(800);
    CaptureLaidOut(w, QStringLiteral("channel %1 maximised").arg(n), tiledScroll);
  }
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Каскадом")});
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("cascade"), tiledScroll);
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Вертикальная мозаика")});
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("tiled vertically"), tiledScroll);
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Горизонтальная мозаика")});
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("tiled horizontally"), tiledScroll);
  Menu(w, {QStringLiteral("Окно"), QStringLiteral("Замостить окна датчиков в 2 ряда")});
  w.Sleep(800);
  CaptureLaidOut(w, QStringLiteral("two rows"), tiledScroll);

  // The channel parameters of the first two channels (a single- and a six-component one).
  for (int n = 1; n <= 2; ++n) {
    SelectTransducerChannel(w, n);
    DialogRoundTrip(
        w, QStringLiteral("channel %1 parameters").arg(n),
        n == 1 ? QStringLiteral("TFAdditionalParameters") : QStringLiteral("TFAdditionalParametersD38"),
        [](Walker& walker) { PressKey(walker, QKeySequence(Qt::ALT | Qt::Key_F5)); }, CancelTexts());
  }
  DialogRoundTrip(
      w, QStringLiteral("general settings"), QStringLiteral("TFormGlobal"),
      [](Walker& walker) {
        Menu(walker, {QStringLiteral("Настройки"), QStringLiteral("Общие параметры")});
      },
      CancelTexts());
  DialogRoundTrip(
      w, QStringLiteral("about"), QStringLiteral("TFAboutBox"),
      [](Walker& walker) {
        Menu(walker, {QStringLiteral("Помощь"), QStringLiteral("О программе")});
      },
      CloseTexts());
  for (int n = 1; n <= 2; ++n) {
    SelectTransducerChannel(w, n);
    DialogRoundTrip(
        w, QStringLiteral("about transducer %1").arg(n), QStringLiteral("О датчике"),
        [](Walker& walker) {
          Menu(walker, {QStringLiteral("Помощь"), QStringLiteral("О датчике")});
        },
        CloseTexts());
    DialogRoundTrip(
        w, QStringLiteral("about decoder %1").arg(n), QStringLiteral("TFAboutDecoder"),
        [](Walker& walker) {
          Menu(walker, {QStringLiteral("Помощь"), QStringLiteral("О декодере")});
        },
        CloseTexts());
  }
  // Zero setting: its dialog where the current channel allows it, else the disabled item's tip.
  w.Later([&w] {
    if (Enabled("ANull"))
      DialogRoundTrip(
          w, QStringLiteral("zero setting"), QStringLiteral("TFNastrNull"),
          [](Walker& walker) {
            Menu(walker, {QStringLiteral("Измерения"), QStringLiteral("Установка нуля датчиков")});
          },
          {QStringLiteral("Закрыть")});
    else
      ZeroSettingUnavailable(w);
  });

  // Saving a fragment of what the charts hold, once measuring has stopped.
  PressKey(w, QKeySequence(Qt::ALT | Qt::Key_F2));
  w.WaitFor(QStringLiteral("measuring stopped"),
            [] { return Enabled("AStartMeasur") && Enabled("ASaveMeasurements"); });
  // The chart's file dialog of channel 1, on the user's documents.
  FileDialogRoundTrip(w, QStringLiteral("chart file"), [](Walker& walker) {
    ClickToolAction(
        walker,
        [] {
          // The first channel whose tool bar shows the button (a narrow one folds it away).
          for (int n = 1; n <= 8; ++n)
            if (ToolActionButton(TransducerChannelWindow(n), "TBSaveGraph") != nullptr)
              return TransducerChannelWindow(n);
          return static_cast<QWidget*>(nullptr);
        },
        "TBSaveGraph");
  });
  Menu(w, {QStringLiteral("Запись в файл"), QStringLiteral("Сохранить результаты измерений в файле")});
  w.WaitFor(QStringLiteral("save dialog"),
            [] { return Window(QStringLiteral("TFSaveMeasurementDialog")) != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("save fragment"));
  ClickButton(
      w, [] { return Window(QStringLiteral("TFSaveMeasurementDialog")); }, OkTexts());
  w.WaitFor(QStringLiteral("fragment saved"), [] {
    return ButtonIn(Window(QStringLiteral("TFSaveMeasurementDialog")), {QStringLiteral("Выход")}) != nullptr;
  });
  w.Capture(QStringLiteral("fragment saved"));
  CloseDialogWith(w, {QStringLiteral("Выход")}, QStringLiteral("TFSaveMeasurementDialog"));

  // Printing a single- and a six-component window, each maximised, through the print dialog into
  // PDF files.
  if (!eight)
    for (int n = 1; n <= 2; ++n) {
      SelectTransducerChannel(w, n);
      Menu(w, {QStringLiteral("Окно"), QStringLiteral("Максимизировать текущее окно")});
      w.Sleep(800);
      PrintThroughDialog(w, QStringLiteral("print channel %1").arg(n),
                         [n] { return TransducerChannelWindow(n); });
    }

  RecordFromRest(w);

  // Closing while measuring.
  PressKey(w, QKeySequence(Qt::Key_F2));
  w.WaitFor(QStringLiteral("measuring again"), [] { return Enabled("AStopMeasur"); });
  w.Sleep(1000);
  CloseWhileMeasuring(w);
}

}  // namespace walk
