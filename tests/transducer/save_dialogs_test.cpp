// The recording dialogs offscreen: the experiment-name prompt and the save-measurement dialog with
// a host that records what it is asked; the name and time rules behind them.
#include "transducer/save_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>

#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"
#include "transducer/recording_rules.h"

namespace {

using namespace transducer;

::testing::Environment* const kSaveDialogsQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_save_dialogs_test", true));

// Both calls only note what was asked and return at once, so a save stays in progress until the
// test itself calls StepProgress. The times start at -1, which tells a begin of 0 from a save that
// was never asked for.
struct RecordingHost : ISaveMeasurementHost {
  void SaveMeasurementToFile(const std::string& n, double b, double e) override {
    ++saves;
    name = n;
    begin = b;
    end = e;
  }
  void InterruptSave() override { ++interrupts; }
  int saves = 0, interrupts = 0;
  std::string name;
  double begin = -1, end = -1;
};

// The user's decimal separator for one test.
class SeparatorScope {
 public:
  // The initialiser reads the old separator before the body replaces it. The settings are shared
  // by the whole process, and the save dialog formats its proposed end while it is constructed, so
  // a scope has to be declared before the dialog it is meant for.
  explicit SeparatorScope(char c) : saved_(UserFormatSettings().decimalSeparator) {
    UserFormatSettings().decimalSeparator = c;
  }
  // Runs also when a failed ASSERT leaves the test early, so the next test does not inherit the
  // separator.
  ~SeparatorScope() { UserFormatSettings().decimalSeparator = saved_; }

 private:
  char saved_;
};

TEST(SaveDialogsTest, ProposedEndIsShownWithTwoDecimalsAndTheUsersSeparator) {
  for (const auto& [sep, text] : {std::pair{'.', "12.35"}, std::pair{',', "12,35"}}) {
    SeparatorScope scope(sep);
    TFSaveMeasurementDialog d(nullptr, 1000, 12.345);
    EXPECT_EQ(d.EEndTime->text().toStdString(), text);
    EXPECT_EQ(d.EBeginTime->text(), QStringLiteral("0"));
    EXPECT_TRUE(d.EExperimentName->text().isEmpty());
    // The dialog is never shown here, so isVisible would be false for every child; isVisibleTo
    // tells whether the panel would appear along with the dialog.
    EXPECT_FALSE(d.PanelWait->isVisibleTo(&d));
    EXPECT_EQ(d.ProgressBar1->maximum(), 1000);
    EXPECT_EQ(d.ProgressBar1->value(), 0);
  }
  // Rounded to the nearest hundredth, not cut: 2.004 gives 2.00 and -1.256 gives -1.26.
  EXPECT_EQ(ProposedEndText(0), "0.00");
  EXPECT_EQ(ProposedEndText(2.004), "2.00");
  EXPECT_EQ(ProposedEndText(-1.256), "-1.26");
}

TEST(SaveDialogsTest, TimesThatDoNotConvertOrBeginAfterEndAreRefusedAndTheDialogStaysEditable) {
  struct Case {
    const char* begin;
    const char* end;
    const char* message;
  };
  // Each row fails for its own reason: letters, an empty text (not taken as 0), a number followed
  // by a unit, and two good numbers in the wrong order, 6 after 5.
  const Case cases[] = {
      {"abc", "5", "Неверно задано время начала фрагмента"},
      {"", "5", "Неверно задано время начала фрагмента"},
      {"1", "5 s", "Неверно задано время конца фрагмента"},
      {"6", "5", "Время начала фрагмента больше времени его конца"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + " / " + c.end);
    RecordingHost host;
    testsupport::RecordedBoxes boxes;
    TFSaveMeasurementDialog d(&host, 10, 5);
    d.EBeginTime->setText(QString::fromUtf8(c.begin));
    d.EEndTime->setText(QString::fromUtf8(c.end));
    d.OKBtnClick();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), c.message);
    EXPECT_EQ(boxes.shown[0].title, d.windowTitle());
    // A refusal must not reach the host or enter the saving state, otherwise the user could not
    // correct the text and press OK again.
    EXPECT_EQ(host.saves, 0);
    EXPECT_FALSE(d.Saving());
    EXPECT_TRUE(d.OKBtn->isEnabled());
    EXPECT_TRUE(d.EBeginTime->isEnabled());
    EXPECT_FALSE(d.PanelWait->isVisibleTo(&d));
  }
}

TEST(SaveDialogsTest, OkSavesWithEitherPointAndShowsTheOutcome) {
  SeparatorScope scope(',');
  RecordingHost host;
  TFSaveMeasurementDialog d(&host, 250, 3);
  d.EExperimentName->setText(QStringLiteral("Проба"));
  // The separator in force is the comma, yet the begin is typed with a point and the end with a
  // comma; both must convert, to 0.5 and 2.25.
  d.EBeginTime->setText(QStringLiteral("0.5"));
  d.EEndTime->setText(QStringLiteral("2,25"));
  d.OKBtnClick();
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(host.name, "Проба");
  EXPECT_DOUBLE_EQ(host.begin, 0.5);
  EXPECT_DOUBLE_EQ(host.end, 2.25);
  EXPECT_TRUE(d.PanelWait->isVisibleTo(&d));
  for (QWidget* w : std::initializer_list<QWidget*>{d.OKBtn, d.CancelBtn, d.EExperimentName, d.EBeginTime,
                                                    d.EEndTime, d.BExit})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(d.BInterrupt->isEnabled());
  EXPECT_EQ(d.STWait->text(), QStringLiteral("ЖДИТЕ ЗАВЕРШЕНИЯ ОПЕРАЦИИ..."));
  d.OKBtnClick();
  EXPECT_EQ(host.saves, 1) << "a second OK while saving does nothing";
  // A result of 0 is also what a dialog holds before it is closed, so the check of Saving below is
  // the one that shows the save was not abandoned.
  d.reject();
  EXPECT_EQ(d.result(), 0);
  EXPECT_TRUE(d.Saving()) << "Escape does not leave a save in progress";
  // Three steps already bring the bar to 249, so a step is not one point; without the final true
  // it stops one below the maximum of 250.
  for (int i = 0; i < 3; ++i) d.StepProgress(false);
  EXPECT_EQ(d.ProgressBar1->value(), 249) << "short of its end (the points) while the save goes on";
  d.StepProgress(true);
  EXPECT_EQ(d.ProgressBar1->value(), 250) << "full once saved";
  EXPECT_EQ(d.STWait->text(), QStringLiteral("Сохранение результатов измерений успешно завершено"));
  EXPECT_EQ(d.STWait->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_FALSE(d.BInterrupt->isEnabled());
  EXPECT_TRUE(d.BExit->isEnabled());
  // click does nothing on a disabled button, so Accepted also depends on the exit having been
  // enabled by the end of the save.
  d.BExit->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(SaveDialogsTest, InterruptMarksAtOnceAndItsTextStaysAfterTheEnd) {
  RecordingHost host;
  TFSaveMeasurementDialog d(&host, 100, 3);
  // The untouched texts, 0 and the proposed end of 3, pass the time checks, so this starts a save.
  d.OKBtnClick();
  d.BInterrupt->click();
  EXPECT_EQ(host.interrupts, 1);
  // The host has only counted the call, so the text, colours and buttons change within the click
  // itself, without waiting for the save to end.
  EXPECT_EQ(d.STWait->text(), QStringLiteral("Сохранение результатов измерений было прервано"));
  EXPECT_EQ(d.STWait->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(d.STWait->palette().color(QPalette::Window), QColor(Qt::red));
  EXPECT_FALSE(d.BInterrupt->isEnabled());
  EXPECT_TRUE(d.BExit->isEnabled());
  // The end of the save still arrives after an interrupt, and must not replace the text with the
  // one for success.
  d.StepProgress(true);
  EXPECT_EQ(d.STWait->text(), QStringLiteral("Сохранение результатов измерений было прервано"));
}

TEST(SaveDialogsTest, NamePromptOkTakesTheNameAndCancelKeepsTheCallers) {
  {
    std::string name = "прежнее";
    // The prompt is given the address of name and writes through it on OK, so the string is
    // declared first and outlives the dialog.
    TFZaprosImExp d(nullptr, &name);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Начать запись в файл"));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    d.EdNameZapros->setText(QStringLiteral("новое"));
    d.BtnCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(name, "прежнее");
  }
  {
    std::string name = "прежнее";
    TFZaprosImExp d(nullptr, &name);
    d.EdNameZapros->setText(QStringLiteral("Опыт 文"));
    d.BtnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(name, "Опыт ?") << "what Windows-1251 cannot hold becomes ?";
  }
  {
    std::string name = "x";
    TFZaprosImExp d(nullptr, &name);
    // The edit does not start with the caller's "x": OK without typing overwrites it with an empty
    // name.
    d.BtnOk->click();
    EXPECT_EQ(name, "") << "an empty name is accepted";
  }
}

// The name prompt shows its whole title ("Начать запись в файл", cut in the middle once) and
// stands centred on its owner at that width.
TEST(SaveDialogsTest, NamePromptIsWideEnoughForItsTitleAndCentred) {
  QWidget owner;
  owner.setGeometry(100, 100, 1000, 700);
  std::string name;
  TFZaprosImExp d(&owner, &name);
  d.show();
  EXPECT_GE(d.width(), platform::TitleWidth(d.windowTitle()));
  // Only the horizontal centre is compared, with 4 pixels of tolerance. Widening the prompt for
  // its title must not leave it off centre.
  EXPECT_LE(std::abs(d.geometry().center().x() - owner.geometry().center().x()), 4);
  d.reject();
}

// "Saved: " and the name fit the catalog's 99 bytes; the prefix stays whole.
TEST(SaveDialogsTest, NamesAreCutToTheCatalogField) {
  const std::string longName(150, 'a');
  // Each letter takes two bytes in UTF-8 but one in Windows-1251, so 120 of them exceed the field
  // in either encoding and show which one the limit counts.
  const std::string cyr = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "я";
    return s;
  }();
  struct Case {
    std::string in;
    std::string recording;
    std::string saved;
  };
  // The limit counts Windows-1251 bytes: 99 for a recording, and 92 after the 7 of "Saved: ". For
  // the Cyrillic name 99 letters are therefore 198 bytes of UTF-8. The four-byte character becomes
  // a single "?", not four. Its literal is split so that the b is not read as a further hex digit
  // of \x80.
  const Case cases[] = {
      {"Опыт", "Опыт", "Saved: Опыт"},
      {longName, std::string(99, 'a'), "Saved: " + std::string(92, 'a')},
      {cyr, cyr.substr(0, 2 * 99), "Saved: " + cyr.substr(0, 2 * 92)},
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b", "Saved: a?b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExperimentNameFor(c.in), c.recording);
    EXPECT_EQ(SavedExperimentName(c.in), c.saved);
    // Measured after conversion, since the UTF-8 text may be longer: the cut Cyrillic name with
    // its prefix has 7 + 184 = 191 bytes there, but 99 here.
    EXPECT_LE(platform::Utf8ToCp1251(SavedExperimentName(c.in)).size(), kExperimentNameBytes);
  }
}

}  // namespace
