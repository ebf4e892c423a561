/*
 * Drives the driver installation window offscreen against a fake host, from ticked boxes to rules
 * files, recorded commands and message boxes. A test sets up the FakeHost, builds the window from
 * its environment, ticks families, clicks OK and reads the boxes that BoxRecorder caught. An
 * installation ends on a later turn of the event loop, so those tests pump events before they look
 * at results. Refusals and an empty choice are settled within the click itself and are checked at
 * once.
 */
#include "hemlix/main_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <future>
#include <memory>

#include "platform/qt/task_modal_box.h"
#include "tests/hemlix/hemlix_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("hemlix_test", true));

using hemlix::Family;
using hemlixtest::FakeHost;

// The environment's callbacks point back into the FakeHost, so the host must be declared before
// the Window and outlive it. The installer stands before the form because members are built in
// declaration order and the form's constructor takes the installer.
struct Window {
  explicit Window(FakeHost& host)
      : installer(host.Env()), form(installer, QStringLiteral("/opt/suite/Hemlix")) {
    form.show();
  }
  hemlix::UdevRulesInstaller installer;
  hemlix::TFMainForm form;
};

// Pumps the GUI thread's events until the installation ended and the window closed itself.
bool ClosedAfterInstalling(hemlix::TFMainForm& form) {
  // The test has no running event loop, so each poll delivers the queued events itself; without
  // that the end of the work would not reach the form. Boxes and commands are complete only once
  // this has returned true.
  return testsupport::Eventually([&] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return !form.Installing() && !form.isVisible();
  });
}

TEST(HemlixWindow, TextsAndNothingTickedAtStart) {
  FakeHost host;
  Window w(host);
  EXPECT_EQ(w.form.windowTitle(), "Установка драйверов USB");
  EXPECT_EQ(w.form.BtnOk->text(), "OK");
  EXPECT_EQ(w.form.BtnCancel->text(), "Отказ");
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {w.form.CBDecoderD34, "USB Декодер D34"},
      {w.form.CBDecoderD38, "USB Декодер D38, индикаторы D31(USB), D43(USB)"},
      {w.form.CBDecoderD24, "USB Декодер D24/D14"}};
  for (auto [box, caption] : boxes) {
    EXPECT_EQ(box->text(), QString::fromUtf8(caption));
    EXPECT_FALSE(box->isChecked());
  }
  QStringList labels;
  // The labels are searched by text over all child labels, so the test does not depend on their
  // object names or order.
  for (QLabel* l : w.form.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(
      "Информация: Установка драйверов USB требуется только для декодеров  и индикаторов с USB "
      "интерфейсом"));
  EXPECT_TRUE(labels.contains("Рекомендация: Подключите указанные декодеры"));
}

TEST(HemlixWindow, NoneTickedClosesWithoutAnything) {
  // Each button gets a fresh host and window, as the first click closes the window. No events are
  // pumped: with nothing ticked, OK must close as directly as Cancel does.
  for (QString button : {QStringLiteral("BtnOk"), QStringLiteral("BtnCancel")}) {
    FakeHost host;
    Window w(host);
    platform::BoxRecorder boxes;
    w.form.findChild<QPushButton*>(button)->click();
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(host.commands.empty());
    EXPECT_TRUE(hemlixtest::FileNames(host.dir.path() / "rules.d").empty());
  }
}

TEST(HemlixWindow, AllThreeInOrderEachWithItsBoxThenAgain) {
  FakeHost host;
  host.plugged = {0x0053};  // a D38 is plugged in
  // Both passes share one host, so the rules files of the first pass are still there when the
  // second window installs, which turns all three results into "installed before".
  for (int run = 0; run < 2; ++run) {
    Window w(host);
    // Ticked in the reverse of the expected order: the boxes must follow the fixed order D34, D38,
    // D24, not the order of the clicks.
    w.form.CBDecoderD24->setChecked(true);
    w.form.CBDecoderD38->setChecked(true);
    w.form.CBDecoderD34->setChecked(true);
    platform::BoxRecorder boxes;
    host.commands.clear();
    w.form.BtnOk->click();
    ASSERT_TRUE(ClosedAfterInstalling(w.form));
    ASSERT_EQ(boxes.boxes().size(), 3u);
    const QString expected[2][3] = {
        {"USB Декодер D34 - Драйвер зарегистрирован и готов к установке.\nПри подключении декодера установка "
         "драйвера может быть выполнена в атоматическом режиме",
         "USB Декодер D38, индикаторы D31(USB), D43(USB) - Установка драйвера прошла успешно",
         "USB Декодер D24/D14 - Драйвер зарегистрирован и готов к установке.\nПри подключении декодера "
         "установка "
         "драйвера может быть выполнена в атоматическом режиме"},
        {"USB Декодер D34 - Драйвер был установлен раньше",
         "USB Декодер D38, индикаторы D31(USB), D43(USB) - Драйвер был установлен раньше",
         "USB Декодер D24/D14 - Драйвер был установлен раньше"}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(boxes.boxes()[size_t(i)].text, expected[run][i]);
      EXPECT_EQ(boxes.boxes()[size_t(i)].title, "Установка драйверов USB");
      EXPECT_EQ(boxes.boxes()[size_t(i)].icon, QMessageBox::Information);
    }
    // Three families with a reload and a trigger each make 6 commands. The second pass finds
    // identical files and runs none; the list was cleared before the click, so the count belongs
    // to this pass alone.
    EXPECT_EQ(host.commands.size(), run == 0 ? 6u : 0u);
  }
  EXPECT_EQ(hemlixtest::FileNames(host.dir.path() / "rules.d").size(), 3u);
}

TEST(HemlixWindow, FailureBoxAndTheNextFamilyStillHandled) {
  FakeHost host;
  Window w(host);
  // The D34 file name is taken by a folder: that family fails, D24 is still installed.
  std::filesystem::create_directories(w.installer.RulesFile(Family::D34) / "x");
  w.form.CBDecoderD34->setChecked(true);
  w.form.CBDecoderD24->setChecked(true);
  platform::BoxRecorder boxes;
  w.form.BtnOk->click();
  ASSERT_TRUE(ClosedAfterInstalling(w.form));
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Warning);
  // The code is printed as eight hexadecimal digits: EISDIR is 21, hence 00000015. Only the start
  // is compared, because the path after "File=" lies in a temporary folder.
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith("ErrorCode=00000015\nText=Is a directory\nFile="));
  EXPECT_TRUE(boxes.boxes()[1].text.startsWith("USB Декодер D24/D14 - Драйвер зарегистрирован"));
}

// udevadm runs up to its time-out: the window's thread never waits for it. OK returns at once with
// the controls disabled and the window open (a close is refused); the box comes when the command
// is through, and the window closes itself after it.
TEST(HemlixWindow, TheInstallationRunsOffTheWindowsThread) {
  FakeHost host;
  std::promise<void> release;
  // A shared_future can be copied, which the lambda needs to be stored in a std::function; a plain
  // future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  hemlix::InstallerEnv env = host.Env();
  // The recording runner is copied out before env.run is replaced, so the wrapper can hold a
  // command back and still have it recorded.
  const auto run = env.run;
  env.run = [run, released](const std::vector<std::string>& argv) {
    released.wait_for(
        std::chrono::seconds(3));  // a stalled udevadm; bounded, so an old build fails, not hangs
    return run(argv);
  };
  // Built by hand instead of through Window, which would take a fresh environment from the host
  // and lose the blocking runner.
  hemlix::UdevRulesInstaller installer(env);
  hemlix::TFMainForm form(installer, QStringLiteral("/opt/suite/Hemlix"));
  form.show();
  form.CBDecoderD34->setChecked(true);
  platform::BoxRecorder boxes;
  form.BtnOk->click();
  // If the click ran the commands itself, it would return only after the bounded waits, with the
  // box already recorded, and this check would fail.
  EXPECT_TRUE(boxes.boxes().empty()) << "OK waited for the command";
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.BtnOk->isEnabled());
  EXPECT_FALSE(form.BtnCancel->isEnabled());
  EXPECT_FALSE(form.CBDecoderD34->isEnabled());
  form.close();
  EXPECT_TRUE(form.isVisible()) << "closed while installing";
  // The promise stays fulfilled, so the one call frees both the reload and the trigger that
  // follows it.
  release.set_value();
  ASSERT_TRUE(ClosedAfterInstalling(form));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith("USB Декодер D34 - ")) << boxes.boxes()[0].text.toStdString();
  EXPECT_EQ(host.commands, hemlixtest::kReload);
}

TEST(HemlixWindow, NotRootWritesNothingAndShowsTheCommand) {
  FakeHost host;
  // Env() copies this flag, unlike the plugged set, which is read through the host on each probe.
  // It must therefore be set before the Window is built.
  host.root = false;
  Window w(host);
  w.form.CBDecoderD34->setChecked(true);
  w.form.CBDecoderD24->setChecked(true);
  platform::BoxRecorder boxes;
  w.form.BtnOk->click();
  // One box answers for both ticked families, since the missing rights are found before any family
  // is handled.
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(boxes.boxes()[0].text.endsWith("\nВыполните:\nsudo /opt/suite/Hemlix --install d34,d24"))
      << boxes.boxes()[0].text.toStdString();
  EXPECT_TRUE(hemlixtest::FileNames(host.dir.path() / "rules.d").empty());
  EXPECT_TRUE(host.commands.empty());
}

}  // namespace
