// The Initiator window offscreen against the set-up responder on a pty: the speed search, the
// write, the reboot at exit, cancelling by closing, the settings and the help windows.
#include "initiator/initiator_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>

#include "devicesim/setup_responder.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "platform/qt/message_box.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_machine.h"
#include "tests/support/port_lists.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

using namespace initiator;
using devicesim::SetupResponder;

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("initiator_test", true));

class InitiatorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    previous = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r);
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous);
    platform::RegistryHive::SetCurrentUserPath({});
  }
  bool Idle(TFInitiator& form) {
    return testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return !form.Busy();
    });
  }
  bool Closed(TFInitiator& form) {
    return testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return !form.isVisible() && !form.Busy();
    });
  }
  QStringList Texts() const {
    QStringList out;
    for (const auto& b : boxes) out << b.text;
    return out;
  }
  size_t Tests(const SetupResponder& dev) const {
    size_t n = 0;
    for (const auto& h : dev.HeardRequests()) n += h.bytes.size() == 5 && h.bytes[1] == 0x00 ? 1 : 0;
    return n;
  }

  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts{[](Timeouts& t) {
    t.setupReadMs = 400;  // the responder answers well within this also on a loaded machine
    t.setupPauseMs = 10;
  }};
  std::vector<platform::MessageBoxRequest> boxes;
  platform::MessageBoxHandler previous;
};

// Shown at start, centred as at its tallest, before the window manager has framed it (as on a
// loaded machine): the frame it is still to add (its title bar) on the screen, also when the window
// is taller than the screen; and after it grows by the current-generation decoders' panel.
TEST_F(InitiatorWindow, ItsTitleBarIsOnTheScreenAtStartAndAfterItGrows) {
  const platform::FrameProbe previousProbe = platform::SetFrameProbe([](const QWidget*) { return false; });
  TFInitiator form;
  form.show();
  const QRect work = form.screen()->availableGeometry();
  auto titleTop = [&form] { return form.geometry().top() - platform::FrameMarginsOf(&form).top(); };
  auto frameLeft = [&form] { return form.geometry().left() - platform::FrameMarginsOf(&form).left(); };
  EXPECT_GE(titleTop(), work.top()) << "client at " << form.x() << "," << form.y();
  EXPECT_GE(frameLeft(), work.left());
  auto* type = form.findChild<QComboBox*>("CBDecoderType");
  ASSERT_NE(type, nullptr);
  type->setCurrentIndex(type->findText(QStringLiteral("D35 (RS-485, MODBUS)")));
  QCoreApplication::processEvents();
  EXPECT_GE(titleTop(), work.top()) << "client at " << form.x() << "," << form.y();
  platform::SetFrameProbe(previousProbe);
}

TEST_F(InitiatorWindow, SearchFindsTheDecoderOnTheSixthTryThenOnTheThirdAfterAPowerCycle) {
  // A D15 at 9600 with even parity: the list's item 1.
  SetupResponder dev(
      {.comNumber = 11, .code = kCodeD15, .address = 1, .line = {9600, 2, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(11);
  form.CBParityIsx->setCurrentIndex(1);
  form.CBParity->setCurrentIndex(1);
  form.CBSpeedIsx->setCurrentIndex(0);
  form.CBSpeed->setCurrentIndex(5);  // 38400
  form.CBAutoSpeed->click();
  EXPECT_FALSE(form.CBSpeedIsx->isEnabled());
  form.BBOK->click();
  EXPECT_TRUE(form.PWait->isVisible());
  EXPECT_FALSE(form.BBOK->isEnabled());
  ASSERT_TRUE(Idle(form));
  EXPECT_FALSE(form.PWait->isVisible());
  EXPECT_EQ(form.LastWrite().tries, 6);
  EXPECT_EQ(form.CBSpeedIsx->currentText(), "9600");
  EXPECT_EQ(Tests(dev), 6u);
  // Automatic reboot off: the success box, then the power-cycle box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Запись прошла успешно");
  EXPECT_EQ(boxes[0].title, QString::fromUtf8(kInitiatorCaption));
  EXPECT_EQ(boxes[1].text, QString::fromUtf8(kPowerCycle));
  EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
  EXPECT_TRUE(dev.Pending());

  dev.PowerCycle();
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{38400, 2, platform::kStopOne}));
  boxes.clear();
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.LastWrite().tries, 3);
  EXPECT_EQ(form.CBSpeedIsx->currentText(), "38400");
  EXPECT_EQ(Texts().first(), "Запись прошла успешно");
  form.close();
  ASSERT_TRUE(Closed(form));
  EXPECT_EQ(dev.RebootsReceived(), 0u);
}

TEST_F(InitiatorWindow, TheDecoderOnAUsbAdapterIsChosenFromThePortList) {
  // The decoder behind an FTDI adapter that the machine shows as ttyUSB0 (not mapped by hand).
  SetupResponder dev(
      {.comNumber = 200, .code = kCodeD15, .address = 1, .line = {9600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  ASSERT_EQ(platform::RegistryHive::CurrentUser().DeleteValue(platform::kPortsKey, "COM200"),
            platform::RegStatus::Ok);
  testsupport::FakeMachine machine(env.deviceRoot());
  machine.AddUart(0, true);
  machine.Plug(testsupport::FakeMachine::Ftdi("ttyUSB0", "A50285BI"), dev.SlavePath());
  TFInitiator form;
  form.show();
  ASSERT_TRUE(testsupport::PortListsShown());
  EXPECT_EQ(testsupport::PortTexts(*form.CBComPorts),
            (QStringList{"COM1 (ttyS0)", "COM2 — FT232R USB UART"}));
  EXPECT_EQ(form.CBComPorts->currentText(), "COM1 (ttyS0)");  // the number of the first start
  // The adapter chosen: its number goes into the field, and the write reaches the decoder.
  form.CBComPorts->setCurrentIndex(1);
  emit form.CBComPorts->activated(1);
  EXPECT_EQ(form.CSENumber->value(), 2);
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(Texts().first(), "Запись прошла успешно");
  EXPECT_EQ(Tests(dev), 1u);
  // A number typed in chooses its port; one that is not there leaves the list without a choice.
  form.CSENumber->setValue(1);
  EXPECT_EQ(form.CBComPorts->currentText(), "COM1 (ttyS0)");
  form.CSENumber->setValue(9);
  EXPECT_EQ(form.CBComPorts->currentIndex(), -1);
  form.CSENumber->setValue(2);
  form.close();
  ASSERT_TRUE(Closed(form));
}

TEST_F(InitiatorWindow, TheWrongParityTriesEverySpeedThenReportsTheError) {
  SetupResponder dev(
      {.comNumber = 12, .code = kCodeD15, .address = 1, .line = {9600, 2, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(12);
  form.CBParityIsx->setCurrentIndex(2);  // odd
  form.CBAutoSpeed->click();
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.LastWrite().tries, 8);
  EXPECT_EQ(Tests(dev), 8u);
  // The Part's text, then the port, the address and why.
  ASSERT_EQ(Texts().size(), 1);
  const QStringList lines = Texts().first().split('\n');
  ASSERT_EQ(lines.size(), 2) << Texts().first().toStdString();
  EXPECT_EQ(lines[0], "Запись завершилась с ошибкой");
  EXPECT_TRUE(lines[1].startsWith("COM12, адрес 1: декодер не ответил — ")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QString::fromStdString(RetCodeText(form.LastWrite().lastCode))))
      << lines[1].toStdString();
  EXPECT_TRUE(form.BBOK->isEnabled());
}

TEST_F(InitiatorWindow, RebootOnSendsRunSbrosAtExitOnThePresentLine) {
  SetupResponder dev(
      {.comNumber = 13, .code = kCodeD31, .address = 1, .line = {115200, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(13);
  form.CBDecoderType->setCurrentIndex(3);
  EXPECT_TRUE(form.HoldingRegisterPanel->isVisible());
  EXPECT_EQ(form.CSpinEdit1->minimum(), 1);
  EXPECT_EQ(form.CSpinEdit1->value(), 1);
  form.CBSpeedIsx->setCurrentIndex(7);
  form.CBSpeed->setCurrentIndex(6);  // 57600
  form.CBAutoSbros->click();
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(Texts(), QStringList{"Запись прошла успешно"});
  const auto heard = dev.HeardRequests();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].bytes, WithCrc(InitDeviceRequest(kCodeD31, 1, [] {
              NewParameters p;
              p.address = 1;
              p.speed = 57600;
              p.averaging = 1;
              p.flags = 9;
              return p;
            }())));
  form.close();
  ASSERT_TRUE(Closed(form));
  // The request was written before the window let go; the responder takes it on its own thread.
  EXPECT_TRUE(testsupport::Eventually([&] { return dev.RebootsReceived() == 1u; }));
  EXPECT_EQ(dev.RebootsReceived(), 1u);
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{57600, 0, platform::kStopOne}));
  EXPECT_EQ(Texts(), QStringList{"Запись прошла успешно"});
}

TEST_F(InitiatorWindow, ClosingDuringAWriteCancelsItWithoutABox) {
  SetupResponder dev(
      {.comNumber = 14, .code = kCodeD15, .address = 1, .line = {9600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  dev.SetFault(SetupResponder::Fault::Silence);
  testsupport::ScopedTimeouts longer([](Timeouts& t) { t.setupReadMs = 60000; });
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(14);
  form.CBAutoSbros->click();
  form.BBOK->click();
  ASSERT_TRUE(testsupport::Eventually([&] { return !dev.HeardRequests().empty(); }));
  form.close();
  ASSERT_TRUE(Closed(form));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dev.HeardRequests().size(), 1u);  // no reboot: nothing was written
}

// The reboot at exit after a write cancelled by the close: the write lets the port go on its own
// thread, the reboot (on another) opens it only then, and nothing of the cancelled write is shown.
TEST_F(InitiatorWindow, ClosingDuringASecondWriteCancelsItThenRebootsOnceThePortIsFree) {
  SetupResponder dev(
      {.comNumber = 15, .code = kCodeD31, .address = 1, .line = {115200, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(15);
  form.CBDecoderType->setCurrentIndex(3);
  form.CBSpeedIsx->setCurrentIndex(7);
  form.CBSpeed->setCurrentIndex(6);  // 57600
  form.CBAutoSbros->click();
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  ASSERT_EQ(Texts(), QStringList{"Запись прошла успешно"});

  // The second write meets a silent line and waits on its read.
  dev.SetFault(SetupResponder::Fault::Silence);
  testsupport::ScopedTimeouts longer([](Timeouts& t) { t.setupReadMs = 60000; });
  const size_t before = dev.HeardRequests().size();
  form.BBOK->click();
  ASSERT_TRUE(testsupport::Eventually([&] { return dev.HeardRequests().size() > before; }));
  dev.SetFault(SetupResponder::Fault::None);
  form.close();
  ASSERT_TRUE(Closed(form));
  // The request was written before the window let go; the responder takes it on its own thread.
  EXPECT_TRUE(testsupport::Eventually([&] { return dev.RebootsReceived() == 1u; }));
  EXPECT_EQ(dev.RebootsReceived(), 1u);
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{57600, 0, platform::kStopOne}));
  EXPECT_EQ(Texts(), QStringList{"Запись прошла успешно"})
      << "neither the cancelled write nor the reboot gave a box";
}

TEST_F(InitiatorWindow, ClosingWithoutAWriteSendsNothingAndStoresTheSettingsInOrder) {
  SetupResponder dev(
      {.comNumber = 15, .code = kCodeD15, .address = 1, .line = {9600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  {
    TFInitiator form;
    form.show();
    // First start: D15 and the defaults.
    EXPECT_EQ(form.CBDecoderType->currentIndex(), 0);
    EXPECT_EQ(form.CBDecoderType->currentText(), "D15 (RS-485, MODBUS)");
    EXPECT_FALSE(form.HoldingRegisterPanel->isVisible());
    EXPECT_EQ(form.CBSpeedIsx->currentText(), "9600");
    EXPECT_EQ(form.CBParityIsx->currentText(), "Нет бита четности");
    EXPECT_EQ(form.CBParity->itemText(1), "Дополнение до четности");
    EXPECT_EQ(form.CBParity->itemText(2), "Дополнение до нечетности");
    form.CSENumber->setValue(15);
    form.CBDecoderType->setCurrentIndex(4);
    EXPECT_EQ(form.CSpinEdit1->minimum(), 100);
    form.CBAutoSbros->click();
    form.CSEDeviceAddress->setValue(9);
    form.CBSpeed->setCurrentIndex(4);
    form.CBParity->setCurrentIndex(2);
    form.CBStopBits->setCurrentIndex(1);
    form.close();
    ASSERT_TRUE(Closed(form));
  }
  EXPECT_TRUE(dev.HeardRequests().empty());
  platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kInitiatorKey));
  EXPECT_EQ(reg.GetValueNames(),
            (std::vector<std::string>{"NCOMPortInitiator", "AutoSbros", "DecoderTypeIndex",
                                      "DeviceAddressInitiator", "ComPortSpeedIndexInitiator",
                                      "ComPortParityInitiator", "ComPortStopBitsInitiator"}));
  // The next start: the stored new parameters fill both groups.
  TFInitiator next;
  next.show();
  EXPECT_EQ(next.CSENumber->value(), 15);
  EXPECT_TRUE(next.CBAutoSbros->isChecked());
  EXPECT_EQ(next.CBDecoderType->currentIndex(), 4);
  EXPECT_EQ(next.DecoderCode(), kCodeD35);
  for (QComboBox* b : {next.CBSpeedIsx, next.CBSpeed}) EXPECT_EQ(b->currentIndex(), 4);
  for (QComboBox* b : {next.CBParityIsx, next.CBParity}) EXPECT_EQ(b->currentIndex(), 2);
  for (QComboBox* b : {next.CBStopBitsIsx, next.CBStopBits}) EXPECT_EQ(b->currentIndex(), 1);
  for (QSpinBox* s : {next.CSEDeviceAddressIsx, next.CSEDeviceAddress}) EXPECT_EQ(s->value(), 9);
  EXPECT_FALSE(next.CBAutoSpeed->isChecked());
}

TEST_F(InitiatorWindow, StoredIndexesOutsideTheirListsTakeTheDefaults) {
  platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kInitiatorKey, true));
  for (const char* name : {"DecoderTypeIndex", "ComPortSpeedIndexInitiator", "ComPortParityInitiator",
                           "ComPortStopBitsInitiator", "NCOMPortInitiator", "DeviceAddressInitiator"})
    reg.WriteInteger(name, 300);
  reg.CloseKey();
  TFInitiator form;
  form.show();
  EXPECT_EQ(form.CBDecoderType->currentIndex(), 0);
  EXPECT_EQ(form.CBSpeedIsx->currentIndex(), 2);
  EXPECT_EQ(form.CBParity->currentIndex(), 0);
  EXPECT_EQ(form.CBStopBits->currentIndex(), 0);
  EXPECT_EQ(form.CSENumber->value(), 1);
  EXPECT_EQ(form.CSEDeviceAddress->value(), 1);
}

TEST_F(InitiatorWindow, AnUnreadableStoreIsReportedAtStartAndAtClose) {
  std::filesystem::create_directory(env.root() / "dir.reg");  // a hive that cannot be read
  platform::RegistryHive hive(env.root() / "dir.reg");
  TFInitiator form(hive);
  form.show();
  EXPECT_EQ(Texts(), QStringList{"Невозможно открыть раздел системного реестра"});
  EXPECT_EQ(form.CBDecoderType->currentIndex(), 0);
  form.close();
  ASSERT_TRUE(Closed(form));
  // The settings are written on the registry's writer thread; its failure comes back as a box.
  EXPECT_TRUE(testsupport::Eventually([this] {
    QCoreApplication::processEvents();
    return Texts().size() == 2;
  }));
  EXPECT_EQ(Texts(), QStringList({"Невозможно открыть раздел системного реестра",
                                  "Невозможно открыть раздел системного реестра"}));
}

TEST_F(InitiatorWindow, HelpWindowsShowTheirLines) {
  TFInitiator form;
  form.show();
  struct Case {
    int type;
    const char* name;
    const char* first;
  } cases[] = {{0, "TFHelp",
                "    1. Декодеры D15 и D27 для работы в сети MODBUS поставляются со следующими исходными "},
               {4, "TFHelp4", "    1. Декодеры D31 и D35 поставляются со следующими исходными "}};
  for (const auto& c : cases) {
    form.CBDecoderType->setCurrentIndex(c.type);
    form.BBHelp->click();
    auto* help = form.findChild<QDialog*>(c.name);
    ASSERT_NE(help, nullptr) << c.name;
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "Помощь");
    auto* memo = help->findChild<QPlainTextEdit*>();
    const QStringList lines = memo->toPlainText().split('\n');
    EXPECT_EQ(lines.first(), QString::fromUtf8(c.first));
    // Each line of the text stands whole on one line of the window: no wrap after a word, no
    // part of a line to scroll to.
    QCoreApplication::processEvents();
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0) << c.name;
    help->findChild<QPushButton*>("BitBtn1")->click();
    QCoreApplication::processEvents();
  }
}

TEST_F(InitiatorWindow, APortThatCannotBeOpenedGivesItsBox) {
  platform::RegistryHive::CurrentUser().WriteString(platform::kPortsKey, "COM16",
                                                    (env.root() / "none").string());
  TFInitiator form;
  form.show();
  form.CSENumber->setValue(16);
  form.BBOK->click();
  ASSERT_TRUE(Idle(form));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QString::fromUtf8(kInitComPortError));
  EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
}

}  // namespace
