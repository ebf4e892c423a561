// TFCorrectionTrSingle and TFCorrectionTrMulti writing the service information through
// TDecoderD34 on the simulated USB device (the Q7 register model keeps the written block and
// restarts), offscreen, with the pauses recorded instead of waited for: the per-byte and backup
// waits, an unchanged block, service information that never comes again (time-out, not error), a
// read-back that differs (both blocks logged), a refused stop or write (measuring runs again), a
// layout without a frame (nothing written), the dialog kept open and its frame kept while the
// write runs.
#include "channels/dialogs/correction_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/device/write_verify.h"
#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/host.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d34.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/dbg_print.h"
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

// The debug log in a temporary Documents folder for the whole program.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    env_ = std::make_unique<testsupport::TempEnvironment>();
    std::filesystem::create_directories(env_->documents() / ProgramFolderName());
    DbgPrintText(1, "CorrectionTest", "start");  // the log stays here whatever Documents a test sets
  }
  void TearDown() override { env_.reset(); }

 private:
  std::unique_ptr<testsupport::TempEnvironment> env_;
};
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string LogText() {
  DbgPrintFlush();
  std::error_code ec;
  if (!std::filesystem::exists(DbgPrintPath(), ec)) return {};
  return testsupport::ReadFile(DbgPrintPath());
}

// A D34 whose stop switches measuring off and then reports a failure (a link that broke half-way).
class StopFailingD34 : public TDecoderD34 {
 public:
  using TDecoderD34::TDecoderD34;
  int32_t ImportantOperationBeginPrepare() override {
    const int32_t rc = TDecoderD34::ImportantOperationBeginPrepare();
    return failStop.load() ? RET_CODE_ANSWER_TIMEOUT : rc;
  }
  std::atomic<bool> failStop{false};
};

// A clean single-component block: force transducer 16962A, corrections 10/20/30, 60 teeth,
// 3000 rpm, 14.12.2026, backup copy present, "S1".
ServiceInfoBytes SingleBlock() {
  ServiceInfoBytes b{};
  const uint8_t head[] = {0x16, 0x96, 0x2A, 150, 10, 60, 0, 30, 14, 12, 26, 20, 30, 0xC7};
  std::copy(std::begin(head), std::end(head), b.begin());
  std::fill(b.begin() + 14, b.end(), uint8_t{0x20});
  b[31] = 'S';
  b[32] = '1';
  b[33] = 0;
  return b;
}

enum class Kind { Single, MultiV1, MultiV2 };

class CorrectionTest : public channeltest::SimulatedD34Test {
 protected:
  // The log where the test can read it: a test before it in the same program may have started a
  // new log in a Documents folder of its own that is gone since (the log never makes its folder).
  void SetUp() override {
    SimulatedD34Test::SetUp();
    dbgprint_detail::ResetForTests();
    std::filesystem::create_directories(std::filesystem::path(DbgPrintPath()).parent_path());
  }
  void TearDown() override {
    dialog_.reset();
    SimulatedD34Test::TearDown();
  }
  // The channel up on the simulated device with a block of the kind, the window identified, the
  // dialog open on a frame whose packing gives back exactly the block the device holds.
  void Open(Kind kind, uint16_t typeDetail = 0) {
    ServiceInfoBytes block = SingleBlock();
    if (kind != Kind::Single) {
      block = Q7DeviceModel::SixComponentServiceInfo(kind == Kind::MultiV1 ? 1 : 2);
      const size_t date = kind == Kind::MultiV1 ? 29 : 42;
      block[date] = 14;
      block[date + 1] = 12;
      block[date + 2] = 26;
    }
    model_->SetServiceInfo(block);
    config_.DecoderTypeDetail = static_cast<uint16_t>(kind == Kind::MultiV2 ? 1 : typeDetail);
    decoder_ = OpenChannel<StopFailingD34>();
    ASSERT_NE(decoder_, nullptr);
    window_->State().SetServiceInfo(block);
    window_->State().SetIdentifierText("16962A");
    window_->State().SetIdentified(1);
    if (kind == Kind::Single) {
      dialog_ = std::make_unique<TFCorrectionTrSingle>(window_->DialogOwners().Writes());
    } else {
      dialog_ = std::make_unique<TFCorrectionTrMulti>(window_->DialogOwners().Writes());
    }
    if (dialog_->Frame() != nullptr) {
      // Settle on the frame's own packing (fields a frame cannot show are written as it packs
      // them), so that an untouched frame writes an unchanged block.
      ServiceInfoBytes packed = block;
      int32_t length = 0;
      uint32_t extra = 0;
      ASSERT_TRUE(dialog_->Frame()->SlugInfExtraction(packed, length, extra));
      if (kind == Kind::Single) {
        EXPECT_EQ(packed, block) << "the clean single block is its own packing";
      }
      model_->SetServiceInfo(packed);
      window_->State().SetServiceInfo(packed);
      dialog_->CreateParamFrame();
      ServiceInfoBytes again = packed;
      ASSERT_TRUE(dialog_->Frame()->SlugInfExtraction(again, length, extra));
      ASSERT_EQ(again, packed);
    }
    pauser_ = std::make_shared<RecordingPauser>(TFCorrectionTr::kPollMs);
    pauser_->ready = [this] { return ServiceInfoReceived(*decoder_); };
    dialog_->SetPauser(pauser_);
    log_.Take();
    linesFrom_ = host_.ProtocolLines().size();
  }
  // Presses the write button and runs until the write has ended; the dialog refuses to close
  // meanwhile.
  void Write() {
    model_->ClearRequests();
    dialog_->BBZapisClick();
    ASSERT_TRUE(dialog_->Busy());
    EXPECT_FALSE(dialog_->BBZapis->isEnabled());
    ASSERT_NE(dialog_->ProgressWindow(), nullptr);
    EXPECT_TRUE(dialog_->ProgressWindow()->isVisible());
    EXPECT_FALSE(dialog_->close()) << "the dialog closed while the write ran";
    ASSERT_TRUE(RunUntil([&] { return !dialog_->Busy(); }));
    EXPECT_FALSE(dialog_->ProgressWindow()->isVisible());
    EXPECT_FALSE(window_->DeviceSequenceRunning());
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const auto lines = host_.ProtocolLines();
    for (size_t i = linesFrom_; i < lines.size(); ++i) out.push_back(lines[i].text);
    return out;
  }
  bool MeasuringRunsAgain() {
    return Eventually([&] { return model_->Coil(0) && model_->Streaming(); });
  }

 public:
  TRParamTrSingle* SingleFrame() const { return dynamic_cast<TRParamTrSingle*>(dialog_->Frame()); }
  TRParamTrMulti* MultiFrame() const { return dynamic_cast<TRParamTrMulti*>(dialog_->Frame()); }

 protected:
  bool ShowedTransducerInfo() {
    const auto calls = log_.Take();
    return std::find(calls.begin(), calls.end(), "ShowTransducerInfo") != calls.end();
  }

  StopFailingD34* decoder_ = nullptr;
  std::unique_ptr<TFCorrectionTr> dialog_;
  std::shared_ptr<RecordingPauser> pauser_;
  size_t linesFrom_ = 0;  // protocol lines of earlier cases
};

TEST_F(CorrectionTest, UnchangedBlockStopsAndRestartsWithoutPerByteWait) {
  Open(Kind::Single);
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Корректировка параметров датчика"));
  EXPECT_EQ(dialog_->size(), QSize(645, 630));
  const ServiceInfoBytes before = model_->ServiceInfo();
  Write();
  EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Запись прошла успешно"));
  EXPECT_TRUE(dialog_->L_Result->styleSheet().contains(QStringLiteral("blue")));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Начало записи в EEPROM", "Конец записи в EEPROM - Успешно"}));
  EXPECT_EQ(host_.ProtocolLines().back().colour, clNavy);
  EXPECT_EQ(model_->RequestCount(65), 1u);
  EXPECT_EQ(model_->ServiceInfo(), before);
  EXPECT_TRUE(CoilZeroSwitchedOff(model_->Requests()));
  EXPECT_TRUE(MeasuringRunsAgain());
  ASSERT_FALSE(pauser_->pauses.empty());
  EXPECT_LE(pauser_->pauses.size(), 10u);
  EXPECT_EQ(pauser_->Count(200), pauser_->pauses.size()) << "an unchanged block waits no time per byte";
  EXPECT_TRUE(dialog_->BBZapis->isEnabled());
  EXPECT_TRUE(dialog_->BBZakryt->isEnabled());
  EXPECT_TRUE(ShowedTransducerInfo());
}

// Each case edits the frame; the write then waits one 150 ms pause per changed byte of the
// compared length, and the backup-copy mark adds 1,500 ms.
TEST_F(CorrectionTest, ChangedBytesWaitPerByteBeforeTheRestart) {
  struct Case {
    const char* name;
    Kind kind;
    std::function<void(CorrectionTest&)> edit;
    size_t bytePauses;
    bool backupWait;
    std::vector<size_t> changed;  // bytes of the device's block that change
  };
  const std::vector<Case> cases = {
      {"single: corrections + and -",
       Kind::Single,
       [](CorrectionTest& t) {
         t.SingleFrame()->E_KorrektPlus->setText(QStringLiteral("11"));
         t.SingleFrame()->E_KorrektMinus->setText(QStringLiteral("21"));
       },
       2,
       false,
       {4, 11}},
      {"single: backup copy mark",
       Kind::Single,
       [](CorrectionTest& t) { t.SingleFrame()->CB_BackupCopy->setChecked(false); },
       1,
       true,
       {13}},
      {"single: teeth over two bytes and the text",
       Kind::Single,
       [](CorrectionTest& t) {
         t.SingleFrame()->E_Zub->setText(QStringLiteral("300"));
         t.SingleFrame()->E_SlugInf->setText(QStringLiteral("S2"));
       },
       3,
       false,
       {5, 6, 32}},
      {"first six-component layout: serial",
       Kind::MultiV1,
       [](CorrectionTest& t) { t.MultiFrame()->E_Nomer->setText(QStringLiteral("9")); },
       1,
       false,
       {6}},
      {"second six-component layout: maximum speed",
       Kind::MultiV2,
       [](CorrectionTest& t) { t.MultiFrame()->E_MaxSkor->setText(QStringLiteral("7")); },
       1,
       false,
       {41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
    Open(c.kind);
    ASSERT_NE(dialog_->Frame(), nullptr);
    const ServiceInfoBytes before = model_->ServiceInfo();
    c.edit(*this);
    Write();
    EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Запись прошла успешно"));
    EXPECT_EQ(pauser_->Count(150), c.bytePauses);
    EXPECT_EQ(pauser_->Count(1500), c.backupWait ? 1u : 0u);
    // The per-byte pauses all come before the first poll.
    const auto firstPoll = std::find(pauser_->pauses.begin(), pauser_->pauses.end(), 200u);
    EXPECT_EQ(std::count(firstPoll, pauser_->pauses.end(), 150u), 0);
    const ServiceInfoBytes after = model_->ServiceInfo();
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) changed.push_back(i);
    EXPECT_EQ(changed, c.changed);
    EXPECT_TRUE(MeasuringRunsAgain());
  }
}

// The multi-component dialog's frame by the low byte of the detailed decoder type, and its size:
// the frame's width, its height plus the two panels; without a frame the designed size and no
// write.
TEST(CorrectionMultiFrame, FrameAndSizeByDetailedType) {
  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  struct Case {
    uint16_t detail;
    bool frame;
    ServiceInfoLayout layout;
  };
  for (const Case& c :
       {Case{0, true, ServiceInfoLayout::MultiV1}, Case{1, true, ServiceInfoLayout::MultiV2},
        Case{2, true, ServiceInfoLayout::TwoComponentV2I}, Case{0x0101, true, ServiceInfoLayout::MultiV2},
        Case{3, false, {}}, Case{0x00FF, false, {}}}) {
    SCOPED_TRACE(c.detail);
    CallLog log;
    ChannelConfig config;
    config.DecoderTypeDetail = c.detail;
    TestWindow window(nullptr, &host, &config, 1, &log);
    window.State().SetServiceInfo(Q7DeviceModel::SixComponentServiceInfo(1));
    window.State().SetIdentified(1);
    TFCorrectionTrMulti dialog(window.DialogOwners().Writes());
    ASSERT_EQ(dialog.Frame() != nullptr, c.frame);
    EXPECT_EQ(dialog.BBZapis->isEnabled(), c.frame);
    if (!c.frame) {
      EXPECT_EQ(dialog.size(), QSize(758, 597));
      continue;
    }
    EXPECT_EQ(dialog.Frame()->Layout(), c.layout);
    const QSize frame = dialog.Frame()->DesignedSize();
    EXPECT_EQ(dialog.size(), QSize(frame.width(), frame.height() + 74));
    EXPECT_FALSE(dialog.Frame()->ReadOnly());
  }
}

TEST_F(CorrectionTest, ServiceInformationThatNeverComesIsATimeoutNotAnError) {
  Open(Kind::Single);
  model_->SetServiceInfoReady(false);
  pauser_->pollLimit = std::chrono::milliseconds(10);
  Write();
  EXPECT_EQ(pauser_->pauses, std::vector<uint32_t>(10, 200u));
  EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Таймаут при записи в EEPROM"));
  EXPECT_TRUE(dialog_->L_Result->styleSheet().contains(QStringLiteral("red")));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Начало записи в EEPROM", "Конец записи в EEPROM - Таймаут"}));
  EXPECT_EQ(host_.ProtocolLines().back().colour, clRed);
  EXPECT_FALSE(ShowedTransducerInfo());
  EXPECT_TRUE(dialog_->BBZapis->isEnabled());
}

// A transducer that stores a byte wrongly: the error, and both blocks in the log. A status byte
// that differs is no difference.
TEST_F(CorrectionTest, ReadBackIsComparedWithoutTheStatusByte) {
  struct Case {
    Kind kind;
    size_t byte;
    bool same;
  };
  for (const Case& c :
       {Case{Kind::Single, 4, false}, Case{Kind::Single, 3, true}, Case{Kind::MultiV1, 25, true},
        Case{Kind::MultiV1, 40, true}, Case{Kind::MultiV1, 31, false}}) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " byte " << c.byte);
    TearDown();
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
    Open(c.kind);
    const size_t byte = c.byte;
    model_->SetServiceInfoWriteFilter([byte](ServiceInfoBytes& b) { b[byte] ^= 0x01; });
    const ServiceInfoBytes before = model_->ServiceInfo();
    const size_t logBefore = LogText().size();
    Write();
    const std::string log = LogText().substr(logBefore);
    if (c.same) {
      EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Запись прошла успешно"));
      continue;
    }
    EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Ошибка записи в EEPROM"));
    EXPECT_EQ(Lines().back(), "Конец записи в EEPROM - Ошибка");
    EXPECT_EQ(host_.ProtocolLines().back().colour, clRed);
    EXPECT_NE(log.find("Не совпала служебная информация"), std::string::npos);
    char head[16];
    std::snprintf(head, sizeof head, "%02X %02X %02X", before[0], before[1], before[2]);
    EXPECT_NE(log.find(std::string("POC1: ") + head), std::string::npos) << log;
    EXPECT_NE(log.find("POC2: "), std::string::npos) << log;
    EXPECT_FALSE(ShowedTransducerInfo());
  }
}

// The stop or the write refused: the error once, no write after a refused stop, and measuring
// running again in both cases.
TEST_F(CorrectionTest, RefusedStopOrWriteIsAnErrorAndMeasuringRunsAgain) {
  for (bool stopFails : {true, false}) {
    SCOPED_TRACE(stopFails ? "stop" : "write");
    TearDown();
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
    Open(Kind::Single);
    if (stopFails) {
      decoder_->failStop = true;
    } else {
      model_->SetFault(65, Q7DeviceModel::Fault::Exception, 4);
    }
    SingleFrame()->E_KorrektPlus->setText(QStringLiteral("99"));
    Write();
    EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Ошибка записи в EEPROM"));
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Начало записи в EEPROM", "Конец записи в EEPROM - Ошибка"}));
    EXPECT_EQ(model_->RequestCount(65), stopFails ? 0u : 1u);
    EXPECT_NE(model_->ServiceInfo()[4], 99);
    EXPECT_TRUE(pauser_->pauses.empty());
    EXPECT_TRUE(MeasuringRunsAgain()) << "measuring stopped for the write was not started again";
    EXPECT_TRUE(dialog_->BBZapis->isEnabled());
    EXPECT_FALSE(ShowedTransducerInfo());
  }
}

TEST_F(CorrectionTest, LayoutWithoutFrameWritesNothing) {
  Open(Kind::MultiV1, 3);
  EXPECT_EQ(dialog_->Frame(), nullptr);
  EXPECT_FALSE(dialog_->BBZapis->isEnabled());
  EXPECT_EQ(dialog_->size(), QSize(758, 597));
  model_->ClearRequests();
  dialog_->BBZapisClick();
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_EQ(dialog_->ProgressWindow(), nullptr);
  EXPECT_EQ(model_->RequestCount(65), 0u);
  EXPECT_FALSE(CoilZeroSwitchedOff(model_->Requests()));
  EXPECT_TRUE(Lines().empty());
}

// A value the frame refuses writes nothing and leaves the button usable.
TEST_F(CorrectionTest, RefusedValueWritesNothing) {
  Open(Kind::Single);
  testsupport::RecordedBoxes boxes;
  SingleFrame()->E_KorrektPlus->setText(QString());
  model_->ClearRequests();
  dialog_->BBZapisClick();
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(model_->RequestCount(65), 0u);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(dialog_->BBZapis->isEnabled());
}

// The window asks for a new frame while the write runs: the edited frame stays until the write
// has ended, then the frame shows the window's service information.
TEST_F(CorrectionTest, FrameRebuildWaitsForTheWrite) {
  Open(Kind::Single);
  SingleFrame()->E_KorrektPlus->setText(QStringLiteral("42"));
  model_->ClearRequests();
  dialog_->BBZapisClick();
  ASSERT_TRUE(dialog_->Busy());
  TRParamFrame* during = dialog_->Frame();
  dialog_->CreateParamFrame();
  EXPECT_EQ(dialog_->Frame(), during);
  ASSERT_TRUE(RunUntil([&] { return !dialog_->Busy(); }));
  EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Запись прошла успешно"));
  EXPECT_NE(dialog_->Frame(), during);
  ASSERT_NE(SingleFrame(), nullptr);
  EXPECT_EQ(model_->ServiceInfo()[4], 42);
}

// The window's Close waits while the write runs; the close is made when the write has ended.
TEST_F(CorrectionTest, WindowCloseWaitsForTheWrite) {
  Open(Kind::Single);
  dialog_->BBZapisClick();
  ASSERT_TRUE(dialog_->Busy());
  window_->Close();
  EXPECT_NE(testsupport::DecoderOf(*window_), nullptr) << "the decoder was closed under the write";
  ASSERT_TRUE(RunUntil([&] { return !dialog_->Busy(); }));
  EXPECT_EQ(dialog_->L_Result->text(), QStringLiteral("Запись прошла успешно"));
}

TEST(AnimateProgressBar, Form) {
  QWidget parent;
  TFAnimateProgressBar bar(&parent);
  EXPECT_EQ(bar.windowTitle(), QStringLiteral("Процесс записи в EEPROM"));
  EXPECT_EQ(bar.size(), QSize(366, 100));
  EXPECT_TRUE(bar.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(bar.Label1->wordWrap());
  EXPECT_EQ(bar.Label1->text(),
            QStringLiteral("Подождите. Процес записи в EEPROM может занять несколько  секунд"));
}

}  // namespace
