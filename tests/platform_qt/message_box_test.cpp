// Boxes and modal dialogs show their whole title: ShowMessage runs its box through RunModal, and
// RunModal makes every dialog (a message box, a dialog of a few controls, a fixed-size one) at
// least as wide as its title needs, within the screen.
#include "platform/qt/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <vector>

#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kMessageBoxQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_message_box_test", true));

// The widths of the dialogs RunModal runs, each measured shown, as exec would show it.
class ShownWidths {
 public:
  ShownWidths() {
    previous_ = platform::SetModalDialogHandler([this](QDialog& d) {
      d.show();
      QCoreApplication::processEvents();
      widths.push_back(d.width());
      d.hide();
      return int(QMessageBox::Ok);
    });
    // Guard: a box run by a loop of its own is closed, so the test fails instead of hanging.
    guard_.setInterval(2000);
    QObject::connect(&guard_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard_.start();
  }
  ~ShownWidths() { platform::SetModalDialogHandler(previous_); }
  std::vector<int> widths;

 private:
  platform::ModalDialogHandler previous_;
  QTimer guard_;
};

TEST(WholeTitles, BoxesAndDialogsAreAsWideAsTheirTitles) {
  const QString title = QStringLiteral("Экспорт данных в текстовый или аудио файл");
  const int wanted = platform::TitleWidth(title);
  ShownWidths shown;

  // A box whose text is shorter than its title.
  platform::ShowMessage(nullptr, QMessageBox::Information, title, QStringLiteral("Готово"));
  // A dialog of one short label, and a fixed-size one narrower than its title.
  QDialog plain;
  plain.setWindowTitle(title);
  (new QVBoxLayout(&plain))->addWidget(new QLabel(QStringLiteral("Да"), &plain));
  platform::RunModal(plain);
  QDialog fixed;
  fixed.setWindowTitle(title);
  fixed.setFixedSize(200, 100);
  platform::RunModal(fixed);

  ASSERT_EQ(shown.widths.size(), 3u) << "the box was not run through RunModal";
  for (int width : shown.widths) EXPECT_GE(width, wanted);
  EXPECT_EQ(fixed.maximumWidth(), fixed.minimumWidth()) << "a fixed width stays fixed";
}

TEST(WholeTitles, ATitleWiderThanTheScreenTakesTheScreen) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QDialog dialog;
  dialog.setWindowTitle(QString(400, QLatin1Char('W')));
  platform::FitToTitle(dialog);
  EXPECT_LE(dialog.minimumWidth(), screen->availableGeometry().width());
  EXPECT_GT(dialog.minimumWidth(), screen->availableGeometry().width() / 2);
  // A window as wide as its title already, and one without a title, are left as they are.
  QDialog wide;
  wide.setWindowTitle(QStringLiteral("Да"));
  wide.setMinimumWidth(600);
  platform::FitToTitle(wide);
  EXPECT_EQ(wide.minimumWidth(), 600);
  QDialog untitled;
  platform::FitToTitle(untitled);
  EXPECT_EQ(untitled.minimumWidth(), 0);
}

}  // namespace
