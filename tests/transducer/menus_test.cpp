// The main window's menu bar, settings and channel commands, view commands and window
// arrangement, offscreen on test windows that log the operations the window calls and on a test
// decoder that answers the parameter setters.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "channels/dialogs/additional_params.h"
#include "channels/dialogs/additional_params_d38.h"
#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/user_mode_dialogs.h"
#include "channels/panels/two_row_layout.h"
#include "channels/recording/user_modes.h"
#include "channels/window/base_channel.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"

namespace {

using namespace rectest;
using transducer::TMainForm;

::testing::Environment* const kMenusQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_menus_test", true));

// What the windows and the decoders were asked to do, in order ("<channel>:<operation>").
struct CallLog {
  // Guards calls, because the windows add entries on the GUI thread while the decoder's setters
  // add theirs from the channel's worker.
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
  // Reads and empties the log under one lock, so no entry is lost or seen twice. The next Take
  // returns only what came after this one; tests also call it just to drop the "made" entries of
  // the start.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  // Counts entries equal to the whole string and leaves the log as it is. Window entries start
  // with the channel number ("1:calibration"), decoder entries with "decoder " and no number.
  int Count(const std::string& s) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), s));
  }
};

// Answers the four parameter setters with the given results; a closed gate holds the first
// setter until the test opens it (bounded, so a fault cannot hang the test).
class SetterDecoder : public TDecoder {
 public:
  SetterDecoder(uint32_t nKan, DecoderParams* params, CallLog* log) : TDecoder(nKan, 0, params), log_(log) {}
  // The answer is a field rather than a constant, so a test can have one request refused (5) and
  // the next accepted (0) on the same decoder.
  int32_t SetSpeedMeasurementPeriod(uint32_t ms) override {
    return Answer("period " + std::to_string(ms), periodResult);
  }
  int32_t SetMinimumSpeedToDecoder(uint32_t v) override { return Answer("minimum " + std::to_string(v), 0); }
  int32_t SetVneshnDatchSkor(uint8_t on) override {
    return Answer("external " + std::to_string(on), externalResult);
  }
  // Answers 1 where the minimum setter answers 0. The "filter only" case expects no message box
  // with this answer, so a 1 from this setter must not be reported as a refusal.
  int32_t SetFilterIndexToDecoder(int16_t index) override {
    return Answer("filter " + std::to_string(index), 1);
  }

  // Takes effect at the next setter call; a call that has already passed the wait is not held
  // back.
  void CloseGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
  }
  // The flag changes under the mutex the waiting setter uses, so the wake-up cannot be missed. The
  // gate then stays open and later calls pass without waiting.
  void OpenGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = true;
    gate_.notify_all();
  }
  // Atomic because the test writes these on its own thread while the worker may read them in a
  // setter.
  std::atomic<int32_t> periodResult{0};
  std::atomic<int32_t> externalResult{0};

 private:
  // The common path of the four setters: wait for the gate, log, answer. The entry is written only
  // after the wait, so while the gate is closed a missing entry shows that the request is still
  // held.
  int32_t Answer(const std::string& call, int32_t result) {
    {
      // The lock lives only in this block and is released before the log takes its own mutex, so
      // the two are never held together. With the gate open the predicate is true at once and
      // nothing waits.
      std::unique_lock lock(gateMutex_);
      gate_.wait_for(lock, testsupport::kGenerousWait, [this] { return gateOpen_; });
    }
    log_->Add("decoder " + call);
    return result;
  }
  CallLog* log_;
  std::mutex gateMutex_;
  std::condition_variable gate_;
  // Open from the start, so only a test that calls CloseGate ever has a setter wait.
  bool gateOpen_ = true;
};

// A channel window that shows no dialog and changes no panel: its overrides write one log entry
// each, so a test can compare what the main window called, on which channel and in what order.
class ProbeWindow : public TFBaseChannel, public TNoChannelView {
 public:
  // The index counts from 0 and the channel number from 1, hence index + 1 for the base class. The
  // log is only borrowed and must outlive the window.
  ProbeWindow(QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index, CallLog* log)
      : TFBaseChannel(hostWindow, host, &c, index + 1), log_(log) {
    // The window is its own view, which is why it also derives from TNoChannelView.
    SetView(this);
    // Both flags are set by hand, so the window counts as prepared and identified as soon as it is
    // made.
    State().SetPrepared(1);
    State().SetIdentified(1);
    // Records the panel choices as the configuration held them when the window was made. The test
    // of kept settings uses this to tell a window built with the stored choice from one changed
    // afterwards.
    Log("made big=" + std::to_string(c.BigValuePanels) + " left=" + std::to_string(c.LeftValuePanels));
  }
  void ShowCalibrationDialog() override { Log("calibration"); }
  void ShowCorrectionDialog() override { Log("correction"); }
  void ShowCalibrationFactors() override { Log("factors"); }
  void ShowAboutTransducer() override { Log("about"); }
  void ShowAllowableLevels(bool on) override { Log("levels " + std::to_string(on)); }
  // The main window's auto-scale command arrives through this method, so the entry is named after
  // that command and not after the method.
  void SetReviewMode(bool on) override { Log("autoscale " + std::to_string(on)); }
  // The first argument is left out of the log, so no test here depends on it.
  void SetBigValuePanels(bool, bool big, bool left) override {
    Log("panels big=" + std::to_string(big) + " left=" + std::to_string(left));
  }
  void ArrangeComponents(int32_t flag) override { Log("arrange " + std::to_string(flag)); }
  // Logs the index as it is passed, counted from 0, while the prefix is the channel number:
  // channel 1 gives "1:write 0". The configuration's contents are not logged; tests read them from
  // the configuration table.
  void WriteDecoderParametrs(const ChannelConfig&, int32_t index) override {
    Log("write " + std::to_string(index));
  }
  void CopyMultiplierFactors() override { Log("factors to decoder"); }
  // The size at which the probe's charts would be readable, where a test sets one.
  int ReadableHeight() const override {
    // A default QSize is -1 by -1, so until a test sets a size both methods fall through to the
    // base class. Height and width are tested separately, so one may be set without the other.
    return readable.height() > 0 ? readable.height() : TFBaseChannel::ReadableHeight();
  }
  int ReadableWidth() const override {
    return readable.width() > 0 ? readable.width() : TFBaseChannel::ReadableWidth();
  }
  QSize readable;

 private:
  // NKan is the number given to the base class, counted from 1, so entries of several windows can
  // be told apart in one list.
  void Log(const std::string& s) { log_->Add(std::to_string(NKan) + ":" + s); }
  CallLog* log_;
};

class MenusTest : public RecordingFixture {
 protected:
  // Windows for the channels in `withWindow` (all configured channels when empty); each gets a
  // SetterDecoder in place of the factory's.
  transducer::MainFormOptions Probes(std::vector<int> withWindow = {}) {
    // Starts from the fixture's options and replaces only the window factory.
    transducer::MainFormOptions o = Options();
    // The list is captured by value because the factory runs later, when the form starts, after
    // this function and its argument are gone.
    o.makeWindow = [this, withWindow](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                                      QWidget*) -> TFBaseChannel* {
      // The list holds channel numbers, so the index is raised by one before the search: {1, 3}
      // gives no window to index 1, which is channel 2. Returning null leaves that channel
      // configured but without a window.
      if (!withWindow.empty() &&
          std::find(withWindow.begin(), withWindow.end(), index + 1) == withWindow.end())
        return nullptr;
      auto decoder =
          std::make_unique<SetterDecoder>(uint32_t(index + 1), &DecoderParamsTable()[size_t(index)], &log);
      // The plain pointer is taken before ownership moves to the configuration. It is valid only
      // while the configuration keeps this decoder; a later form in the same test puts its own
      // pointer here.
      decoders[size_t(index)] = decoder.get();
      c.DecoderObject = std::move(decoder);
      return new ProbeWindow(hostWindow, host, c, index, &log);
    };
    return o;
  }
  // n simulated channels of the given type.
  void Channels(int n, int type = 4, const std::string& extraGlobal = {}) {
    // Writes one key per channel, "Kanal1" to "Kanal<n>", each with the same decoder type. By the
    // name tables type 4 is the D34 simulator and type 14 the D38 one. Call it before the form is
    // made, since the form reads this store.
    std::string keys;
    for (int i = 1; i <= n; ++i) keys += Key("Kanal" + std::to_string(i)) + Dw("DecoderType", uint32_t(type));
    Store(n, extraGlobal, keys);
  }
  // Modal dialogs: the user-mode dialog answered with a password for the raised mode (empty:
  // cancelled).
  void AnswerPassword(const std::string& password) {
    // Only installs the answer; the dialog comes when a command opens it. The password is captured
    // by value for that reason, and the answer stays in force until modal is set again.
    modal = [password](QDialog& d) {
      auto* dialog = dynamic_cast<TFUserModeDialog*>(&d);
      // A dialog of another kind is rejected too, so an unexpected one cannot pass for a granted
      // mode.
      if (dialog == nullptr || password.empty()) return int(QDialog::Rejected);
      dialog->ComboBox1->setCurrentIndex(1);
      dialog->EParol->setText(QString::fromStdString(password));
      dialog->BitBtn1Click();
      // The click may leave the password check still running, so events are pumped until it ends.
      // Reading the result earlier could return a value from before the check.
      EventuallyPumped([dialog] { return !dialog->Checking(); });
      return dialog->result();
    };
  }
  // Separators become "-", so their place is compared along with the texts. Hidden actions are
  // listed as well, which is why a test must check visibility on its own.
  static std::vector<std::string> Items(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }

  // A fixture member, so it outlives the forms, which are local to the tests and whose windows and
  // decoders write to it.
  CallLog log;
  // Indexed from 0, so channel 1 is decoders[0]. An entry stays null for a channel whose window
  // was not made.
  std::array<SetterDecoder*, kMaxChannels> decoders{};
};

TEST_F(MenusTest, MenuBarInItsOrder) {
  Channels(1);
  TMainForm form(Probes());
  Start(form);
  std::vector<std::string> titles;
  for (QAction* a : form.menuBar()->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Измерения", "Запись в файл", "Настройки", "Администрирование",
                                              "Вид", "Окно", "Помощь"}));
  EXPECT_EQ(
      Items(form.MIzmereniya),
      (std::vector<std::string>{"Начать измерения", "Закончить измерения", "Тестирование команд декодера",
                                "Установка нуля датчиков", "Очистка показаний датчиков", "-", "Выход"}));
  EXPECT_EQ(Items(form.MZapis),
            (std::vector<std::string>{"Сохранить результаты измерений в файле", "Начать запись в файл",
                                      "Приостановить/Продолжить запись в файл", "Прекратить запись в файл",
                                      "Просмотр файла"}));
  EXPECT_EQ(Items(form.MNastroiki),
            (std::vector<std::string>{"Общие параметры", "Параметры канала", "-", "Администрирование",
                                      "Калибровочные коэффициенты"}));
  EXPECT_EQ(Items(form.MAdministration), (std::vector<std::string>{"Калибровка", "Параметры датчика"}));
  // The submenu has its entries from the start, but it stays hidden until the administrator mode
  // is on.
  EXPECT_FALSE(form.MAdministration->menuAction()->isVisible());
  EXPECT_EQ(Items(form.MVid),
            (std::vector<std::string>{
                "Отображать панель протокола работы", "Отображать панель списка событий",
                "Отображать уровни допустимых значений", "Просмотр графиков во время измерений",
                "Размер панелей показаний датчиков", "Положение панелей показаний датчиков",
                "Режим автомасштабирования на вертикалных осях"}));
  EXPECT_EQ(Items(form.MWindow),
            (std::vector<std::string>{"Каскадом", "Вертикальная мозаика", "Горизонтальная мозаика",
                                      "Минимизировать все", "Упорядочить", "Максимизировать текущее окно",
                                      "Замостить окна датчиков в 2 ряда", "Показать канал..."}));
  // The lists above include hidden actions, so a command that is in a menu but must not be shown
  // needs this separate check.
  EXPECT_FALSE(form.AWindowArrange->isVisible());
  EXPECT_EQ(Items(form.MHelp), (std::vector<std::string>{"О программе", "О датчике", "О декодере",
                                                         "Конфигурация декодера", "Вызов справки"}));
  EXPECT_FALSE(form.AReadConfiguration->isVisible());
  // Checked as designed, on an empty view store.
  EXPECT_TRUE(form.MIPanelProtokol->isChecked());
  EXPECT_TRUE(form.MISGSobitia->isChecked());
  EXPECT_TRUE(form.MIBigPanel->isChecked());
  EXPECT_TRUE(form.MILeftPanel->isChecked());
  EXPECT_TRUE(form.AAutoScale->isChecked());  // EstAutoScale's default
  // An empty string here means that the action must have no shortcut at all, as for
  // AManualOperation.
  const std::map<QAction*, QString> keys{{form.AExit, "Alt+F4"},        {form.ASettings, "F5"},
                                         {form.ASettingsKan, "Alt+F5"}, {form.AKalibrovka, "F6"},
                                         {form.AParamDatch, "F7"},      {form.HelpContents1, "F1"},
                                         {form.AManualOperation, ""},   {form.AUstSob, "F3"}};
  for (const auto& [action, key] : keys)
    EXPECT_EQ(action->shortcut().toString(), key) << action->text().toStdString();
  EXPECT_EQ(form.AExit->toolTip(), QStringLiteral("Выход из программы"));
  EXPECT_EQ(form.AKalibrovka->toolTip(), QStringLiteral("Калибровка датчика"));

  // This command must end in exactly one message; the comparison covers the whole list of boxes,
  // so a second box would fail as well.
  form.AManualOperationExecute();
  EXPECT_EQ(boxes, (std::vector<std::string>{"Эта функция реализована в программе Bramwell"}));
  form.AAboutDatchExecute();
  EXPECT_EQ(log.Count("1:about"), 1);
}

// Operator mode: the administrator password is asked first; a wrong or cancelled entry opens
// nothing and keeps the menu hidden; the right one opens the dialog and shows the menu.
TEST_F(MenusTest, CalibrationAndCorrectionAskForTheAdministratorFirst) {
  Channels(1);
  // Stored before the form starts. It is an ASSERT because without a stored password the
  // wrong-password cases below would prove nothing.
  ASSERT_EQ(SetUserModePassword(UserMode::Administrator, "right", platform::RegistryHive::CurrentUser(), 1),
            platform::RegStatus::Ok);
  TMainForm form(Probes());
  Start(form);
  // One attempt: what is typed, which command is run, and the log entry that would show that its
  // dialog opened.
  struct Case {
    std::string password;
    void (TMainForm::*command)();
    const char* opened;
  };
  for (const Case& c : {Case{"wrong", &TMainForm::AKalibrovkaExecute, "1:calibration"},
                        Case{"", &TMainForm::AKalibrovkaExecute, "1:calibration"},
                        Case{"wrong", &TMainForm::AParamDatchExecute, "1:correction"},
                        Case{"", &TMainForm::AParamDatchExecute, "1:correction"}}) {
    // Boxes and the dialog count are reset for each case, so the checks see this attempt alone.
    // The log is not reset: a refused attempt must add no such entry at any point.
    boxes.clear();
    modalShown = 0;
    AnswerPassword(c.password);
    (form.*c.command)();
    // Exactly one question: a refused entry neither repeats the password dialog nor goes on to
    // another one.
    EXPECT_EQ(modalShown, 1) << c.password;
    EXPECT_EQ(log.Count(c.opened), 0) << c.password;
    EXPECT_FALSE(form.MAdministration->menuAction()->isVisible());
    EXPECT_EQ(Globals().AdministratorMode, 0);
    // Cancelling is silent, while a wrong password gives one message. rfind with position 0 is a
    // "starts with" test, so the rest of the message text is left open.
    if (c.password.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].rfind("Введен неверный пароль!", 0), 0u) << boxes[0];
    }
  }
  // Replaces the refusing answer. The mode granted here then carries over to the correction
  // command below.
  AnswerPassword("right");
  form.AKalibrovkaExecute();
  EXPECT_EQ(log.Count("1:calibration"), 1);
  EXPECT_TRUE(form.MAdministration->menuAction()->isVisible());
  modalShown = 0;
  form.AParamDatchExecute();  // the mode holds: no second question
  EXPECT_EQ(modalShown, 0);
  EXPECT_EQ(log.Count("1:correction"), 1);
  // "Администрирование" back to operator hides the menu again.
  modal = [](QDialog& d) {
    auto* dialog = dynamic_cast<TFUserModeDialog*>(&d);
    // Index 0 is the operator mode, and no password is entered on the way down; AnswerPassword
    // uses index 1 for the raised mode.
    dialog->ComboBox1->setCurrentIndex(0);
    dialog->BitBtn1Click();
    EventuallyPumped([dialog] { return !dialog->Checking(); });
    return dialog->result();
  };
  form.AAdminExecute();
  EXPECT_FALSE(form.MAdministration->menuAction()->isVisible());
  EXPECT_EQ(Globals().AdministratorMode, 0);
}

// With CalibrationComputer set to 1 both commands that otherwise ask, one for the administrator
// and one for the calibrator, go straight to their dialogs, and the administration menu is shown.
TEST_F(MenusTest, ACalibrationComputerOpensTheDialogsWithoutAsking) {
  Channels(1, 4, Dw("CalibrationComputer", 1));
  TMainForm form(Probes());
  Start(form);
  form.AKalibrovkaExecute();
  form.ACalibrationFactorsExecute();
  EXPECT_EQ(modalShown, 0);
  EXPECT_EQ(log.Count("1:calibration"), 1);
  EXPECT_EQ(log.Count("1:factors"), 1);
  EXPECT_TRUE(form.MAdministration->menuAction()->isVisible());
}

// The calibrator has a password and a mode flag of its own, so this test stores one for that mode
// and checks CalibratorMode instead of AdministratorMode.
TEST_F(MenusTest, CalibrationFactorsAskForTheCalibrator) {
  Channels(1);
  ASSERT_EQ(SetUserModePassword(UserMode::Calibrator, "cal", platform::RegistryHive::CurrentUser(), 1),
            platform::RegStatus::Ok);
  TMainForm form(Probes());
  Start(form);
  // The refused attempt comes first, so the count of 1 at the end can only come from the second
  // one.
  AnswerPassword("nope");
  form.ACalibrationFactorsExecute();
  EXPECT_EQ(log.Count("1:factors"), 0);
  AnswerPassword("cal");
  form.ACalibrationFactorsExecute();
  EXPECT_EQ(log.Count("1:factors"), 1);
  EXPECT_EQ(Globals().CalibratorMode, 1);
}

// Only what changed reaches the decoder, on the channel's worker; a refused period shows only
// its message and the configuration keeps the new value.
TEST_F(MenusTest, ChannelParametersHandOnlyChangesToTheDecoder) {
  // The filter uses -1 for "unchanged" because 0 is a valid list index; the period can use 0. The
  // cases share one form, so each starts from the configuration the previous one left, and their
  // order matters.
  struct Case {
    const char* name;
    int filter;            // -1: unchanged
    int period;            // 0: unchanged
    bool external;         // toggle the external speed sensor
    int32_t periodResult;  // what the decoder answers to the period
    std::vector<std::string> decoderCalls;
    std::vector<std::string> boxes;
  };
  // Case by case: filter 2 is sent once; the next case changes nothing and sends nothing, since 2
  // is already stored. Period 250 is refused but kept, and 300 then differs from it and is sent.
  // The sensor goes from off to on, hence "external 1", after the period.
  const std::vector<Case> cases{
      {"filter only", 2, 0, false, 0, {"decoder filter 2"}, {}},
      {"nothing", -1, 0, false, 0, {}, {}},
      {"refused period",
       -1,
       250,
       false,
       5,
       {"decoder period 250"},
       {"Не удалось установить параметр \"Период измерения скорости\""}},
      {"period and sensor", -1, 300, true, 0, {"decoder period 300", "decoder external 1"}, {}},
  };
  Channels(1);
  TMainForm form(Probes());
  Start(form);
  ChannelConfigTable()[0].MinimumSpeed = 100;  // inside the dialog's range, so OK keeps it
  for (const Case& c : cases) {
    boxes.clear();
    // Drops the start's "made" entry on the first round and anything left over on later ones.
    log.Take();
    decoders[0]->periodResult = c.periodResult;
    modal = [&c](QDialog& d) {
      auto* dialog = dynamic_cast<TFAdditionalParameters*>(&d);
      if (dialog == nullptr) return int(QDialog::Rejected);
      if (c.filter >= 0) dialog->CBFilterType->setCurrentIndex(c.filter);
      if (c.period > 0) dialog->ESpeedMeasurementPeriod->SetValue(c.period);
      // Toggles instead of setting a fixed state, so the box is changed whatever the dialog
      // showed.
      if (c.external) dialog->VneshnDatchSkor->setChecked(!dialog->VneshnDatchSkor->isChecked());
      dialog->BBtnOKClick();
      return dialog->result();
    };
    form.ASettingsKanExecute();
    // The requests run on the worker after the command has returned, so the log is complete only
    // when no hand-over is pending. Pump then delivers what is still queued for the GUI thread
    // before the boxes are read.
    ASSERT_TRUE(EventuallyPumped([&] { return form.PendingParameterHandOvers() == 0; })) << c.name;
    Pump();
    std::vector<std::string> decoderCalls;
    std::vector<std::string> windowCalls;
    // Window calls and decoder calls come from different threads, so their mixture has no fixed
    // order. Splitting them lets each list be compared in its own order.
    for (const std::string& s : log.Take())
      (s.rfind("decoder ", 0) == 0 ? decoderCalls : windowCalls).push_back(s);
    EXPECT_EQ(decoderCalls, c.decoderCalls) << c.name;
    // The same three calls are expected in every case, even when nothing was changed: OK always
    // reaches the window, while only differences reach the decoder.
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"1:write 0", "1:factors to decoder", "1:arrange 0"}))
        << c.name;
    EXPECT_EQ(boxes, c.boxes) << c.name;
    // Includes the refused 250: the table must hold the new value although the decoder turned it
    // down.
    if (c.period > 0) {
      EXPECT_EQ(ChannelConfigTable()[0].SpeedMeasurementPeriod, uint32_t(c.period)) << c.name;
    }
  }
  // Cancel: nothing stored, nothing sent.
  modal = nullptr;
  form.ASettingsKanExecute();
  Pump();
  // Not even the "1:write 0" that an OK without changes produces may appear.
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(MenusTest, ChannelParameterRequestsNeverHoldTheGuiThread) {
  Channels(1);
  TMainForm form(Probes());
  Start(form);
  // Closed only after the start, so nothing the start does can be held by it.
  decoders[0]->CloseGate();  // the decoder's next request waits for the test
  modal = [](QDialog& d) {
    auto* dialog = dynamic_cast<TFAdditionalParameters*>(&d);
    dialog->ESpeedMeasurementPeriod->SetValue(500);
    dialog->BBtnOKClick();
    return dialog->result();
  };
  form.ASettingsKanExecute();  // returns while the decoder still holds the request
  // These two checks prove the hand-over. Were the setter run on the GUI thread, the command would
  // come back only after the gate's wait had run out, with the entry already logged and nothing
  // pending.
  EXPECT_EQ(form.PendingParameterHandOvers(), 1);
  EXPECT_EQ(log.Count("decoder period 500"), 0);
  decoders[0]->OpenGate();
  // The count falls back to 0 only by way of the GUI thread's events, so the wait must pump them.
  ASSERT_TRUE(EventuallyPumped([&] { return form.PendingParameterHandOvers() == 0; }));
  EXPECT_EQ(log.Count("decoder period 500"), 1);
}

TEST_F(MenusTest, MultiComponentChannelsGetTheirOwnParameterDialog) {
  Channels(1, 14);
  TMainForm form(Probes());
  Start(form);
  // Starts as false, so the test also fails if no dialog appears at all. The lambda may hold a
  // reference because it is called during ASettingsKanExecute, while the flag is alive.
  bool d38 = false;
  modal = [&d38](QDialog& d) {
    d38 = dynamic_cast<TFAdditionalParametersD38*>(&d) != nullptr;
    return int(QDialog::Rejected);
  };
  form.ASettingsKanExecute();
  EXPECT_TRUE(d38);
}

// Channels configured without a window (an incomplete start-up) are passed over.
TEST_F(MenusTest, LoopsOverTheChannelsSkipThoseWithoutAWindow) {
  Channels(3);
  // The gap is put in the middle on purpose: a loop that stopped at the missing window instead of
  // passing it over would never reach channel 3.
  TMainForm form(Probes({1, 3}));
  Start(form);
  ASSERT_EQ(form.ChannelWindow(2), nullptr);
  log.Take();
  form.MIAllowableLewelsClick();
  EXPECT_EQ(form.Session().AllowableLewelsVisible, 1);
  EXPECT_TRUE(form.MIAllowableLewels->isChecked());
  modal = [](QDialog& d) {
    d.accept();
    return int(QDialog::Accepted);
  };
  // The accepted settings dialog makes the remaining windows arrange themselves again, hence the
  // two "arrange 0" entries after the levels.
  form.ASettingsExecute();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:levels 1", "3:levels 1", "1:arrange 0", "3:arrange 0"}));
  form.MIReviewModeClick();
  EXPECT_EQ(form.Session().ReviewMode, 1);
  EXPECT_TRUE(form.MIReviewMode->isChecked());
}

// "Мелкие" changes every window at once and is the choice of the next start; so is auto-scaling.
TEST_F(MenusTest, SmallPanelsAndAutoScaleChangeEveryWindowAndAreKept) {
  Channels(2);
  {
    // The first form lives in its own block, so it is closed and destroyed before the second one
    // starts, and the second can only know the choices from what was stored.
    TMainForm form(Probes());
    Start(form);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:made big=1 left=1", "2:made big=1 left=1"}));
    form.MISmallPanel->trigger();
    // Each command changes one of the two choices and passes the other on as it stands: "left" is
    // still 1 here and becomes 0 only with MITopPanel.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:panels big=0 left=1", "2:panels big=0 left=1"}));
    form.MITopPanel->trigger();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:panels big=0 left=0", "2:panels big=0 left=0"}));
    // Index 1 is the second channel, which shows that the choice is stored for the other windows
    // as well and not for channel 1 alone.
    EXPECT_EQ(ChannelConfigTable()[1].BigValuePanels, 0);
    EXPECT_EQ(ChannelConfigTable()[1].LeftValuePanels, 0);
    form.AAutoScale->trigger();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:autoscale 0", "2:autoscale 0"}));
    EXPECT_FALSE(form.AAutoScale->isChecked());
    EXPECT_EQ(GlobalSettingsRecord().EstAutoScale, 0);
    form.MIPanelProtokol->trigger();
    EXPECT_FALSE(form.MIPanelProtokol->isChecked());
    EXPECT_FALSE(form.ProtocolPanel->isVisible());
    EXPECT_TRUE(form.close());
  }
  // Drops whatever the first form logged while closing, so the last check sees the second start
  // only.
  log.Take();
  TMainForm form(Probes());
  Start(form);
  EXPECT_TRUE(form.MISmallPanel->isChecked());
  EXPECT_FALSE(form.MIBigPanel->isChecked());
  EXPECT_TRUE(form.MITopPanel->isChecked());
  EXPECT_FALSE(form.AAutoScale->isChecked());
  EXPECT_FALSE(form.MIPanelProtokol->isChecked());
  EXPECT_FALSE(form.ProtocolPanel->isVisible());
  // Only "made" entries with zeros: the windows are built with the stored choice, and no "panels"
  // call corrects them afterwards.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"1:made big=0 left=0", "2:made big=0 left=0"}));
}

// A frame's need: its window's readable size with the frame around it.
QSize ChannelFrameNeedOf(const TMainForm&, const QMdiSubWindow* f) {
  // The frame must hold a channel window, because the cast's result is used without a test for
  // null.
  const auto* w = qobject_cast<const TFBaseChannel*>(f->widget());
  // The difference of the two sizes is the border and the title bar. A frame of 410 x 330 around a
  // window of 400 x 300 adds 10 x 30 to the readable size.
  return QSize(w->ReadableWidth(), w->ReadableHeight()) + (f->size() - w->size());
}

// Lists the frames by channel number and skips channels without one, so position i belongs to
// channel i + 1 only when there is no gap.
std::vector<WindowRect> Frames(const TMainForm& form) {
  std::vector<WindowRect> out;
  for (int n = 1; n <= kMaxChannels; ++n)
    if (QMdiSubWindow* f = form.ChannelFrame(n)) {
      const QRect g = f->geometry();
      out.push_back({g.left(), g.top(), g.width(), g.height()});
    }
  return out;
}

// The geometry the two-row command must give for the present viewport, so it has to be computed
// again after any change of size. A single window fills the whole area; other counts, 0 included,
// go through TwoRowGeometry.
std::vector<WindowRect> Expected(const TMainForm& form, int count) {
  const QSize v = form.MdiViewportSize();
  if (count == 1) return {{0, 0, v.width(), v.height()}};
  TwoRowArea a;
  a.clientWidth = v.width();
  a.clientHeight = v.height();
  return TwoRowGeometry(a, count);
}

TEST_F(MenusTest, TwoRowsForAnyNumberOfWindowsWithPanelsShownAndHidden) {
  Channels(8);
  for (int count : {0, 1, 2, 3, 5, 8}) {
    std::vector<int> channels;
    for (int n = 1; n <= count; ++n) channels.push_back(n);
    // An empty list would mean windows for all channels, so a number that no channel has is used
    // to get none.
    if (count == 0) channels.push_back(99);  // no channel gets a window
    TMainForm form(Probes(channels));
    Start(form);
    form.APlaceInTwoRowExecute();
    const QSize shown = form.MdiViewportSize();
    EXPECT_EQ(Frames(form), Expected(form, count)) << count;
    if (count == 3) {  // one full-width window on top, two halves below
      const std::vector<WindowRect> f = Frames(form);
      // Fixed relations besides the comparison with TwoRowGeometry. In a viewport of 804 x 604 the
      // top window is 800 wide, the lower two are 400 each and side by side without a gap, and the
      // second row starts at 300.
      EXPECT_EQ(f[0].width, shown.width() - 4);
      EXPECT_EQ(f[1].width, (shown.width() - 4) / 2);
      EXPECT_EQ(f[2].left, f[1].width);
      EXPECT_EQ(f[1].top, (shown.height() - 4) / 2);
    }
    // Hiding both panels must enlarge the area in both directions; otherwise the second comparison
    // would only repeat the first.
    form.MIPanelProtokolClick();
    form.MISGSobitiaClick();
    Pump();
    const QSize hidden = form.MdiViewportSize();
    EXPECT_GT(hidden.width(), shown.width()) << count;
    EXPECT_GT(hidden.height(), shown.height()) << count;
    form.APlaceInTwoRowExecute();
    EXPECT_EQ(Frames(form), Expected(form, count)) << count;
  }
}

// "Каскадом" uses the work area: the windows one title bar apart, each as large as the area less
// the title bars after it (never below its need); the current channel's window takes the last
// place, in front, so no window hides another's title.
TEST_F(MenusTest, CascadeUsesTheAreaAndKeepsEveryTitleInSight) {
  Channels(8);
  TMainForm form(Probes());
  Start(form);
  form.ZapuskTimerTimer();
  // The session's channel and the active window are both set to channel 1, so the two agree on
  // which window is to come last.
  form.Session().CurrentChannel = 1;
  form.MdiArea->setActiveSubWindow(form.ChannelFrame(1));
  form.AWindowCascade->trigger();
  Pump();
  const QSize area = form.MdiViewportSize();
  // The content's top edge inside the frame is the height of the title bar with its border, which
  // is also the distance between two cascaded windows.
  const int step = form.ChannelFrame(1)->widget()->y();
  // A step of 0 would put all windows at the origin and make the position checks below
  // meaningless.
  ASSERT_GT(step, 0);
  // Channel order, channel 1 last.
  std::vector<QMdiSubWindow*> order;
  for (int n = 2; n <= 8; ++n) order.push_back(form.ChannelFrame(n));
  order.push_back(form.ChannelFrame(1));
  for (size_t i = 0; i < order.size(); ++i) {
    const QRect g = order[i]->geometry();
    EXPECT_EQ(g.topLeft(), QPoint(int(i) * step, int(i) * step)) << i;
    // The eighth window is shifted by seven steps, so that much is taken off for all of them. With
    // an area 1000 wide and a step of 30 the width is 1000 - 4 - 210 = 786, and the last window
    // ends at 996.
    EXPECT_EQ(g.width(), std::max(area.width() - 4 - 7 * step, ChannelFrameNeedOf(form, order[i]).width()))
        << i;
    EXPECT_EQ(g.height(), std::max(area.height() - 4 - 7 * step, ChannelFrameNeedOf(form, order[i]).height()))
        << i;
  }
  // No window's title bar lies under a window stacked above it.
  const QList<QMdiSubWindow*> stacked = form.MdiArea->subWindowList(QMdiArea::StackingOrder);
  // StackingOrder lists the lowest window first, so a higher position in the list means nearer to
  // the front.
  for (qsizetype below = 0; below < stacked.size(); ++below) {
    // The strip to keep free: the full width of the window, one step high.
    const QRect title(stacked[below]->geometry().topLeft(), QSize(stacked[below]->width(), step));
    for (qsizetype above = below + 1; above < stacked.size(); ++above)
      EXPECT_FALSE(stacked[above]->geometry().intersects(title))
          << stacked[above]->windowTitle().toStdString() << " covers the title of "
          << stacked[below]->windowTitle().toStdString();
  }
  EXPECT_EQ(form.MdiArea->activeSubWindow(), form.ChannelFrame(1));
  EXPECT_EQ(form.Arrangement(), TMainForm::WindowArrangement::Manual);
}

// Windows the user placed: moving the protocol splitter up shrinks the windows that reach below
// it; moving it down lets those that touched it follow, and leaves the others.
TEST_F(MenusTest, PlacedWindowsFollowTheProtocolSplitter) {
  Channels(3);
  TMainForm form(Probes());
  Start(form);
  form.ZapuskTimerTimer();         // the first start-up tick remembers the splitter
  form.AWindowCascade->trigger();  // the placement is the user's from here
  // Needed for what follows: in an arranged state the form would place the windows itself and undo
  // the geometry set by hand.
  ASSERT_EQ(form.Arrangement(), TMainForm::WindowArrangement::Manual);
  // Two-row positions are used as a convenient hand-made placement: channel 1 across the top,
  // channels 2 and 3 touching the bottom. The form still treats it as the user's own.
  const std::vector<WindowRect> placed = Expected(form, 3);
  for (int n = 1; n <= 3; ++n) {
    const WindowRect& r = placed[size_t(n - 1)];
    form.ChannelFrame(n)->setGeometry(r.left, r.top, r.width, r.height);
  }
  const std::vector<WindowRect> before = Frames(form);
  const int h0 = form.MdiViewportSize().height();
  // Leaves enough height for the 80 pixels taken away below.
  ASSERT_GT(h0, 200);

  QList<int> sizes = form.SplitterBottom->sizes();
  // What one part loses the other gains, so the splitter's total stays the same and only the
  // handle moves.
  form.SplitterBottom->setSizes({sizes[0] - 80, sizes[1] + 80});
  Pump();
  const int h1 = form.MdiViewportSize().height();
  ASSERT_LT(h1, h0);
  // QSplitter::setSizes does not emit splitterMoved, so the handler is called directly.
  form.SplitterBottomMoved();
  std::vector<WindowRect> up = Frames(form);
  EXPECT_EQ(up[0], before[0]);  // the top row still ends above the protocol
  // With the viewport going from 504 to 424 the lower windows' bottom edge goes from 500 to 420.
  // The width must stay the same, since only the height of the area changed.
  for (int i : {1, 2}) {
    EXPECT_EQ(up[size_t(i)].top + up[size_t(i)].height, h1 - 4) << i;
    EXPECT_EQ(up[size_t(i)].width, before[size_t(i)].width) << i;
  }

  // Only 50 of the 80 pixels are given back, and the sizes are read again first, because the first
  // move changed them.
  sizes = form.SplitterBottom->sizes();
  form.SplitterBottom->setSizes({sizes[0] + 50, sizes[1] - 50});
  Pump();
  const int h2 = form.MdiViewportSize().height();
  ASSERT_GT(h2, h1);
  form.SplitterBottomMoved();
  const std::vector<WindowRect> down = Frames(form);
  EXPECT_EQ(down[0], before[0]);
  // The lower windows touched the old edge, so they must grow to the new one, keeping the same 4
  // pixels below them.
  for (int i : {1, 2}) EXPECT_EQ(down[size_t(i)].top + down[size_t(i)].height, h2 - 4) << i;
}

// Arranged windows share the work area whatever its size: the start arrangement and a tiling
// command are kept when the protocol splitter or the main window's size changes, until the user
// moves a window by its frame.
TEST_F(MenusTest, ArrangedWindowsFollowTheWorkArea) {
  Channels(3);
  TMainForm form(Probes());
  Start(form);
  form.ZapuskTimerTimer();
  EXPECT_EQ(form.Arrangement(), TMainForm::WindowArrangement::Shared);  // the first start's
  form.APlaceInTwoRowExecute();
  EXPECT_EQ(Frames(form), Expected(form, 3));
  QList<int> sizes = form.SplitterBottom->sizes();
  form.SplitterBottom->setSizes({sizes[0] - 80, sizes[1] + 80});
  Pump();
  // Neither the tiling command nor SplitterBottomMoved is called here, so the new geometry can
  // only come from the form following the change of its area.
  EXPECT_EQ(Frames(form), Expected(form, 3));
  form.resize(form.width() + 120, form.height() + 60);
  Pump();
  EXPECT_EQ(Frames(form), Expected(form, 3));
  EXPECT_EQ(form.Arrangement(), TMainForm::WindowArrangement::TwoRows);

  // A drag of a window's frame makes the placement the user's: nothing moves on a resize.
  QMdiSubWindow* frame = form.ChannelFrame(1);
  // Sent to the frame itself at a point close to its corner, outside the channel window's content,
  // as a drag by the border or title would begin.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), frame->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &press);
  // The move happens between press and release, which is what makes it the user's drag; the
  // release below maps its point again because the frame has moved.
  frame->move(frame->pos() + QPoint(10, 10));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), frame->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &release);
  EXPECT_EQ(form.Arrangement(), TMainForm::WindowArrangement::Manual);
  const std::vector<WindowRect> placed = Frames(form);
  form.resize(form.width() - 100, form.height());
  Pump();
  EXPECT_EQ(Frames(form), placed);
}

// Windows that need more room than a tiling gives them reach past the MDI area; its scroll bars
// bring them into view (a QMdiArea shows none unless asked to).
TEST_F(MenusTest, WindowsReachingPastTheAreaAreScrolledTo) {
  // Qt::Horizontal puts the windows one above the other and Qt::Vertical side by side, so the tall
  // case needs the vertical scroll bar and the wide case the horizontal one.
  struct Case {
    const char* what;
    Qt::Orientation tiling;
    bool tall;  // each window as high as the area (else as wide)
  };
  const Case cases[] = {{"one above the other, each as high as the area", Qt::Horizontal, true},
                        {"side by side, each as wide as the area", Qt::Vertical, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channels(2);
    TMainForm form(Probes());
    Start(form);
    const QSize v = form.MdiViewportSize();
    // The readable size is set after the start, because it depends on the viewport's real size,
    // and before the tiling that must respect it. The cast holds because Probes makes nothing but
    // ProbeWindow.
    for (int n = 1; n <= 2; ++n)
      static_cast<ProbeWindow*>(form.ChannelWindow(n))->readable =
          QSize(c.tall ? 100 : v.width(), c.tall ? v.height() : 100);
    form.TileWindows(c.tiling);
    Pump();
    const QRect second = form.ChannelFrame(2)->geometry();
    // Makes sure the case is a real one before the scroll bar is checked. QRect::bottom is top +
    // height - 1, so reaching the viewport's height means at least one pixel lies outside.
    ASSERT_TRUE(c.tall ? second.bottom() >= v.height() : second.right() >= v.width());
    EXPECT_TRUE(c.tall ? form.MdiArea->verticalScrollBar()->isVisible()
                       : form.MdiArea->horizontalScrollBar()->isVisible());
  }
}

TEST_F(MenusTest, MaximiseAndTileTheWindows) {
  Channels(2);
  TMainForm form(Probes());
  Start(form);
  form.AWindowMaximizedExecute();
  EXPECT_TRUE(form.ChannelFrame(form.Session().CurrentChannel)->isMaximized());
  const QSize v = form.MdiViewportSize();
  // Follows the maximising directly, so the tiling must also bring the maximised window back to a
  // normal size. Halves are whole numbers: a height of 501 gives two windows of 250. Unlike the
  // two-row layout no 4 pixels are kept back.
  form.TileWindows(Qt::Horizontal);
  EXPECT_EQ(Frames(form), (std::vector<WindowRect>{{0, 0, v.width(), v.height() / 2},
                                                   {0, v.height() / 2, v.width(), v.height() / 2}}));
  form.TileWindows(Qt::Vertical);
  EXPECT_EQ(Frames(form), (std::vector<WindowRect>{{0, 0, v.width() / 2, v.height()},
                                                   {v.width() / 2, 0, v.width() / 2, v.height()}}));
}

}  // namespace
