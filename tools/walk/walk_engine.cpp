#include "tools/walk/walk_engine.h"

#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTextStream>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <utility>

#include "tools/walk/walk_checks.h"

namespace walk {

namespace {

Walker* gWalker = nullptr;

constexpr int kTickMs = 25;

QString FileSafe(QString s) {
  s.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
  return s.left(60);
}

// The windows a user sees: every visible top-level window but menus and tool tips.
QList<QWidget*> ShownWindows() {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized()) continue;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::ToolTip || type == Qt::Popup || type == Qt::Desktop) continue;
    out.push_back(w);
  }
  return out;
}

// The picture to save of an RGB32 image: indexed on its own colours when it has at most 256, else
// the image itself.
QImage PictureOf(const QImage& image) {
  QList<QRgb> table;
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (seen.contains(line[x])) continue;
      if (table.size() == 256) return image;
      seen.insert(line[x]);
      table.push_back(line[x]);
    }
  }
  return image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
}

// Whether the window system shows w where and as large as the program has it: its native window
// exposed and of the widget's geometry, and framed by the window manager (its frame known) unless
// it has none.
bool Placed(QWidget* w) {
  const QWindow* handle = w->windowHandle();
  if (handle == nullptr || !handle->isExposed() || handle->geometry() != w->geometry()) return false;
  const bool frameless = w->windowFlags().testFlag(Qt::FramelessWindowHint) ||
                         w->windowType() == Qt::SplashScreen || w->windowType() == Qt::ToolTip;
  return frameless || w->frameGeometry() != w->geometry();
}

bool EveryWindowPlacedAndFits() {
  for (QWidget* w : ShownWindows())
    if (!Placed(w) || !FitsTheScreen(w)) return false;
  return true;
}

// How long a capture waits for the window manager to place, frame and size what the program
// shows; a window still not placed or outside the screen then is captured as it is (a finding).
constexpr qint64 kSettleMs = 20000;

}  // namespace

Walker* CurrentWalker() {
  return gWalker;
}

Walker::Walker(QString outDir, QString tag) : outDir_(std::move(outDir)), tag_(std::move(tag)) {
  gWalker = this;
  QDir().mkpath(outDir_);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { ProgramQuits(); });
}

void Walker::Add(Step s) {
  if (insertAt_ > 0) {
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(insertAt_), std::move(s));
    ++insertAt_;
  } else {
    steps_.push_back(std::move(s));
  }
}

void Walker::Do(const QString& name, std::function<void()> act) {
  Add(Step{name, std::move(act), nullptr, kWaitMs, nullptr});
}

void Walker::WaitFor(const QString& name, std::function<bool()> cond, int timeoutMs) {
  Add(Step{name, nullptr, std::move(cond), timeoutMs, nullptr});
}

void Walker::DoUntil(const QString& name, std::function<void()> act, std::function<bool()> cond,
                     int timeoutMs) {
  Add(Step{name, std::move(act), std::move(cond), timeoutMs, nullptr});
}

void Walker::Settle(const QString& name, std::function<bool()> cond, int timeoutMs) {
  Step s{name, nullptr, std::move(cond), timeoutMs, nullptr};
  s.goesOn = true;
  Add(std::move(s));
}

void Walker::Sleep(int ms) {
  auto until = std::make_shared<QElapsedTimer>();
  Add(Step{QStringLiteral("wait %1 ms").arg(ms), [until] { until->start(); },
           [until, ms] { return until->isValid() && until->elapsed() >= ms; }, ms + kWaitMs, nullptr});
}

void Walker::Capture(const QString& name) {
  // The capture runs on the tick itself, not posted: it only reads and grabs. A window the
  // program has just shown, resized or moved takes the window manager a moment (on a loaded
  // machine, seconds): the capture waits until the window system shows every window where and as
  // large as the program has it, framed, inside the screen, and no window has moved or changed
  // its size since the tick before, for kSettleMs at most, and then grabs what it checks (a window
  // still outside then is a finding).
  auto since = std::make_shared<QElapsedTimer>();
  auto placed = std::make_shared<QList<QRect>>();
  Add(Step{QStringLiteral("capture ") + name, nullptr,
           [this, name, since, placed] {
             if (!since->isValid()) since->start();
             QList<QRect> now;
             for (QWidget* w : ShownWindows()) now << w->frameGeometry() << w->geometry();
             const bool still = now == *placed;
             *placed = now;
             if ((!still || !EveryWindowPlacedAndFits()) && since->elapsed() < kSettleMs) return false;
             CaptureNow(name);
             return true;
           },
           kWaitMs, nullptr});
}

void Walker::Exit(const QString& name, std::function<void()> act) {
  Step s{name, std::move(act), [] { return false; }, kWaitMs, nullptr};
  s.exits = true;
  Add(std::move(s));
}

void Walker::ProgramQuits() {
  if (finished_) return;
  if (index_ < steps_.size() && steps_[index_].exits && started_) {
    index_ = steps_.size();
  } else {
    Fail(QStringLiteral("the program quit before the walk's end"));
  }
  Finish();
}

void Walker::Later(std::function<void()> build) {
  Add(Step{QStringLiteral("build"), nullptr, nullptr, kWaitMs, std::move(build)});
}

void Walker::Start(int overallLimitMs) {
  overallLimitMs_ = overallLimitMs;
  overall_.start();
  tick_.start();
}

void Walker::Tick() {
  if (finished_) return;
  // A tick inside the nested loop of an act's modal dialog tells its findings under the step it
  // runs, not under the act's.
  struct Restore {
    QString& acting;
    QString outer;
    ~Restore() { acting = outer; }
  } restore{acting_, std::exchange(acting_, QString())};
  if (overall_.elapsed() > overallLimitMs_) {
    Fail(QStringLiteral("the walk did not finish within %1 s").arg(overallLimitMs_ / 1000));
    Finish();
    ::_exit(3);
  }
  if (inputs_ > 0) {  // an input of the step is still on its way: its wait starts once delivered
    inputWaited_ = true;
    return;
  }
  if (inputWaited_) {
    inputWaited_ = false;
    stepClock_.restart();
  }
  if (index_ >= steps_.size()) {
    Finish();
    return;
  }
  if (!started_ && steps_[index_].build) {
    std::fprintf(stderr, "walk: %s\n", qPrintable(steps_[index_].name));
    // The steps it adds go into the list, which may move: the step is taken again after.
    const std::function<void()> build = steps_[index_].build;
    insertAt_ = index_ + 1;
    build();
    insertAt_ = 0;
    ++index_;
    return;
  }
  Step& s = steps_[index_];
  if (!started_) {
    started_ = true;
    stepClock_.start();
    std::fprintf(stderr, "walk: %s\n", qPrintable(s.name));
    // Posted: a modal dialog must not stop the walk. The walk has gone on to the next step when
    // the act runs, so what it finds is told under its own step's name.
    if (s.act)
      QTimer::singleShot(0, this, [this, name = s.name, act = s.act] {
        const QString outer = acting_;
        acting_ = name;
        act();
        acting_ = outer;
      });
    if (!s.until) {
      ++index_;
      started_ = false;
    }
    return;
  }
  if (s.until()) {
    ++index_;
    started_ = false;
    return;
  }
  if (stepClock_.elapsed() > s.timeoutMs && s.goesOn) {
    ++index_;
    started_ = false;
    return;
  }
  if (stepClock_.elapsed() > s.timeoutMs) {
    Fail(QStringLiteral("step \"%1\" timed out after %2 ms").arg(s.name).arg(s.timeoutMs));
    CaptureNow(QStringLiteral("timeout"));
    Finish();
    ::_exit(3);
  }
}

void Walker::CaptureNow(const QString& name) {
  ++captures_;
  // The picture and the checks see one state: every pending layout is done (a new value changes a
  // field's size and asks its parents to lay out again), every chart replotted (the checks read the
  // ticks of the last replot) and every window painted; then each is grabbed and checked with no
  // event in between. Checked earlier, a field resized by a new value would be found cut by a
  // parent that the next layout, before any paint, gives room. The program's other events ran in
  // the event loop's turns between the capture step's ticks; none runs here, inside the tick: an
  // event that opens a modal box (an export's end) would run the box's loop inside the tick, where
  // the walk's timer cannot fire again, and the walk would wait for ever for the box it is to close.
  for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QWidget* w : ShownWindows())
    for (QCustomPlot* plot : w->findChildren<QCustomPlot*>())
      if (plot->isVisible()) plot->replot(QCustomPlot::rpImmediateRefresh);
  for (QWidget* w : ShownWindows()) w->repaint();
  for (QWidget* w : ShownWindows()) {
    const QString windowName = WidgetName(w);
    QScreen* screen = w->screen();
    const QRect frame = w->frameGeometry();
    if (screen != nullptr) {
      const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      const QString file = QStringLiteral("%1/%2-%3-%4.png")
                               .arg(outDir_)
                               .arg(captures_, 2, 10, QLatin1Char('0'))
                               .arg(FileSafe(name), FileSafe(windowName));
      // A window of few colours goes into an indexed palette of its own colours (small files);
      // one of more is kept as it is: Qt's fixed palette for more than 256 colours turns a
      // panel's pale green grey, and the picture would not show what the screen did.
      const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
      if (!PictureOf(image).save(file, "PNG", 9)) Fail(QStringLiteral("cannot write %1").arg(file));
    }
    // Every check of the list, on every window of every capture.
    for (const PictureCheck& check : PictureChecks())
      for (const Problem& p : check.run(w)) Record({name, windowName, p.widget, p.what});
    if (qEnvironmentVariableIsSet("WALK_DUMP")) {
      QFile dump(QStringLiteral("%1/%2-%3-%4.tree.txt")
                     .arg(outDir_)
                     .arg(captures_, 2, 10, QLatin1Char('0'))
                     .arg(FileSafe(name), FileSafe(windowName)));
      if (dump.open(QIODevice::WriteOnly)) dump.write(DumpTree(w).toUtf8());
    }
  }
}

void Walker::Record(const Finding& f) {
  // Once per widget and kind of fault: a value field cut at every capture is one fault.
  QString kind = f.what;
  kind.remove(QRegularExpression(QStringLiteral("\"[^\"]*\"|[0-9]+")));
  const QString key = f.window + QLatin1Char('|') + f.widget + QLatin1Char('|') + kind;
  if (!seen_.insert(key).second) return;
  findings_.push_back(f);
  std::fprintf(stderr, "walk: FAIL [%s] %s %s: %s\n", qPrintable(f.step), qPrintable(f.window),
               qPrintable(f.widget), qPrintable(f.what));
}

void Walker::Fail(const QString& what) {
  const QString step = !acting_.isEmpty()       ? acting_
                       : index_ < steps_.size() ? steps_[index_].name
                                                : QStringLiteral("end");
  Record({step, QString(), QString(), what});
}

void Walker::Finish() {
  if (finished_) return;
  finished_ = true;
  tick_.stop();
  QFile file(outDir_ + QStringLiteral("/result.txt"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "walk: cannot write %s\n", qPrintable(file.fileName()));
    return;
  }
  QTextStream out(&file);
  out << "walk " << tag_ << ": " << index_ << " of " << steps_.size() << " steps, " << captures_
      << " captures, " << findings_.size() << " problems\n";
  for (const Finding& f : findings_)
    out << "FAIL [" << f.step << "] " << f.window
        << (f.widget.isEmpty() ? QString() : QStringLiteral(" ") + f.widget) << ": " << f.what << "\n";
  if (index_ >= steps_.size()) out << "WALK COMPLETE\n";
}

}  // namespace walk
