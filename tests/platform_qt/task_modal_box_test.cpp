// The task-modal box goes through RunModal like every other modal dialog, so a program's modal
// handler sees it (and a test answers it) instead of a nested event loop of its own.
#include "platform/qt/task_modal_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

#include "platform/qt/message_box.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kModalBoxQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_task_modal_box_test"));

TEST(TaskModalBoxTest, TheBoxIsRunThroughTheModalHandler) {
  struct Seen {
    QString title, text;
    bool onTop = false;
    bool appModal = false;
  };
  std::vector<Seen> seen;
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    EXPECT_NE(box, nullptr);
    if (box != nullptr)
      seen.push_back({box->windowTitle(), box->text(), bool(box->windowFlags() & Qt::WindowStaysOnTopHint),
                      box->windowModality() == Qt::ApplicationModal});
    return int(QMessageBox::Ok);
  });
  // Guard: a box run by a loop of its own is closed, so the test fails instead of hanging.
  QTimer guard;
  guard.setInterval(2000);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  guard.start();
  platform::ShowTaskModalBox(QMessageBox::Warning, QStringLiteral("Заголовок"), QStringLiteral("Текст"));
  guard.stop();
  platform::SetModalDialogHandler(previous);
  ASSERT_EQ(seen.size(), 1u) << "the box was not run through RunModal";
  EXPECT_EQ(seen[0].title, QStringLiteral("Заголовок"));
  EXPECT_EQ(seen[0].text, QStringLiteral("Текст"));
  EXPECT_TRUE(seen[0].onTop);
  EXPECT_TRUE(seen[0].appModal);
}

}  // namespace
