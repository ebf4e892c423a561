// The multi-channel zero setting offscreen, on channel windows over scripted fake decoders whose
// samples the test hands to the listeners, with a temporary registry: setting and clearing the
// zero, the marks, the six-component rows, the close modes, the building rules and the listeners.
#include "transducer/zero_setting.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/device/listener_son.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"
#include "transducer/main_form.h"

namespace {

using namespace transducer;

::testing::Environment* const kZeroSettingQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_zero_setting_test"));

// Records the corrections sent to it (on the window's request worker).
class ScriptedDecoder : public TDecoder {
 public:
  ScriptedDecoder(uint32_t nKan, DecoderParams* params) : TDecoder(nKan, 0, params) {}
  // Called on the worker while the test thread polls Sent(), so both take the same lock. Returning
  // 0 reports success for each send.
  int32_t SetPopravka(std::span<const float, 6> corrections) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(corrections.begin(), corrections.end());
    return 0;
  }
  // Returns a copy taken under the lock, so a caller can index the result while the worker goes on
  // appending.
  std::vector<std::vector<float>> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // One sample to every listener, as a reading thread would.
  void Sample(std::initializer_list<float> values) {
    // The record starts zeroed, so components a test does not give read as 0. The list must not be
    // longer than Values, as nothing checks the index.
    DecoderDataRecord r{};
    size_t i = 0;
    for (float v : values) r.Values[i++] = v;
    // The tests refresh the dialog right after this call, so they rely on the listeners having
    // taken the sample by the time it returns.
    NotifyDataListeners(&r);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<float>> sent_;
};

// A channel window with no host that acts as its own view, so that showing the corrections can be
// counted and no real form is needed.
class ZeroWindow : public TFBaseChannel, public TNoChannelView {
 public:
  ZeroWindow(ChannelConfig* config, int32_t channel) : TFBaseChannel(nullptr, nullptr, config, channel) {
    SetView(this);
  }
  // Answers from the window's own state, so a correction the dialog has just set is what the next
  // caller reads. All six components are filled, whatever the decoder type.
  int32_t GetCorrections(std::string& idText, std::span<float, 6> values) override {
    idText = State().IdentifierText();
    for (size_t i = 0; i < kComponents; ++i) values[i] = State().Corrections()[i];
    return 0;
  }
  void ShowCorrections() override { ++shown; }
  int shown = 0;
};

// Builds channel windows by hand over scripted decoders. Each config owns its decoder, each window
// points at its config, and the dialog finds windows through a callback into the fixture, so a
// dialog must go before the windows and the windows before the configs.
class ZeroSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    // A global that outlives a single test, so each test starts it from the same value.
    GlobalSettingsRecord().TochnostRas = 0;
  }
  void TearDown() override {
    // The windows go while the hive still points at the temporary file; the path is reset only
    // after them.
    windows_.clear();
    platform::RegistryHive::SetCurrentUserPath({});
  }

  // A window on channel n with a decoder of that type, connected or not.
  ZeroWindow& Add(int32_t n, uint8_t type, bool connected) {
    // Channels count from 1 and the arrays from 0: channel 3 uses index 2.
    ChannelConfig& c = configs_[size_t(n - 1)];
    c.DecoderType = type;
    // The table is shared by the whole process, not owned by the fixture, so both flags are
    // written on each Add, or a channel would inherit the connection state of an earlier test.
    DecoderParams& p = DecoderParamsTable()[size_t(n - 1)];
    p.DecoderOff = connected ? 0 : 1;
    p.DatchikOff = connected ? 0 : 1;
    auto d = std::make_unique<ScriptedDecoder>(uint32_t(n), &p);
    // Keeps a plain pointer for the test before ownership moves to the config. It is valid until
    // the next Add on the same channel.
    decoders_[size_t(n - 1)] = d.get();
    // On a repeated Add this destroys the channel's former decoder, which is why the tests that
    // loop clear windows_ first: no old window is then left over a decoder that has gone.
    c.DecoderObject = std::move(d);
    windows_[n] = std::make_unique<ZeroWindow>(&c, n);
    ZeroWindow& w = *windows_[n];
    // A different byte per channel, 0x11 for channel 1 and 0x13 for channel 3, keeps the stored
    // corrections of two channels apart.
    w.State().SetServiceInfoByte(0, uint8_t(0x10 + n));  // the registry names of the corrections
    w.State().SetIdentifierText("ab" + std::to_string(n));
    w.State().SetDisplayDecimals(
        TChannelState::Decimals{-2, -2, -2, -2, -2, -2});  // hundredths: the means are rounded to them
    return w;
  }
  // Needs an earlier Add(n); the entry is null until then.
  ScriptedDecoder& Decoder(int32_t n) { return *decoders_[size_t(n - 1)]; }
  std::unique_ptr<TFNastrNull> Open() {
    return std::make_unique<TFNastrNull>(
        nullptr,
        [this](int32_t n) -> TFBaseChannel* {
          // Uses find, not operator[], which would insert an empty entry. A channel that was never
          // added gives null, and the dialog then has no row for it.
          auto it = windows_.find(n);
          return it == windows_.end() ? nullptr : it->second.get();
        },
        kMaxChannels);
  }
  static QColor Background(QLabel* l) { return l->palette().color(QPalette::Window); }

  testsupport::TempEnvironment env;
  testsupport::RecordedBoxes boxes;
  // Declared before windows_ and so destroyed after it, since the windows hold pointers into this
  // array.
  std::array<ChannelConfig, kMaxChannels> configs_;
  std::array<ScriptedDecoder*, kMaxChannels> decoders_{};
  std::map<int32_t, std::unique_ptr<ZeroWindow>> windows_;
};

TEST_F(ZeroSettingTest, SetZeroSubtractsTheMeanAndMarksLargeCorrections) {
  struct Case {
    float correction, sample, expected;
    bool red;
  };
  // The new correction is the old one less the mean: 2 - 12.5 = -10.5. The last two cases bracket
  // the point where the label turns red for this type, white at 1200 and red at 1300.
  for (const Case& k : {Case{2.0f, 12.5f, -10.5f, false}, Case{0.0f, 1300.0f, -1300.0f, true},
                        Case{0.0f, 1200.0f, -1200.0f, false}}) {
    SCOPED_TRACE(k.sample);
    windows_.clear();
    // The only connected channel is selected by the dialog itself, so no box has to be checked
    // before the zero is set.
    ZeroWindow& w = Add(1, kTypeD34Usb, true);
    w.State().SetCorrection(0, k.correction);
    auto dialog = Open();
    ASSERT_EQ(dialog->Mode(), TFNastrNull::kRestore);
    EXPECT_TRUE(dialog->ReflectionTimer->isActive());
    // Two samples one below and one above the target, 11.5 and 13.5 for a mean of 12.5, tell a
    // true mean from the first or last sample.
    Decoder(1).Sample({k.sample - 1});
    Decoder(1).Sample({k.sample + 1});
    // Called directly rather than through the timer, so the averages are worked out exactly when
    // both samples are in.
    dialog->ReflectionTimerTimer();
    EXPECT_FLOAT_EQ(dialog->Averages(1)[0], k.sample);
    dialog->BBNullClick();
    EXPECT_FLOAT_EQ(w.State().Corrections()[0], k.expected);
    // The flag is 1 in all three cases, also where the label stays white: setting a zero raises it
    // whatever the size, and only the colour depends on the size.
    EXPECT_EQ(w.State().LargeCorrection()[0], 1);
    auto* row = static_cast<TRZeroSingle*>(dialog->Row(1));
    EXPECT_EQ(Background(row->STPopravka), k.red ? QColor(Qt::red) : QColor(Qt::white));
    // The correction goes out on the window's worker, after the click has returned, so it has to
    // be waited for.
    ASSERT_TRUE(testsupport::Eventually([&] { return !Decoder(1).Sent().empty(); }));
    EXPECT_FLOAT_EQ(Decoder(1).Sent().back()[0], k.expected);
    EXPECT_GE(w.shown, 1);
  }
}

TEST_F(ZeroSettingTest, NoSampleLeavesTheAveragesAndClearingResetsTheCorrection) {
  ZeroWindow& w = Add(1, kTypeD34Usb, true);
  w.State().SetCorrection(0, 3.0f);
  w.State().SetLargeCorrection(0, 1);
  auto dialog = Open();
  Decoder(1).Sample({4.0f});
  dialog->ReflectionTimerTimer();
  auto* row = static_cast<TRZeroSingle*>(dialog->Row(1));
  const QString shown = row->LOsnIzm->text();
  // Only the first and last characters are compared, which leaves the decimals and their separator
  // open.
  EXPECT_TRUE(shown.startsWith(QLatin1Char('4')) && shown.endsWith(QLatin1Char('*'))) << shown.toStdString();
  // A refresh with no new sample must keep the last mean of 4, neither dropping to 0 nor dividing
  // by a count of zero.
  dialog->ReflectionTimerTimer();  // nothing came in between
  EXPECT_EQ(row->LOsnIzm->text(), shown);
  EXPECT_FLOAT_EQ(dialog->Averages(1)[0], 4.0f);
  // Clearing takes both the correction and its flag back to 0, without any message to the user.
  dialog->BBClearPopravkaClick();
  EXPECT_EQ(w.State().Corrections()[0], 0.0f);
  EXPECT_EQ(w.State().LargeCorrection()[0], 0);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ZeroSettingTest, SixComponentRowSetsTheCheckedComponentsOnly) {
  // The six-component simulator gets the row of a six-component decoder.
  for (uint8_t type : {kTypeD38Usb, kTypeSimulatorD38}) {
    SCOPED_TRACE(int(type));
    windows_.clear();
    ZeroWindow& w = Add(1, type, true);
    // A second connected channel keeps the dialog from selecting channel 1 by itself; otherwise
    // the check that its box starts unchecked would fail.
    Add(2, kTypeD34Usb, true);
    w.State().SetCorrections({1, 2, 3, 4, 5, 6});
    auto dialog = Open();
    auto* row = dynamic_cast<TRZeroMulti*>(dialog->Row(1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(dialog->Listener(1)->ComponentCount(), 6);
    EXPECT_FALSE(row->CBSelection->isChecked());
    // Only the first component's box is checked, and the test does not touch the row's own
    // selection box.
    row->CheckBox[0]->setChecked(true);
    Decoder(1).Sample({10, 20, 30, 40, 50, 60});
    dialog->ReflectionTimerTimer();
    dialog->BBNullClick();
    // 1 - 10 = -9 for the checked component. The others keep 2 to 6 although samples of 20 to 60
    // came in for them, and their flags stay 0.
    EXPECT_FLOAT_EQ(w.State().Corrections()[0], -9.0f);
    for (size_t i = 1; i < 6; ++i) EXPECT_FLOAT_EQ(w.State().Corrections()[i], float(i + 1));
    EXPECT_EQ(w.State().LargeCorrection()[0], 1);
    EXPECT_EQ(w.State().LargeCorrection()[1], 0);
    row->SBSelectAllClick();
    for (QCheckBox* b : row->CheckBox) EXPECT_TRUE(b->isChecked());
    row->SBUnselectAllClick();
    for (QCheckBox* b : row->CheckBox) EXPECT_FALSE(b->isChecked());
  }
}

TEST_F(ZeroSettingTest, CancelRestoresTheStoredCorrectionsAndCloseStoresTheNewOnes) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    windows_.clear();
    ZeroWindow& w = Add(1, kTypeD34Usb, true);
    w.State().SetCorrection(0, 1.5f);
    w.StoreCorrections();  // what the registry holds before the dialog
    auto dialog = Open();
    Decoder(1).Sample({11.5f});
    dialog->ReflectionTimerTimer();
    dialog->BBNullClick();
    // 1.5 - 11.5 = -10, in the state but not yet in the registry, which still holds 1.5.
    ASSERT_FLOAT_EQ(w.State().Corrections()[0], -10.0f);
    // The zero reaches the decoder on the window's worker; count from after it.
    ASSERT_TRUE(testsupport::Eventually([&] { return !Decoder(1).Sent().empty(); }));
    // Counted only after the zero has arrived, or that late send could be taken for the one that
    // restores 1.5 on cancel.
    const size_t sentBefore = Decoder(1).Sent().size();
    if (keep)
      dialog->BBCloseClick();
    else
      dialog->BBCancelClick();
    EXPECT_FALSE(dialog->ReflectionTimer->isActive());
    const float expected = keep ? -10.0f : 1.5f;
    EXPECT_FLOAT_EQ(w.State().Corrections()[0], expected);
    if (!keep) {
      // Sent once the stored corrections are read back (a call posted to the window).
      ASSERT_TRUE(testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return Decoder(1).Sent().size() > sentBefore;
      }));
      EXPECT_FLOAT_EQ(Decoder(1).Sent().back()[0], 1.5f);
    }
    // What the registry holds now.
    w.State().SetCorrection(0, 99.0f);
    bool applied = false;
    // The state was just set to 99, so a load that changes nothing would show. The result is
    // applied through the event loop, hence the pumping below: 1.5 is read back after cancel, -10
    // after close.
    w.LoadCorrections([&] { applied = true; });
    ASSERT_TRUE(testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return applied;
    }));
    EXPECT_FLOAT_EQ(w.State().Corrections()[0], expected);
  }
}

TEST_F(ZeroSettingTest, TheOnlyConnectedChannelIsSelectedAndLocked) {
  // Channels that are not connected still get a row, but their selection box is disabled.
  Add(1, kTypeD34Usb, false);
  Add(2, kTypeD34Usb, false);
  ZeroWindow& w3 = Add(3, kTypeD34Usb, true);
  w3.State().SetCorrection(0, 0.25f);
  auto dialog = Open();
  TRZeroBaseFrame* row = dialog->Row(3);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->CBSelection->isChecked());
  EXPECT_FALSE(row->CBSelection->isEnabled());
  EXPECT_EQ(row->STChannel->text(), QStringLiteral("3"));
  // The identifier was set as "ab3"; the row shows it in upper case.
  EXPECT_EQ(row->STIdentificator->text(), QStringLiteral("AB3"));
  EXPECT_FALSE(dialog->Row(1)->CBSelection->isEnabled());
  EXPECT_TRUE(dialog->SBSelectAll->isHidden());
  EXPECT_TRUE(dialog->SBUnselectAll->isHidden());
  // The handler is called although its button is hidden: the locked row must stay selected even
  // then.
  dialog->SBUnselectAllClick();
  EXPECT_TRUE(row->CBSelection->isChecked());
}

TEST_F(ZeroSettingTest, NothingSelectedWarns) {
  // With two connected channels neither is selected beforehand, so the click below finds nothing
  // to set and shows exactly one warning.
  Add(1, kTypeD34Usb, true);
  Add(2, kTypeD34Usb, true);
  auto dialog = Open();
  dialog->BBNullClick();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            QStringLiteral("Не выбран ни один канал.\nВыберите нужные каналы и повторите попытку"));
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Настройка нуля"));
  dialog->SBSelectAllClick();
  EXPECT_TRUE(dialog->Row(1)->CBSelection->isChecked());
  EXPECT_TRUE(dialog->Row(2)->CBSelection->isChecked());
}

TEST_F(ZeroSettingTest, BuildingRulesAndTheListenersLeaveTheirDecoders) {
  struct Case {
    uint8_t second;  // type of channel 3
    bool connected;
    const char* warning;  // nullptr: none
    int32_t mode;
  };
  // Both channels share the connected flag. An indicator as channel 3, or no connected channel at
  // all, gives a warning and mode 0; two connected channels give mode 1 and no message.
  for (const Case& k :
       {Case{kTypeIndicatorS73Usb, true, "Установка нулей выполняется в индикаторе", 0},
        Case{kTypeD34Usb, false, "Нет каналов для установки нуля", 0}, Case{kTypeD34Usb, true, nullptr, 1}}) {
    SCOPED_TRACE(int(k.second));
    windows_.clear();
    boxes.shown.clear();
    Add(1, kTypeD34Usb, k.connected);  // channel 2 has no window
    Add(3, k.second, k.connected);
    // Taken before the dialog opens, so listeners the windows themselves may have added do not
    // count as the dialog's.
    const size_t before1 = Decoder(1).ListenerCount();
    const size_t before3 = Decoder(3).ListenerCount();
    {
      auto dialog = Open();
      EXPECT_EQ(dialog->Mode(), k.mode);
      EXPECT_EQ(dialog->ReflectionTimer->isActive(), k.mode != 0);
      // Rows and listeners are made in mode 0 too, so even a dialog that only warned has listeners
      // to take back.
      EXPECT_NE(dialog->Row(1), nullptr);
      EXPECT_EQ(dialog->Row(2), nullptr);
      EXPECT_EQ(Decoder(1).ListenerCount(), before1 + 1);
      if (k.warning != nullptr) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(k.warning));
      } else {
        EXPECT_TRUE(boxes.shown.empty());
      }
      dialog->BBCancelClick();
      // The listener is gone as soon as cancel returns, with the dialog still alive. The same
      // count after the scope shows that destroying the dialog leaves it unchanged.
      EXPECT_EQ(Decoder(1).ListenerCount(), before1);
    }
    EXPECT_EQ(Decoder(1).ListenerCount(), before1);
    EXPECT_EQ(Decoder(3).ListenerCount(), before3);
  }
}

// The program's zero-setting command on two simulated channels (the D34 simulator and the
// six-component one): rows by kind, live means, a zero set and thrown away, listeners gone after.
TEST(ZeroSettingProgram, ANullRunsTheDialogOnSimulatedChannels) {
  testsupport::TempEnvironment env;
  platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  // Process-wide state from earlier tests would otherwise leak into this start.
  Globals() = ProcessGlobals{};
  std::filesystem::create_directories(env.root() / "Archive");
  testsupport::RecordedBoxes boxes;
  const std::string head = "Windows Registry Editor Version 5.00\n\n";
  const std::string root = "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\";
  // The registry text is the program's whole configuration: two channels, of types 4 and 0x0e. The
  // dword is hexadecimal, so the second is type 14, one of those ZeroRowKind puts in a
  // six-component row.
  testsupport::WriteFile(env.registryFile(), head + root +
                                                 "Global]\n\"KolKan\"=dword:00000002\n\"ARXDIR\"=\"" +
                                                 (env.root() / "Archive").string() + "\"\n\n" + root +
                                                 "Kanal1]\n\"DecoderType\"=dword:00000004\n" + root +
                                                 "Kanal2]\n\"DecoderType\"=dword:0000000e\n");
  {
    // The inner scope ends the form before the hive's path is reset, since the form holds a
    // pointer to that hive.
    MainFormOptions o;
    o.hive = &platform::RegistryHive::CurrentUser();
    o.programFolder = env.root();
    o.programFile = env.root() / "Transducer";
    o.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7)); };
    TMainForm form(o);
    form.show();
    // No event loop runs in this test, so posted calls and timers get their turn only when this is
    // called.
    const auto pump = [] {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    };
    ASSERT_TRUE(testsupport::Eventually([&] {
      pump();
      for (int n : {1, 2})
        if (form.ChannelWindow(n) == nullptr || form.ChannelWindow(n)->State().Identified() == 0)
          return false;
      return true;
    }));
    // Opened simulators report themselves connected.
    for (int n : {1, 2}) EXPECT_EQ(form.ChannelWindow(n)->GetDecoderState(), kConnectionOk);
    TFBaseChannel* w1 = form.ChannelWindow(1);
    const size_t listeners1 = testsupport::DecoderOf(*w1)->ListenerCount();
    const size_t listeners2 = testsupport::DecoderOf(*form.ChannelWindow(2))->ListenerCount();
    const float before = w1->State().Corrections()[0];
    bool ran = false;
    // The handler stands in for the user while the command runs its dialog. It captures locals by
    // reference, so the previous handler is put back right after the command, and `ran` shows that
    // the expected dialog really came up.
    const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
      auto* dialog = dynamic_cast<TFNastrNull*>(&d);
      if (dialog == nullptr) return 0;
      ran = true;
      EXPECT_NE(dynamic_cast<TRZeroSingle*>(dialog->Row(1)), nullptr);
      EXPECT_NE(dynamic_cast<TRZeroMulti*>(dialog->Row(2)), nullptr);
      EXPECT_EQ(testsupport::DecoderOf(*form.ChannelWindow(2))->ListenerCount(), listeners2 + 1);
      // The refresh shows means of the simulated signal.
      auto* row = static_cast<TRZeroSingle*>(dialog->Row(1));
      // The label fills only after the refresh timer has fired with samples in hand, so the wait
      // has to pump events.
      EXPECT_TRUE(testsupport::Eventually([&] {
        pump();
        return !row->LOsnIzm->text().isEmpty();
      }));
      // Both simulators are connected, so nothing is selected beforehand and the row is checked by
      // hand.
      row->CBSelection->setChecked(true);
      dialog->BBNullClick();
      // The simulated signal is not known in advance, so the expected value comes from the
      // dialog's own mean: the old correction less that mean.
      EXPECT_FLOAT_EQ(w1->State().Corrections()[0], before - dialog->Averages(1)[0]);
      EXPECT_EQ(w1->State().LargeCorrection()[0], 1);
      dialog->BBCancelClick();
      return 0;
    });
    form.ANullExecute();
    platform::SetModalDialogHandler(previous);
    EXPECT_TRUE(ran);
    EXPECT_FLOAT_EQ(w1->State().Corrections()[0], before);  // nothing stored: the stored (none) stays
    EXPECT_EQ(testsupport::DecoderOf(*w1)->ListenerCount(), listeners1);
    EXPECT_EQ(testsupport::DecoderOf(*form.ChannelWindow(2))->ListenerCount(), listeners2);
    EXPECT_TRUE(boxes.shown.empty());
    form.close();
  }
  platform::RegistryHive::SetCurrentUserPath({});
}

TEST(ZeroRules, RowKindsAndApplyZero) {
  EXPECT_EQ(ZeroRowKind(kTypeD34Usb), 0);
  EXPECT_EQ(ZeroRowKind(kTypeRemote), 0);
  EXPECT_EQ(ZeroRowKind(kTypeIndicatorD31Usb), 0);
  // Kind 0 is the single-value row and 1 the six-component row; the types in the next loop give
  // -1, neither of the two.
  for (int t : {13, 14, 21}) EXPECT_EQ(ZeroRowKind(t), 1) << t;
  for (int t : {16, 17, 18, 19, 20, 23, 24, 25, 26}) EXPECT_EQ(ZeroRowKind(t), -1) << t;
  SixFloats c{2, 0, 0, 0, 0, 0};
  SixMarks flags{}, marks{};
  const SixFloats limits{4096, 4096, 4096, 4096, 4096, 4096};
  // With no component chosen the call returns false and must leave the corrections alone: had it
  // subtracted 12.5 already, the next call would give -23 instead of -10.5.
  EXPECT_FALSE(ApplyZero(c, flags, marks, SixMarks{}, SixFloats{12.5f}, limits, 6));
  // Two components are chosen but the count is 1, so only the first is set: 2 - 12.5 = -10.5,
  // while the second stays 0 despite its 1300.
  EXPECT_TRUE(ApplyZero(c, flags, marks, SixMarks{1, 1}, SixFloats{12.5f, 1300}, limits, 1));
  EXPECT_FLOAT_EQ(c[0], -10.5f);
  EXPECT_EQ(c[1], 0.0f);  // beyond the channel's one component
  // With a count of 6 the second component is now set, to 0 - 1300. The marks end with that
  // component alone, though the first was set by the call before.
  EXPECT_TRUE(ApplyZero(c, flags, marks, SixMarks{0, 1}, SixFloats{0, 1300}, limits, 6));
  EXPECT_EQ(marks, (SixMarks{0, 1, 0, 0, 0, 0}));
}

}  // namespace
