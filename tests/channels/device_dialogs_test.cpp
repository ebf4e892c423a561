// TFKalibrovka and its write-and-verify sequence against TDecoderD34 on the simulated USB device
// (the Q7 register model writes the service information and restarts), offscreen, with the pauses
// recorded instead of waited for: a good write, a refused write (measuring runs again), service
// information that never comes back, a read-back that differs, a noise-protected transducer; the
// zero setting against a fake decoder in a temporary registry; the listener leaving its decoder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "channels/device/listener_son.h"
#include "channels/device/write_verify.h"
#include "channels/dialogs/calibration_dialog.h"
#include "channels/dialogs/cross_influence.h"
#include "channels/dialogs/number_edit.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "tests/channels/channel_test_support.h"
#include "tests/channels/write_sequence_support.h"
#include "tests/support/message_boxes.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::CallLog;
using channeltest::CoilZeroSwitchedOff;
using channeltest::RecordingPauser;
using channeltest::RunUntil;
using channeltest::TestWindow;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;

// Fixture for the dialog tests on the simulated D34. A test calls Open once to get an identified
// window with its dialog, then uses Write or drives the dialog and the sequence itself. The pauser
// is shared with the code under test, so its list of pauses can be read afterwards.
class D34ChannelTest : public channeltest::SimulatedD34Test {
 protected:
  // The dialog was built from the window's DialogOwners and listens to the decoder, so it must go
  // before the base class tears its part down. One test also calls this by hand between passes, so
  // it has to cope with a dialog that was never opened.
  void TearDown() override {
    dialog_.reset();
    SimulatedD34Test::TearDown();
  }
  // The channel up on the simulated device, its window identified, the dialog open.
  void Open(uint16_t stateBits = 0) {
    // The bits are added to those already in input register 5, and before the channel opens, so
    // the dialog meets them from its first look at the device.
    if (stateBits != 0)
      model_->SetInputRegister(5, static_cast<uint16_t>(model_->InputRegister(5) | stateBits));
    decoder_ = OpenChannel<TDecoderD34>();
    ASSERT_NE(decoder_, nullptr);
    // The window is marked identified by hand with the model's own block, so no service
    // information message has to be awaited before the dialog is built.
    window_->State().SetServiceInfo(model_->ServiceInfo());
    window_->State().SetIdentifierText("010203");
    window_->State().SetIdentified(1);
    dialog_ = std::make_unique<TFKalibrovka>(window_->DialogOwners().Calibration());
    pauser_ = std::make_shared<RecordingPauser>(TFKalibrovka::kPollMs);
    pauser_->ready = [this] { return ServiceInfoReceived(*decoder_); };
    dialog_->SetPauser(pauser_);
    // The dialog learns the device's state only some time after it is constructed. Without this
    // wait a test could check or click buttons before their enabled state is settled.
    ASSERT_TRUE(RunUntil([&] { return dialog_->StateKnown(); }));
  }
  // Runs one complete write from the dialog and returns when it is no longer busy. The request log
  // is emptied just before the click, so request counts taken afterwards cover this write alone.
  // While the write runs, the button must be disabled and close() must be refused.
  void Write(const char* plus, const char* minus) {
    dialog_->EKorrValuePlus->setText(QString::fromLatin1(plus));
    dialog_->EKorrValueMinus->setText(QString::fromLatin1(minus));
    model_->ClearRequests();
    dialog_->BBKalibrovkaClick();
    ASSERT_TRUE(dialog_->Busy());
    EXPECT_FALSE(dialog_->BBKalibrovka->isEnabled());
    EXPECT_FALSE(dialog_->close()) << "the dialog closed while the write ran";
    ASSERT_TRUE(RunUntil([&] { return !dialog_->Busy(); }));
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& l : host_.ProtocolLines()) out.push_back(l.text);
    return out;
  }

  TDecoderD34* decoder_ = nullptr;
  std::unique_ptr<TFKalibrovka> dialog_;
  std::shared_ptr<RecordingPauser> pauser_;
};

TEST_F(D34ChannelTest, WritesReadsBackAndShowsTheNewValues) {
  Open();
  EXPECT_TRUE(dialog_->BBNull->isEnabled());
  dialog_->EKorrValuePlus->setText(QStringLiteral("77"));
  dialog_->EKorrValueMinus->setText(QStringLiteral("300"));  // clamped to 255
  model_->ClearRequests();
  dialog_->BBKalibrovkaClick();
  ASSERT_TRUE(dialog_->Busy());
  // Byte 4 carries the plus correction and byte 11 the minus one, as the checks on the model
  // further down show. Setting byte 4 to 1 gives a value that could appear in the label only if
  // the dialog took this block during its write.
  ServiceInfoBytes meanwhile = window_->State().ServiceInfo();
  meanwhile[4] = 1;
  dialog_->ShowSensitivityCorrection(meanwhile);  // the window's copy changes under the write
  EXPECT_NE(dialog_->STChuvstvitelnostPlus->text(), QStringLiteral("1"));
  ASSERT_TRUE(RunUntil([&] { return !dialog_->Busy(); }));
  EXPECT_EQ(dialog_->L_Rezult->text(), QStringLiteral("Запись прошла успешно"));
  EXPECT_EQ(model_->ServiceInfo()[4], 77);
  // Each correction fills one byte of the block, so the 300 typed in is stored as 255, and both
  // the label and the edit field are brought to the stored value.
  EXPECT_EQ(model_->ServiceInfo()[11], 255);
  EXPECT_EQ(dialog_->STChuvstvitelnostPlus->text(), QStringLiteral("77"));
  EXPECT_EQ(dialog_->STChuvstvitelnostMinus->text(), QStringLiteral("255"));
  EXPECT_EQ(dialog_->EKorrValueMinus->text(), QStringLiteral("255"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Начало записи в EEPROM", "Конец записи в EEPROM - Успешно"}));
  EXPECT_EQ(host_.ProtocolLines().back().colour, clNavy);
  EXPECT_TRUE(CoilZeroSwitchedOff(model_->Requests())) << "measuring was not stopped for the write";
  // 65 is the request that the refused-write test makes fail. Exactly one is expected, so a good
  // write is sent without repeats.
  EXPECT_EQ(model_->RequestCount(65), 1u);
  ASSERT_FALSE(pauser_->pauses.empty());
  // At least one poll and at most twenty, each of 200 ms: the dialog gives the device up to 4 s to
  // bring its service information back.
  EXPECT_LE(pauser_->pauses.size(), 20u);
  for (uint32_t ms : pauser_->pauses) EXPECT_EQ(ms, 200u);
  EXPECT_TRUE(Eventually([&] { return model_->Streaming(); })) << "measuring did not run again";
  EXPECT_TRUE(dialog_->BBKalibrovka->isEnabled());
  EXPECT_FALSE(window_->DeviceSequenceRunning());
}

TEST_F(D34ChannelTest, RefusedWriteRestartsMeasuringThenReportsTheError) {
  Open();
  // The fault is set after Open, so the channel comes up normally and only the write request is
  // answered with an exception.
  model_->SetFault(65, Q7DeviceModel::Fault::Exception, 4);
  Write("1", "2");
  EXPECT_EQ(dialog_->L_Rezult->text(), QStringLiteral("Ошибка записи в EEPROM"));
  EXPECT_TRUE(dialog_->STChuvstvitelnostPlus->styleSheet().contains(QStringLiteral("yellow")));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Начало записи в EEPROM", "Конец записи в EEPROM - Ошибка"}));
  // A refused write leaves no new service information to wait for, so the sequence must not poll
  // at all.
  EXPECT_TRUE(pauser_->pauses.empty());
  EXPECT_TRUE(Eventually([&] { return model_->Coil(0) && model_->Streaming(); }))
      << "measuring stopped for the write was not started again";
}

TEST_F(D34ChannelTest, ServiceInformationThatNeverComesIsAnErrorAfterTwentyPauses) {
  Open();
  model_->SetServiceInfoReady(false);
  pauser_->pollLimit = std::chrono::milliseconds(10);
  Write("5", "6");
  // Every poll fails, so the whole allowance is used: 20 pauses of 200 ms, 4 s in recorded time,
  // and then the same error as for a refused write.
  EXPECT_EQ(pauser_->pauses, std::vector<uint32_t>(20, 200u));
  EXPECT_EQ(dialog_->L_Rezult->text(), QStringLiteral("Ошибка записи в EEPROM"));
  EXPECT_EQ(Lines().back(), "Конец записи в EEPROM - Ошибка");
}

TEST_F(D34ChannelTest, ReadBackThatDiffersIsAnError) {
  // Each correction byte is spoiled in its own pass, so a read-back check that looked at only one
  // of the two would fail here.
  for (size_t byte : {size_t{4}, size_t{11}}) {
    SCOPED_TRACE(byte);
    // The framework calls TearDown only after the whole test, so each pass clears the previous one
    // itself. The new model then starts without the earlier pass's filter and written values.
    TearDown();
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
    Open();
    // Flipping the lowest bit makes the stored value differ by one: 40 becomes 41 in the pass for
    // byte 4, and 50 becomes 51 in the pass for byte 11.
    model_->SetServiceInfoWriteFilter([byte](ServiceInfoBytes& b) { b[byte] ^= 0x01; });
    Write("40", "50");
    EXPECT_EQ(dialog_->L_Rezult->text(), QStringLiteral("Ошибка записи в EEPROM"));
    // Both labels turn yellow although one byte differs, because the error concerns the write as a
    // whole.
    EXPECT_TRUE(dialog_->STChuvstvitelnostPlus->styleSheet().contains(QStringLiteral("yellow")));
    EXPECT_TRUE(dialog_->STChuvstvitelnostMinus->styleSheet().contains(QStringLiteral("yellow")));
  }
}

TEST_F(D34ChannelTest, NoiseProtectedTransducerKeepsMeasuringAndHasNoZeroSetting) {
  Open(TFKalibrovka::kNoiseProtected);
  EXPECT_TRUE(dialog_->NoiseProtected());
  EXPECT_FALSE(dialog_->BBNull->isEnabled());
  EXPECT_FALSE(dialog_->BBClearPoravka->isEnabled());
  EXPECT_TRUE(dialog_->BBKalibrovka->isEnabled());
  Write("9", "8");
  EXPECT_EQ(dialog_->L_Rezult->text(), QStringLiteral("Запись прошла успешно"));
  // Unlike the ordinary write, this one must go through without switching coil 0 off and without a
  // RUN_SBROS4 request, yet the new value still has to reach the device.
  EXPECT_FALSE(CoilZeroSwitchedOff(model_->Requests())) << "measuring was stopped";
  EXPECT_EQ(model_->RequestCount(q7::RUN_SBROS4), 0u);
  EXPECT_EQ(model_->ServiceInfo()[4], 9);
  EXPECT_EQ(window_->State().Identified(), 0) << "the window decodes the new service information";
}

TEST_F(D34ChannelTest, ClosingTheDialogLeavesTheDecoder) {
  Open();
  // The count is compared with its value before closing, not with a fixed number, so other
  // listeners on the decoder do not matter.
  const size_t with = decoder_->ListenerCount();
  ASSERT_NE(dialog_->Listener(), nullptr);
  dialog_->close();
  EXPECT_EQ(decoder_->ListenerCount(), with - 1);
  // The window's corrections read again (off the GUI thread, the result posted) and shown.
  std::vector<std::string> calls;
  // Take empties the log, so calls from successive rounds are gathered in one list. The wait ends
  // once the latest call is ShowCorrections, which means the corrections read again have been
  // shown.
  EXPECT_TRUE(RunUntil([&] {
    for (std::string& c : log_.Take()) calls.push_back(std::move(c));
    return !calls.empty() && calls.back() == "ShowCorrections";
  }));
}

// The cross-influence table written through TDecoderD34::SendRequest: the device keeps the file
// record it was sent. D34 has no table to read, so the dialog starts from the unit table.
TEST_F(D34ChannelTest, CrossInfluenceTableReachesTheDeviceAsOneFileRecord) {
  Open();
  // The recorder has to exist before the dialog, since the failed table read raises a message box
  // that the test then expects to find recorded.
  testsupport::RecordedBoxes boxes;
  TFKalibrovka6 table(window_->DialogOwners().Device());
  ASSERT_TRUE(RunUntil([&] { return table.ReadDone(); }));
  EXPECT_TRUE(table.ReadFailed());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Failed to read CrossInfluenceTable"));
  table.SGMultiplierFactors->item(1, 2)->setText(QStringLiteral("-0.125"));
  table.SGMultiplierFactors->item(6, 6)->setText(QStringLiteral("2.5"));
  table.BBKalibrovkaClick();
  ASSERT_TRUE(RunUntil([&] { return !table.Sending(); }));
  EXPECT_EQ(table.L_Rezult->text(), QStringLiteral("Запись прошла успешно"));
  CrossInfluenceTable expected = UnitCrossInfluenceTable();
  // Row 0 and column 0 of the grid hold no factors, so cell (r, c) is entry (r - 1) * 6 + (c - 1):
  // cell (1, 2) is entry 1 and cell (6, 6) is entry 35. Both test values are exact in binary,
  // which the byte comparison below relies on.
  expected[1] = -0.125f;
  expected[35] = 2.5f;
  const CrossInfluencePdu pdu = BuildCrossInfluencePdu(expected);
  // The first nine bytes of the PDU come before the record's data, and the model keeps only the
  // data, so they are skipped in the comparison.
  EXPECT_EQ(model_->WrittenFileRecord(2, 0), std::vector<uint8_t>(pdu.begin() + 9, pdu.end()));
  EXPECT_EQ(model_->RequestCount(q7::WRITE_FILE_RECORD) >= 1, true);
}

// The sequence as the correction dialogs use it: the current block read first, 150 ms per changed
// byte and the extra wait before the restart, then up to ten polls and the read-back.
TEST_F(D34ChannelTest, SequenceWaitsPerChangedByteThenReadsBack) {
  Open();
  struct Case {
    const char* name;
    std::vector<size_t> changed;
    uint32_t extra;
  };
  // In the first case the waits before polling are 3 * 150 + 1500 = 1950 ms. The second has
  // nothing changed and no extra wait, so its pauses must be polls from the start.
  for (const Case& c :
       {Case{"three bytes and the extra wait", {4, 11, 12}, 1500}, Case{"unchanged", {}, 0}}) {
    SCOPED_TRACE(c.name);
    WriteVerifyPlan plan;
    plan.block = model_->ServiceInfo();
    // XOR with a nonzero value changes the byte whatever it held, so the number of changed bytes
    // is exactly the number of listed positions.
    for (size_t b : c.changed) plan.block[b] ^= 0x11;
    // The count of changed bytes needs the device's present block to compare with, so that block
    // is read before the write.
    plan.readOldFirst = true;
    plan.compareLength = kServiceInfoSize;
    plan.extraWaitMs = c.extra;
    plan.waitPolls = 10;
    pauser_->pauses.clear();
    model_->ClearRequests();
    std::optional<WriteVerifyResult> result;
    // The callback stores into a local variable, so the test must not leave the pass before the
    // sequence has reported; the wait below sees to that.
    TWriteVerifySequence::Start(window_->DialogOwners().WriteVerify(), plan, pauser_,
                                [&](const WriteVerifyResult& r) { result = r; });
    EXPECT_TRUE(window_->DeviceSequenceRunning());
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    ASSERT_EQ(result->outcome, WriteVerifyResult::Outcome::ReadBack);
    EXPECT_EQ(result->changedBytes, static_cast<int32_t>(c.changed.size()));
    std::vector<uint32_t> before(c.changed.size(), 150u);
    if (c.extra != 0) before.push_back(c.extra);
    // At least one poll must follow the fixed waits. This also guarantees that the range taken
    // from the list below lies inside it.
    ASSERT_GT(pauser_->pauses.size(), before.size());
    EXPECT_EQ(std::vector<uint32_t>(pauser_->pauses.begin(),
                                    pauser_->pauses.begin() + static_cast<std::ptrdiff_t>(before.size())),
              before);
    for (size_t i = before.size(); i < pauser_->pauses.size(); ++i) EXPECT_EQ(pauser_->pauses[i], 200u);
    EXPECT_LE(pauser_->pauses.size() - before.size(), 10u);
    EXPECT_TRUE(SameServiceInfo(ServiceInfoLayout::Single, result->readBack, plan.block));
    EXPECT_TRUE(CoilZeroSwitchedOff(model_->Requests())) << "an unchanged block still stops measuring";
    EXPECT_EQ(window_->State().Identified(), 0);
    EXPECT_FALSE(window_->DeviceSequenceRunning());
    // The sequence leaves the window unidentified. The next pass starts from the identified state
    // that Open had set.
    window_->State().SetIdentified(1);
  }
}

TEST_F(D34ChannelTest, SequenceTimesOutAfterTenPolls) {
  Open();
  model_->SetServiceInfoReady(false);
  pauser_->pollLimit = std::chrono::milliseconds(10);
  // Only the block is filled in, so this also pins the plan's defaults: ten polls and no other
  // pauses, 10 * 200 ms = 2 s, before the sequence reports a timeout.
  WriteVerifyPlan plan;
  plan.block = model_->ServiceInfo();
  std::optional<WriteVerifyResult> result;
  TWriteVerifySequence::Start(window_->DialogOwners().WriteVerify(), plan, pauser_,
                              [&](const WriteVerifyResult& r) { result = r; });
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->outcome, WriteVerifyResult::Outcome::Timeout);
  EXPECT_EQ(result->pollsMade, 10);
  EXPECT_EQ(pauser_->pauses, std::vector<uint32_t>(10, 200u));
}

// A Close that comes while a sequence runs waits for its end: the decoder stays open through the
// sequence's steps, and is closed once the sequence has reported.
TEST_F(D34ChannelTest, CloseWaitsForTheRunningSequence) {
  Open();
  bool released = false;
  // The test decides when the service information counts as received, which holds the sequence in
  // its polling phase while Close is called.
  pauser_->ready = [&] { return released && ServiceInfoReceived(*decoder_); };
  WriteVerifyPlan plan;
  plan.block = model_->ServiceInfo();
  std::optional<WriteVerifyResult> result;
  TWriteVerifySequence::Start(window_->DialogOwners().WriteVerify(), plan, pauser_,
                              [&](const WriteVerifyResult& r) { result = r; });
  ASSERT_TRUE(RunUntil([&] { return !pauser_->pauses.empty(); }));  // polling now
  window_->Close();
  EXPECT_NE(testsupport::DecoderOf(*window_), nullptr) << "the decoder was closed under the sequence";
  released = true;
  ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->outcome, WriteVerifyResult::Outcome::ReadBack);
  // There is no further wait here: once the result has been seen, the postponed close must already
  // have been carried out.
  EXPECT_EQ(testsupport::DecoderOf(*window_), nullptr) << "the close did not follow the sequence's end";
}

// The types: which make a listener, which may write.
TEST(KalibrovkaTypes, ComponentCountAndWrite) {
  struct Case {
    uint8_t type;
    int32_t components;
    bool writes;
  };
  // Having components and being writable are separate: type 6 has one component but no sensitivity
  // write, and types 13 and 20 have six and none either. Types 4 and 21 have no components at all.
  for (const Case& c : {Case{6, 1, false}, Case{10, 1, true}, Case{15, 1, true}, Case{13, 6, false},
                        Case{20, 6, false}, Case{4, 0, false}, Case{21, 0, false}}) {
    EXPECT_EQ(TFKalibrovka::ComponentCountOf(c.type), c.components) << int(c.type);
    EXPECT_EQ(TFKalibrovka::WritesSensitivity(c.type), c.writes) << int(c.type);
  }
}

// Zero setting on a fake decoder in a temporary registry: the shown value becomes the correction's
// opposite, the decoder gets it, the mark is set, clearing takes it back.
TEST(KalibrovkaZero, SetAndClearTheCorrection) {
  // Declared first so that it is destroyed last, after the dialog, the window and the decoder that
  // may still use the temporary registry.
  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  CallLog log;
  DecoderParams& params = DecoderParamsTable()[1];
  params.DecoderType = kTypeD24Usb;
  ChannelConfig config;
  config.DecoderType = kTypeD24Usb;
  config.Sensors[0].Decimals = -2;  // hundredths
  auto decoder = std::make_unique<channeltest::FakeDecoder>(2, &params, &log);
  // The configuration takes ownership of the decoder in the next line, so a plain pointer is kept
  // for feeding samples to its listeners.
  channeltest::FakeDecoder* fake = decoder.get();
  config.DecoderObject = std::move(decoder);
  TestWindow window(nullptr, &host, &config, 2, &log);
  // A nonzero correction to start from, so that the zero seen after FormShow proves that showing
  // the dialog clears it.
  window.State().SetCorrection(0, 3.0f);
  TFKalibrovka dialog(window.DialogOwners().Calibration());
  EXPECT_FALSE(dialog.BBKalibrovka->isEnabled()) << "type 6 has no sensitivity write";
  dialog.FormShow();
  EXPECT_EQ(window.State().Corrections()[0], 0.0f);
  channeltest::Settle(window);  // the cleared correction reached the device on the worker
  DecoderDataRecord r;
  r.Values[0] = 1.25f;
  fake->NotifyDataListeners(&r);
  r.Values[0] = 1.75f;
  fake->NotifyDataListeners(&r);
  // One tick shows the mean of the samples that came since the last one: (1.25 + 1.75) / 2 = 1.5.
  dialog.ReflectionTimerTimer();
  EXPECT_FLOAT_EQ(dialog.LastShownValue(), 1.5f);
  const QString shown = dialog.LOsnIzm->text();
  dialog.ReflectionTimerTimer();  // no sample since: the value stays
  EXPECT_EQ(dialog.LOsnIzm->text(), shown);
  log.Take();
  dialog.BBNullClick();
  // The correction is the negated mean, not the last sample: -1.5 rather than -1.75. It also
  // raises the sensor's LargeCorrection mark, which clearing has to lower again.
  EXPECT_FLOAT_EQ(window.State().Corrections()[0], -1.5f);
  EXPECT_EQ(window.State().LargeCorrection()[0], 1);
  channeltest::Settle(window);
  EXPECT_EQ(channeltest::DeviceCallsLast(log.Take(), "SetPopravka"),
            (std::vector<std::string>{"ShowCorrections", "SetPopravka -1.500000"}));
  dialog.BBClearPoravkaClick();
  EXPECT_EQ(window.State().Corrections()[0], 0.0f);
  EXPECT_EQ(window.State().LargeCorrection()[0], 0);
  dialog.close();
  window.Close();
}

// A decoder type without calibration: the warning, no listener, an inert dialog.
TEST(KalibrovkaZero, TypeWithoutCalibrationWarns) {
  testsupport::TempEnvironment env;
  CallLog log;
  ChannelConfig config;
  config.DecoderType = 4;
  TestWindow window(nullptr, nullptr, &config, 3, &log);
  // The warning comes from the dialog's constructor, so the recorder must be in place before the
  // dialog is created.
  testsupport::RecordedBoxes boxes;
  TFKalibrovka dialog(window.DialogOwners().Calibration());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Этот декодер не предназначен для выполнения калибровки"));
  // Type 4 has a component count of 0, so there is nothing to listen to, and code that uses
  // Listener() must expect null for such a type.
  EXPECT_EQ(dialog.Listener(), nullptr);
  EXPECT_FALSE(dialog.BBNull->isEnabled());
}

}  // namespace
