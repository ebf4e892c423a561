// Windows of a designed size on small screens, and Qt's file dialog with whole dates.
#include "platform/qt/screen_fit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/qt/file_dialogs.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kScreenFitQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_screen_fit_test"));

TEST(ScreenFit, TheDesignedSizeWhereTheWorkAreaHasRoomElseSmaller) {
  const struct {
    QSize designed, work, client;
  } rows[] = {
      {{1079, 794}, {1920, 1080}, {1079, 794}},  // room: the designed size
      {{1079, 794}, {1024, 768}, {1014, 728}},   // both sides shrink, the frame allowed for
      {{1128, 556}, {1024, 768}, {1014, 556}},   // only the width
      {{600, 400}, {600, 400}, {590, 360}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::FittedClientSize(row.designed, row.work), row.client)
        << row.designed.width() << "x" << row.designed.height();
}

TEST(ScreenFit, AWindowTooLargeForTheScreenOpensInsideIt) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  window.resize(work.width() + 300, work.height() + 200);
  platform::FitOnScreen(&window);
  EXPECT_LE(window.width(), work.width());
  EXPECT_LE(window.height(), work.height());
  EXPECT_GE(window.x(), work.left());
  EXPECT_GE(window.y(), work.top());
  // Shown, then grown past the bottom right: moved back inside.
  window.show();
  window.move(work.right() - 50, work.bottom() - 50);
  window.resize(200, 150);
  platform::KeepOnScreen(&window);
  EXPECT_LE(window.frameGeometry().right(), work.right());
  EXPECT_LE(window.frameGeometry().bottom(), work.bottom());
}

// A window placed at start (centred, fitted to a small screen) is placed as its client area with
// the frame around it: its title bar inside the work area with the frame assumed before the window
// manager has framed the window, and with the frame it has once framed.
TEST(StartPlacement, TheFrameCentredAndItsTitleBarOnTheScreen) {
  const QMargins frame(1, 22, 1, 1);
  const struct {
    const char* name;
    QSize size;
    QRect area;
    QRect client;
  } rows[] = {
      {"room around it: centred with its frame", {600, 400}, {0, 0, 1024, 768}, {212, 194, 600, 400}},
      {"as tall as the area less the frame: the title bar at the top",
       {600, 745},
       {0, 0, 1024, 768},
       {212, 22, 600, 745}},
      {"taller than the area: the title bar at the top", {600, 900}, {0, 0, 1024, 768}, {212, 22, 600, 900}},
      {"an area away from the origin", {300, 200}, {100, 50, 500, 400}, {200, 160, 300, 200}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::CentredInArea(row.size, row.area, frame), row.client) << row.name;

  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const QMargins assumed = platform::kAssumedFrame;
  auto frameOf = [](const QWidget& w) { return w.geometry().marginsAdded(platform::FrameMarginsOf(&w)); };
  // Fitted to the work area before it is shown: as tall as the screen leaves, its frame inside.
  QWidget fitted;
  fitted.resize(work.width() + 300, work.height() + 200);
  platform::FitOnScreen(&fitted);
  EXPECT_EQ(fitted.size(), platform::FittedClientSize(fitted.size() + QSize(300, 200), work.size()));
  EXPECT_TRUE(work.contains(fitted.geometry().marginsAdded(assumed)))
      << "client at " << fitted.x() << "," << fitted.y();
  // Centred once shown, as its tallest (a panel it shows later): the frame at the tallest inside,
  // the title bar at the top of the work area.
  QWidget shown;
  shown.resize(400, work.height() - 100);
  shown.show();
  const QMargins m = platform::FrameMarginsOf(&shown);
  const QSize tallest(400, work.height() - m.top() - m.bottom());
  platform::CentreOnScreen(&shown, tallest);
  EXPECT_EQ(frameOf(shown).top(), work.top());
  EXPECT_EQ(shown.size(), QSize(400, work.height() - 100));
  EXPECT_TRUE(work.contains(QRect(shown.geometry().topLeft(), tallest).marginsAdded(m)));
  // Grown past the bottom: moved up with its frame, the title bar still on the screen.
  shown.resize(400, work.height() + 50);
  platform::KeepOnScreen(&shown);
  EXPECT_EQ(frameOf(shown).top(), work.top());
  // A dialog centred on it: inside the work area, frame included.
  QWidget dialog;
  dialog.resize(300, 200);
  platform::CentreOnWindow(&dialog, &fitted);
  EXPECT_TRUE(work.contains(frameOf(dialog)));
}

// Records the corners a window is moved to.
class MoveLog : public QObject {
 public:
  MoveLog(QWidget* window, std::vector<QPoint>* corners) : corners_(corners) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Move) corners_->push_back(static_cast<QWidget*>(watched)->geometry().topLeft());
    return QObject::eventFilter(watched, e);
  }

 private:
  std::vector<QPoint>* corners_;
};

// A window placed before the window manager framed it is placed again once framed: where its frame
// fits, exactly where it was placed. A window manager that then puts the frame outside the work
// area (as openbox did under load: the window at the corner it was created at, the title bar above
// the screen, told after the frame) is undone while the placement settles.
TEST(StartPlacement, PlacedAgainOnceFramedAndWhileItSettles) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  bool framed = false;
  const platform::FrameProbe previous = platform::SetFrameProbe([&framed](const QWidget*) { return framed; });
  QWidget window;
  window.resize(300, 200);
  platform::CentreOnScreen(&window);  // before it is shown: watched from its show on
  const QRect placed = window.geometry();
  EXPECT_NE(window.findChild<QTimer*>(), nullptr);
  window.show();
  // The corners the window has been at (what the watch undoes may last a moment only).
  std::vector<QPoint> corners;
  MoveLog log(&window, &corners);
  auto movedTo = [&window, &corners](const QPoint& corner) {
    const size_t before = corners.size();
    window.windowHandle()->setPosition(corner);  // the window manager's own placement
    return testsupport::Eventually([&corners, before] {
      QCoreApplication::processEvents();
      return corners.size() > before;
    });
  };
  ASSERT_TRUE(movedTo(work.topLeft() + QPoint(40, 40)));  // before framing: inside, yet not where placed
  framed = true;
  ASSERT_TRUE(testsupport::Eventually([&window, placed] {
    QCoreApplication::processEvents();
    return window.geometry() == placed;
  }));
  // Framed, then put with its frame above the work area's top edge: placed again.
  const size_t before = corners.size();
  ASSERT_TRUE(movedTo(work.topLeft() + QPoint(10, -15)));
  EXPECT_LT(corners[before].y(), work.top() + 2) << "the frame was not put outside";
  EXPECT_TRUE(testsupport::Eventually([&window, placed] {
    QCoreApplication::processEvents();
    return window.geometry() == placed;
  }));
  // The watch ends once the placement has settled.
  ASSERT_TRUE(testsupport::Eventually([&window] {
    QCoreApplication::processEvents();
    return window.findChild<QTimer*>() == nullptr;
  }));
  EXPECT_EQ(window.geometry(), placed);
  platform::SetFrameProbe(previous);
}

// A dialog the program does not place (Qt centres it on its owner) is watched all the same: a frame
// the window manager puts outside the work area after framing it goes back to where Qt put it.
TEST(StartPlacement, EveryWindowShownIsKeptOnTheScreenWhileItSettles) {
  platform::InstallPlacementGuard();
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  bool framed = false;
  const platform::FrameProbe previous = platform::SetFrameProbe([&framed](const QWidget*) { return framed; });
  QWidget owner;
  owner.resize(500, 400);
  owner.show();
  QDialog dialog(&owner);
  dialog.resize(200, 100);
  dialog.show();
  const QRect shown = dialog.geometry();
  QTimer* watch = dialog.findChild<QTimer*>();
  ASSERT_NE(watch, nullptr);
  // Framed where Qt put it, for a tick of the watch (connected after the watch: runs after it).
  framed = true;
  int ticks = 0;
  QObject::connect(watch, &QTimer::timeout, &dialog, [&ticks] { ++ticks; });
  ASSERT_TRUE(testsupport::Eventually([&ticks] {
    QCoreApplication::processEvents();
    return ticks > 0;
  }));
  std::vector<QPoint> corners;
  MoveLog log(&dialog, &corners);
  dialog.windowHandle()->setPosition(work.topLeft() + QPoint(10, -15));  // the window manager's
  ASSERT_TRUE(testsupport::Eventually([&corners] {
    QCoreApplication::processEvents();
    return !corners.empty();
  }));
  EXPECT_LT(corners.front().y(), work.top() + 2) << "the frame was not put outside";
  EXPECT_TRUE(testsupport::Eventually([&dialog, shown] {
    QCoreApplication::processEvents();
    return dialog.geometry() == shown;
  }));
  platform::SetFrameProbe(previous);
}

// A saved client rectangle placed into the work area it is restored on, with a frame of a 22 px
// title bar and 1 px borders around it.
TEST(RestoredPlacement, InsideTheWorkAreaAndExactWhereItFits) {
  const QMargins frame(1, 22, 1, 1);
  const struct {
    const char* name;
    QRect saved, work;
    QSize minimum;
    QRect placed;
  } rows[] = {
      {"the same screen: exactly back", {100, 80, 800, 500}, {0, 0, 1600, 1000}, {}, {100, 80, 800, 500}},
      {"at the top left, frame on the edge", {1, 22, 600, 400}, {0, 0, 1024, 768}, {}, {1, 22, 600, 400}},
      {"saved on a larger screen: shrunk and moved in",
       {200, 150, 1500, 900},
       {0, 0, 1024, 768},
       {},
       {1, 22, 1022, 745}},
      {"partly off the right and bottom", {700, 500, 600, 400}, {0, 0, 1024, 768}, {}, {423, 367, 600, 400}},
      {"a negative top: the title bar on the screen",
       {100, -80, 600, 300},
       {0, 0, 1024, 768},
       {},
       {100, 22, 600, 300}},
      {"off the left", {-300, 100, 600, 300}, {0, 0, 1024, 768}, {}, {1, 100, 600, 300}},
      {"a panel above the work area", {50, 10, 600, 300}, {0, 30, 1024, 738}, {}, {50, 52, 600, 300}},
      {"a second screen to the right",
       {1700, 100, 800, 600},
       {1600, 0, 1024, 768},
       {},
       {1700, 100, 800, 600}},
      {"a minimum wider than the screen: its left edge on the screen",
       {300, 100, 800, 300},
       {0, 0, 1024, 768},
       {1100, 200},
       {1, 100, 1100, 300}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::PlacedInWorkArea(row.saved, row.work, frame, row.minimum), row.placed) << row.name;
}

TEST(RestoredPlacement, ChildRectanglesFittedToTheirArea) {
  const QSize area(800, 500);
  const struct {
    const char* name;
    QRect saved;
    QRect fitted;
  } rows[] = {
      {"inside: exactly back", {10, 20, 300, 200}, {10, 20, 300, 200}},
      {"under the right edge", {700, 100, 400, 300}, {400, 100, 400, 300}},
      {"below the bottom", {0, 450, 300, 200}, {0, 300, 300, 200}},
      {"larger than the area", {100, 100, 1200, 900}, {0, 0, 800, 500}},
      {"above and left of it", {-50, -20, 300, 200}, {0, 0, 300, 200}},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::FittedChildRect(row.saved, area), row.fitted) << row.name;
}

TEST(RestoredPlacement, WindowsComeBackExactlyOrInsideTheScreen) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  // Saved and restored on the same screen: exactly the saved client area, before and after showing.
  const QRect fits(work.left() + 40, work.top() + 60, work.width() / 2, work.height() / 2);
  platform::RestoreOnScreen(&window, fits);
  EXPECT_EQ(window.geometry(), fits);
  window.show();
  platform::RestoreOnScreen(&window, fits);
  EXPECT_EQ(window.geometry(), fits);
  // Saved on a larger screen, below and right of this one: inside it, the title bar's room kept.
  platform::RestoreOnScreen(
      &window, QRect(work.right() - 100, work.bottom() - 50, work.width() + 400, work.height() + 300));
  const QMargins frame = platform::FrameMarginsOf(&window);
  EXPECT_TRUE(work.contains(window.geometry().marginsAdded(frame)))
      << window.geometry().x() << "," << window.geometry().y();
  // A negative top (a title bar above the screen).
  platform::RestoreOnScreen(&window, QRect(work.left() + 10, work.top() - 80, 200, 150));
  EXPECT_EQ(window.geometry(), QRect(work.left() + 10, work.top() + frame.top(), 200, 150));

  // An MDI window restored into a smaller area than it was saved in.
  QMdiArea mdi;
  mdi.resize(500, 400);
  mdi.show();
  QMdiSubWindow* sub = mdi.addSubWindow(new QWidget);
  sub->show();
  const QSize area = mdi.viewport()->size();
  platform::RestoreInParent(sub, QRect(300, 250, 700, 300));
  EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(sub->geometry()));
  EXPECT_EQ(sub->geometry().width(), area.width());
  platform::RestoreInParent(sub, QRect(20, 30, 200, 150));
  EXPECT_EQ(sub->geometry(), QRect(20, 30, 200, 150));
}

// A layout of MDI windows saved in a larger area comes back as a whole: scaled down together, no
// window over another's title bar (fitted one by one, the window at the far right was pushed over
// its neighbour).
TEST(RestoredPlacement, ALayoutSavedInALargerAreaKeepsEveryTitleInSight) {
  const QSize area(780, 520);
  const int title = 26;
  struct Case {
    const char* what;
    std::vector<QRect> saved;
    std::vector<QSize> minimums;
    std::vector<QRect> fitted;  // empty: only the rules below are checked
  };
  const Case cases[] = {
      {"a layout that fits comes back exactly",
       {{0, 0, 390, 520}, {390, 0, 390, 520}},
       {},
       {{0, 0, 390, 520}, {390, 0, 390, 520}}},
      {"side by side at the right of a large area: scaled, still side by side",
       {{300, 0, 520, 700}, {820, 280, 480, 420}},
       {{200, 150}, {200, 150}},
       {{180, 0, 312, 520}, {492, 208, 288, 312}}},
      {"two rows: each row scaled",
       {{0, 0, 1300, 350}, {0, 350, 1300, 350}},
       {{200, 150}, {200, 150}},
       {{0, 0, 780, 260}, {0, 260, 780, 260}}},
      {"rows saved over each other: the upper one is cut short above the lower one's title",
       {{0, 0, 1300, 400}, {0, 300, 1300, 400}},
       {{200, 150}, {200, 150}},
       {{0, 0, 780, 223}, {0, 223, 780, 297}}},
      {"a minimum wider than the scaled place: that window moves left, beside the other's title",
       {{300, 0, 520, 700}, {820, 280, 480, 420}},
       {{350, 150}, {200, 150}},
       {{142, 0, 350, 520}, {492, 208, 288, 312}}},
      {"a layout that fits with a window below its minimum: it grows, its neighbour gives way",
       {{0, 0, 390, 520}, {390, 0, 390, 520}},
       {{300, 150}, {400, 150}},
       {{0, 0, 380, 520}, {380, 0, 400, 520}}},
      {"scaled side by side, the left one below its minimum: the right one starts beside it",
       {{0, 0, 640, 700}, {640, 0, 640, 700}},
       {{420, 150}, {300, 150}},
       {{0, 0, 420, 520}, {420, 0, 360, 520}}},
      {"side by side, together wider than the area: they share it by their minimums, neither over the other",
       {{0, 0, 390, 520}, {390, 0, 390, 520}},
       {{400, 150}, {420, 150}},
       {{0, 0, 380, 520}, {380, 0, 400, 520}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<QRect> got = platform::FittedChildLayout(c.saved, area, c.minimums, title);
    ASSERT_EQ(got.size(), c.saved.size());
    if (!c.fitted.empty()) {
      EXPECT_EQ(got, c.fitted);
    }
    // Minimums that together are wider than the area cannot all be kept side by side.
    int widths = 0;
    for (const QSize& m : c.minimums) widths += m.width();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(got[i])) << i;
      for (size_t j = i + 1; j < got.size(); ++j) {
        EXPECT_FALSE(got[i].intersects(got[j])) << i << " over " << j;
      }
      if (i < c.minimums.size() && widths <= area.width()) {
        EXPECT_GE(got[i].width(), c.minimums[i].width()) << i;
        EXPECT_GE(got[i].height(), c.minimums[i].height()) << i;
      }
      for (size_t j = 0; j < got.size(); ++j) {
        if (j != i && got[j].top() < got[i].top()) {
          EXPECT_FALSE(got[j].intersects(QRect(got[i].topLeft(), QSize(got[i].width(), title))))
              << j << " covers the title of " << i;
        }
      }
    }
  }
}

// Restored while shown and not yet framed: the window manager frames the window later and may
// report, after the program's request, the size the window was mapped with (then applies the
// request). Once framed, the window keeps the size the program gave it, not that stale report.
TEST(RestoredPlacement, FramedLateTheWindowKeepsTheRestoredSize) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  bool framed = false;
  const platform::FrameProbe previous = platform::SetFrameProbe([&framed](const QWidget*) { return framed; });
  QWidget window;
  window.resize(605, 292);
  window.show();
  const QRect saved(work.left() + 49, work.top() + 245, 674, 379);
  platform::RestoreOnScreen(&window, saved);
  EXPECT_EQ(window.size(), saved.size());
  // The window manager reports the size the window was mapped with (a spontaneous resize), then frames it.
  window.windowHandle()->resize(605, 292);
  ASSERT_TRUE(testsupport::Eventually([&window] {
    QCoreApplication::processEvents();
    return window.size() == QSize(605, 292);
  }));
  framed = true;
  // The watch places the window once and ends.
  ASSERT_TRUE(testsupport::Eventually([&window] {
    QCoreApplication::processEvents();
    return window.findChild<QTimer*>() == nullptr;
  }));
  EXPECT_EQ(window.size(), saved.size());
  platform::SetFrameProbe(previous);
}

TEST(FileDialogFit, DatesSizesAndTypesAsWideAsTheirContents) {
  platform::InstallFileDialogFit();
  QFileDialog dialog(nullptr, QStringLiteral("Файл"), QStringLiteral("/"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  const QHeaderView* header = view->header();
  EXPECT_FALSE(header->stretchLastSection());
  EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
  for (int column = 1; column < header->count(); ++column)
    EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
  const QSize room = platform::FittedClientSize(QSize(900, 520), dialog.screen()->availableGeometry().size());
  EXPECT_GE(dialog.width(), room.width());
  EXPECT_GE(dialog.height(), room.height());
}

}  // namespace
