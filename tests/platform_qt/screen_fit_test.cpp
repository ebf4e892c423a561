// Windows of a designed size on small screens, and Qt's file dialog with whole dates.
#include "platform/qt/screen_fit.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

#include "platform/qt/file_dialogs.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kQt =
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
