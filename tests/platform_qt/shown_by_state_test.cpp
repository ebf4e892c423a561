// Widgets that tell a state by being there, in a menu bar's corner and in a status bar: whatever
// their containers do (a maximised MDI window's buttons taking the corner and handing it back, a
// message over the status bar and its end), each is shown exactly while its state says so.
#include "platform/qt/shown_by_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>

#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kShownByStateQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_shown_by_state_test"));

TEST(ShownByState, ACornerWidgetStaysAsItsStateSaysThroughAMaximisedWindow) {
  QMainWindow main;
  main.menuBar()->addMenu(QStringLiteral("Окно"));
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  QMdiSubWindow* sub = area->addSubWindow(new QLabel(QStringLiteral("Канал 1")));
  auto* panel = new QLabel(QStringLiteral("Идет запись в файл"), &main);
  main.menuBar()->setCornerWidget(panel, Qt::TopRightCorner);
  main.resize(800, 600);
  main.show();
  for (const bool recording : {false, true, false}) {
    platform::ShowByState(panel, recording);
    EXPECT_EQ(panel->property(platform::kShownByStateProperty).toBool(), recording);
    for (int round = 0; round < 2; ++round) {
      sub->showMaximized();
      QCoreApplication::processEvents();
      sub->showNormal();
      QCoreApplication::processEvents();
      EXPECT_EQ(panel->isVisible(), recording) << "recording " << recording << ", round " << round;
    }
    panel->show();  // whoever shows it against its state
    EXPECT_EQ(panel->isVisible(), recording) << "recording " << recording << ", a show";
  }
}

TEST(ShownByState, AStatusFieldStaysAsItsStateSaysThroughAMessage) {
  QMainWindow main;
  auto* field = new QLabel(QStringLiteral("Остановка записи…"));
  main.statusBar()->addWidget(field);
  main.show();
  for (const bool stopping : {true, false}) {
    platform::ShowByState(field, stopping);
    main.statusBar()->showMessage(QStringLiteral("Сообщение"));
    QCoreApplication::processEvents();
    main.statusBar()->clearMessage();
    QCoreApplication::processEvents();
    EXPECT_EQ(field->isVisible(), stopping) << "stopping " << stopping;
  }
}

}  // namespace
