// The demonstrator's window offscreen against real peers: the RTU line on a pty, the simulated USB
// device, the loopback Ethernet unit, the CAN unit on the virtual bus; its stored settings and
// connection dialogs on a temporary registry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <thread>

#include "bramwell/dialogs.h"
#include "bramwell/main_form.h"
#include "devicesim/can_unit_sim.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/serial_device_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "devicesim/usb_sim_device.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_machine.h"
#include "tests/support/port_lists.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace {

// Declared just before a form: joins the workers the form retired (a decoder's close) once the
// form is gone, before the simulators declared earlier go.
struct JoinRetiredWorkers {
  // Locals are destroyed in reverse order, so this runs after the form's destructor. Declared
  // after the form, it would join before the form had retired its worker.
  ~JoinRetiredWorkers() { platform::TRequestRunner::JoinRetired(); }
};

using namespace bramwell;
using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;
using platform::RegistryHive;

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("bramwell_main_window_test"));

// The simulated line and the form must name the same port, so both take it from here.
constexpr int kCom = 6;

// Handling one event can post further ones, hence several rounds. It does not wait for other
// threads; a result that a worker still has to deliver needs Until.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

template <typename Condition>
bool Until(Condition condition) {
  // The event loop is turned before each check, because what the workers report reaches the
  // widgets through it. Sleeping alone would never make the condition true.
  return testsupport::Eventually(
      [&] {
        Settle();
        return condition();
      },
      std::chrono::seconds(10));
}

// Answers each message box with OK and keeps its text, so that no box blocks a test. The earlier
// handler comes back at the end of the scope, which lets these objects nest as long as they end in
// reverse order.
class Boxes {
 public:
  Boxes() {
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      shown.push_back(r.text.toStdString());
      return QMessageBox::Ok;
    });
  }
  ~Boxes() { platform::SetMessageBoxHandler(previous_); }
  std::vector<std::string> shown;

 private:
  platform::MessageBoxHandler previous_;
};

// Answers every modal dialog: act on it, then OK (or Cancel).
class Dialogs {
 public:
  // The object must live across the click that opens the dialog. act may be null, which leaves the
  // dialog as the form filled it; ok chooses between accepting and rejecting.
  explicit Dialogs(std::function<void(QDialog&)> act, bool ok = true) {
    previous_ = platform::SetModalDialogHandler([act, ok](QDialog& d) {
      if (act) act(d);
      if (ok)
        d.accept();
      else
        d.reject();
      // accept and reject have set the result already, so it can be handed back as the modal
      // answer without an event loop for the dialog.
      return d.result();
    });
  }
  ~Dialogs() { platform::SetModalDialogHandler(previous_); }

 private:
  platform::ModalDialogHandler previous_;
};

// The index is the place in the list, not the type code. The change handler is called directly
// because a combo box reports no change when the index is already the current one.
void SelectKind(TMainForm& form, int index) {
  form.CBDecoderType->setCurrentIndex(index);
  form.CBDecoderTypeChange();
}

// Sets a panel's address after its first change event (which chooses "0000") has passed.
void UseAddress(CommandPanel& p, int index) {
  p.firstChange = false;
  p.address->setCurrentIndex(index);
}

// Rows count from 1, so register n is in row n + 1; column 2 holds the value. A cell without an
// item reads as empty, the same as a cell with empty text.
QString Cell(QTableWidget* grid, int row) {
  auto* item = grid->item(row - 1, 2);
  return item ? item->text() : QString();
}

class BramwellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a form exists. A request that gets no answer then costs 300 ms; tests that need a
    // request to hang raise this later.
    timeouts_->modbusAnswerMs = 300;
    timeouts_->q7IdPauseMs = 1;
  }
  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
};

// ---- settings and dialogs -------------------------------------------------------------------

TEST_F(BramwellWindowTest, FirstStartChoosesNoKind) {
  JoinRetiredWorkers joinAfterTheForm;
  TMainForm form;
  // Nothing has been stored, not even the settings key, so no kind is chosen. This differs from a
  // key that exists without the value, which gives index 1 in StoredKindIndex.
  EXPECT_EQ(form.CBDecoderType->currentIndex(), -1);
  EXPECT_FALSE(form.BConnection->isEnabled());
  EXPECT_EQ(form.SGCoils->rowCount(), 0);
}

TEST_F(BramwellWindowTest, StoredKindIndex) {
  struct Case {
    const char* name;
    std::optional<uint32_t> stored;
    int chosen;
  };
  // Indexes up to 10 are accepted and 11 is one too far. FFFFFFFF is -1 as a signed number and
  // also leaves nothing chosen.
  const Case cases[] = {
      {"absent", std::nullopt, 1}, {"eleven", 11u, -1}, {"minus one", 0xFFFFFFFFu, -1}, {"ten", 10u, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& hive = RegistryHive::CurrentUser();
    hive.CreateKey(kRegistryKey);
    // The cases share one registry, so the value of the case before must go, or "absent" would not
    // be absent.
    hive.DeleteValue(kRegistryKey, "DecoderTypeIndex");
    if (c.stored) hive.WriteDword(kRegistryKey, "DecoderTypeIndex", *c.stored);
    JoinRetiredWorkers joinAfterTheForm;
    TMainForm form;
    EXPECT_EQ(form.CBDecoderType->currentIndex(), c.chosen);
    EXPECT_EQ(form.BConnection->isEnabled(), c.chosen >= 0);
    // The kind at index 1 has the map of 18 input registers, laid out at the start without a
    // connection.
    if (c.chosen == 1) {
      EXPECT_EQ(form.SGInputRegisters->rowCount(), 18);
    }
  }
}

TEST_F(BramwellWindowTest, MaximisedStoresOnlyTheState) {
  {
    JoinRetiredWorkers joinAfterTheForm;
    TMainForm form;
    form.showMaximized();
    Settle();
    // Closing writes the settings. The block ends the form before the registry is read.
    form.close();
  }
  auto& hive = RegistryHive::CurrentUser();
  uint32_t state = 0, left = 0;
  ASSERT_EQ(hive.ReadDword(kRegistryKey, "WindowState", state), platform::RegStatus::Ok);
  EXPECT_EQ(state, 2u);
  // A maximised window has no position of its own worth keeping, so no Left value may appear
  // beside the state.
  EXPECT_NE(hive.ReadDword(kRegistryKey, "Left", left), platform::RegStatus::Ok);
}

TEST_F(BramwellWindowTest, ServerAddressIsCutTo255) {
  RegistryHive::CurrentUser().CreateKey(kRegistryKey);
  RegistryHive::CurrentUser().WriteString(kRegistryKey, "ServerAddress", std::string(300, 'a'));
  JoinRetiredWorkers joinAfterTheForm;
  TMainForm form;
  // 300 characters are stored and 255 come back, the same limit the Ethernet dialog puts on its
  // field.
  EXPECT_EQ(form.ServerAddress.size(), 255u);
}

TEST_F(BramwellWindowTest, ComPortDialog) {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  RtuLineSim line({.comNumber = 3});
  line.AddDevice(5, model);
  // The simulated line has to run before the dialog opens, or COM3 would not be among the ports
  // found.
  ASSERT_TRUE(line.Start());
  LineSettings settings{0, 8, 1, 0};
  uint32_t port = 3, address = 5;
  {
    // Type 11 is an RS-485 kind, so the dialog gets a device address to edit. For type 9 below,
    // the address pointer is null and the field stays hidden.
    TFComPortDialog dialog(nullptr, 11, &address, &settings, &port);
    // The port list is filled in the background; the number and text can be checked only after it
    // has arrived.
    ASSERT_TRUE(testsupport::PortListsShown());
    EXPECT_EQ(dialog.CBComPortNumber->Number(), 3);
    EXPECT_TRUE(dialog.CBComPortNumber->currentText().startsWith("COM3 ("));
    EXPECT_EQ(dialog.CBComPortSpeed->currentIndex(), -1);  // stored speed 0: none chosen
    EXPECT_EQ(dialog.CBComPortParity->currentText(), QString::fromUtf8("Дополнение до четности"));
    // The text goes straight into the spin box's inner edit, as typing would put it there. 200 is
    // above the range and is stored as 127.
    dialog.CSEDeviceAddress->findChild<QLineEdit*>()->setText("200");
    dialog.accept();
  }
  EXPECT_EQ(address, 127u);
  EXPECT_EQ(settings.speed, 0u);
  EXPECT_EQ(settings.parity, 1u);  // the stored code stays
  {
    TFComPortDialog dialog(nullptr, 9, nullptr, &settings, &port);
    // The same stored code, 1, reads as even parity for type 11 and as odd parity for type 9. The
    // code is what is kept, so its meaning depends on the decoder type.
    EXPECT_EQ(dialog.CBComPortParity->currentText(), QString::fromUtf8("Дополнение до нечетности"));
    EXPECT_FALSE(dialog.CSEDeviceAddress->isVisibleTo(&dialog));
  }
  uint32_t id = 0, filter = 0, rate = 0;
  TFCANDialog can(nullptr, &id, &filter, &rate, &port);
  ASSERT_TRUE(testsupport::PortListsShown());
  // Port 3 came from the serial dialog and is not among the CAN interfaces, so nothing is chosen.
  // Accepting without a choice leaves the port at 3.
  EXPECT_EQ(can.CBComPortNumber->currentIndex(), -1);
  // K is not a hexadecimal digit; what remains of the text is the 4 after it.
  can.E_AcceptanceFilter->setText("12K4");
  can.E_MessageID->setText("7f0");
  can.accept();
  EXPECT_EQ(filter, 4u);
  EXPECT_EQ(id, 0x7F0u);
  // The rate went in as 0 and comes out as 250000, the dialog's default.
  EXPECT_EQ(rate, 250000u);
  EXPECT_EQ(port, 3u);
}

TEST_F(BramwellWindowTest, ThePortDialogsOfferTheMachinesAdaptersAndCanInterfaces) {
  testsupport::FakeMachine machine(env_.deviceRoot());
  // The fake machine has one built-in UART and one USB adapter, which become COM1 and COM2, and a
  // CAN interface that must not show up among the serial ports.
  machine.AddUart(0, true);
  machine.Plug(testsupport::FakeMachine::Ftdi("ttyUSB0", "FT1"));
  machine.AddCan("can0", "gs_usb", "CANable");
  LineSettings settings{115200, 8, 0, 0};
  uint32_t port = 7, address = 1;
  {
    TFComPortDialog dialog(nullptr, 11, &address, &settings, &port);
    ASSERT_TRUE(testsupport::PortListsShown());
    EXPECT_EQ(testsupport::PortTexts(*dialog.CBComPortNumber),
              (QStringList{"COM1 (ttyS0)", QString::fromUtf8("COM2 — FT232R USB UART")}));
    EXPECT_EQ(dialog.CBComPortNumber->currentIndex(), -1);  // COM7 is not there
    // Plugged in while the dialog is open: there when the list opens.
    machine.Plug(testsupport::FakeMachine::Acm("ttyACM0", "5"));
    // Opening the list starts a new search, so the wait has to be repeated before the entries are
    // counted.
    dialog.CBComPortNumber->showPopup();
    ASSERT_TRUE(testsupport::PortListsShown());
    dialog.CBComPortNumber->hidePopup();
    ASSERT_EQ(dialog.CBComPortNumber->count(), 3);
    dialog.CBComPortNumber->setCurrentIndex(2);
    EXPECT_EQ(dialog.CBComPortNumber->currentText(), QString::fromUtf8("COM3 — STM32 Virtual ComPort"));
    dialog.accept();
  }
  EXPECT_EQ(port, 3u);
  uint32_t id = 0, filter = 0, rate = 0;
  TFCANDialog can(nullptr, &id, &filter, &rate, &port);
  ASSERT_TRUE(testsupport::PortListsShown());
  // CAN interfaces are numbered apart from serial ports: can0 is COM1 here although COM1 was ttyS0
  // in the other dialog.
  EXPECT_EQ(testsupport::PortTexts(*can.CBComPortNumber),
            QStringList{QString::fromUtf8("COM1 — can0 (CANable)")});
  EXPECT_FALSE(can.CB_BaudRate->toolTip().isEmpty());
  can.CBComPortNumber->setCurrentIndex(0);
  can.accept();
  EXPECT_EQ(port, 1u);
}

TEST_F(BramwellWindowTest, EthernetDialogStartsAtModbusTcp) {
  uint8_t protocol = 1;
  uint32_t port = 4000;
  std::string server = "10.0.0.1";
  // The stored protocol is 1 in both passes and the dialog starts at index 0 each time, so the
  // earlier choice is not offered again. It is written only by accepting, which the second pass
  // confirms.
  for (int pass = 0; pass < 2; ++pass) {
    TFEthernetDialog dialog(nullptr, &protocol, &port, &server);
    EXPECT_EQ(dialog.CBProtocolType->currentIndex(), 0);
    EXPECT_EQ(dialog.EServerAddress->text(), "10.0.0.1");
    EXPECT_EQ(dialog.EServerAddress->maxLength(), 255);
    dialog.CBProtocolType->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(protocol, 1);
  }
  EXPECT_EQ(port, 4000u);
}

TEST_F(BramwellWindowTest, CancelKeepsEveryValue) {
  Boxes boxes;
  JoinRetiredWorkers joinAfterTheForm;
  TMainForm form;
  form.ComPortNumber = 4;
  form.ComPortSpeed = 9600;
  form.MODBUS_DeviceAddress = 9;
  form.ServerAddress = "host";
  form.ServerBasePortNumber = 4000;
  // One kind for each dialog: the COM port, the Ethernet and the CAN one.
  for (int kind : {2, 6, 7}) {
    SelectKind(form, kind);
    // Changes whatever the dialog offers and then cancels, so a field that wrote its value before
    // OK would show in the comparisons below.
    Dialogs dialogs(
        [](QDialog& d) {
          for (auto* box : d.findChildren<QComboBox*>()) box->setCurrentIndex(box->count() - 1);
          for (auto* edit : d.findChildren<QLineEdit*>()) edit->setText("1");
        },
        false);
    form.BConnectionClick();
    EXPECT_FALSE(form.Connected());
    EXPECT_TRUE(form.BConnection->isEnabled());  // the same kind can be connected again at once
  }
  EXPECT_EQ(form.ComPortNumber, 4u);
  EXPECT_EQ(form.ComPortSpeed, 9600u);
  EXPECT_EQ(form.MODBUS_DeviceAddress, 9u);
  EXPECT_EQ(form.ServerAddress, "host");
  EXPECT_EQ(form.ServerBasePortNumber, 4000u);
  // Cancelling is not a failure to connect, so no message box may follow.
  EXPECT_TRUE(boxes.shown.empty());
}

// ---- the RTU line ---------------------------------------------------------------------------

class RtuWindowTest : public BramwellWindowTest {
 protected:
  // Brings up the device and the line before the form connects, then waits in two steps: the
  // button's text shows that the decoder is open, the cell that the first refresh has arrived.
  // Register 1 holds 0064 as a mark that an empty map could not show.
  void Start(int kindIndex, Q7DeviceModel::Config config) {
    // The RS-485 kinds send their words high byte first, so the model must match whatever
    // configuration the test passes.
    config.bigEndianWords = true;
    model_ = std::make_shared<Q7DeviceModel>(config);
    model_->SetHoldingRegister(1, 0x0064);
    model_->SetTransducerOn(true);
    line_.AddDevice(5, model_);
    ASSERT_TRUE(line_.Start());
    form_ = std::make_unique<TMainForm>();
    form_->ComPortNumber = kCom;
    form_->ComPortSpeed = 115200;
    form_->MODBUS_DeviceAddress = 5;
    SelectKind(*form_, kindIndex);
    // Accepts the port dialog unchanged, so the port, speed and address set above are used. It
    // ends with this method; a test that connects again needs its own.
    Dialogs dialogs(nullptr);
    form_->BConnectionClick();
    ASSERT_TRUE(Until([&] { return form_->BConnection->text() == QString::fromUtf8("Отключить"); }));
    ASSERT_TRUE(Until([&] { return Cell(form_->SGHoldingRegisters, 2) == "0064"; }));
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    // The retired worker may still be closing its decoder on the line. It has to end while the
    // line and the model, members of this fixture, still exist.
    platform::TRequestRunner::JoinRetired();
  }
  // The request the device took last, framed as the window shows it.
  QString LastReceived() {
    auto requests = model_->Requests();
    if (requests.empty()) return {};
    // The model keeps the request without address and CRC. Putting both back makes it comparable
    // with the text in the panel.
    return QString::fromStdString(RequestText(Framing::Rs485, 5, requests.back()));
  }
  void ExecuteAndWait(Panel panel, QLabel* answer) {
    // The old answer is cleared first, or the wait would end at once on the text of an earlier
    // request. A refused request writes no answer and would run into the time limit.
    answer->clear();
    form_->Execute(panel);
    ASSERT_TRUE(Until([&] { return !answer->text().isEmpty(); }));
  }

  // Declared before the form so that it is destroyed after it.
  RtuLineSim line_{{.comNumber = kCom}};
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(RtuWindowTest, D35ConnectsRefreshesWritesAndReads) {
  Boxes boxes;
  Start(2, Q7DeviceModel::Config{});
  EXPECT_EQ(form_->IndicatorState(), Indicator::Lime);
  EXPECT_FALSE(form_->CBDecoderType->isEnabled());
  // Register 0 = 0005 through panel 6: the device holds it, the shown request is what it took.
  CommandPanel& p6 = form_->PanelOf(Panel::Register);
  p6.values[0]->setText("0005");  // the first change chooses "0000"
  EXPECT_EQ(p6.address->currentIndex(), 0);
  model_->ClearRequests();
  ExecuteAndWait(Panel::Register, p6.answer1);
  EXPECT_EQ(model_->HoldingRegister(0), 5);
  EXPECT_EQ(p6.request->text(), LastReceived());
  EXPECT_EQ(p6.request->text(), "05 06 0000 0005 484d ");
  EXPECT_EQ(p6.answer1->text(), "05 06 0000 0005 484d ");
  // 0005 has bits 0 and 2 set, so rows 1 and 3 show "1" and rows 2 and 4 show "0".
  for (int row = 1; row <= 4; ++row) EXPECT_EQ(Cell(form_->SGCoils, row), row % 2 ? "1" : "0");
  // Coil 3 on through panel 5 (the refresh held so that it cannot overwrite the cells at once):
  // the coil cell and bit 3 of register 0's cell.
  form_->MemoryUpdateTimer.stop();
  // Stopping the timer does not call back a refresh already on its way; it could still overwrite
  // the cells checked below.
  ASSERT_TRUE(Until([&] { return form_->WorkerIdle(); }));
  CommandPanel& p5 = form_->PanelOf(Panel::Coil);
  p5.coilValue->setCurrentIndex(1);
  UseAddress(p5, 3);
  ExecuteAndWait(Panel::Coil, p5.answer1);
  EXPECT_TRUE(model_->Coil(3));
  EXPECT_EQ(Cell(form_->SGCoils, 4), "1");
  // 0005 with bit 3 added is 000d. The window worked this out for the cell; the model's register 0
  // still holds 0005.
  EXPECT_EQ(Cell(form_->SGHoldingRegisters, 1), "000d");
  form_->MemoryUpdateTimer.start();
  // The float bit in register 0 (the simulated device keeps its coils apart from the register):
  // the next refresh lays the map out again with the float names and empties the address lists.
  p6.values[0]->setText("000d");
  ExecuteAndWait(Panel::Register, p6.answer1);
  ASSERT_TRUE(
      Until([&] { return form_->SGInputRegisters->item(0, 0)->text() == QString::fromUtf8("Момент(Low)"); }));
  EXPECT_EQ(p5.address->currentIndex(), -1);
  EXPECT_EQ(p6.address->currentIndex(), -1);
  // Read 12 input registers through panel 4.
  model_->SetInputRegister(2, 0x1234);
  CommandPanel& p4 = form_->PanelOf(Panel::Input);
  UseAddress(p4, 0);
  p4.count->setText("12");
  ExecuteAndWait(Panel::Input, p4.answer1);
  // 18 is the byte count, 24 for 12 registers. The second line starts with nine spaces, the width
  // of this head.
  EXPECT_TRUE(p4.answer1->text().startsWith("05 04 18 "));
  EXPECT_TRUE(p4.answer2->text().startsWith("         "));
  EXPECT_EQ(Cell(form_->SGInputRegisters, 3), "1234");
  EXPECT_TRUE(boxes.shown.empty());
  // Disconnect and connect again to the same kind.
  form_->BConnectionClick();
  // Checked right after the click: the window counts as disconnected and its cells are empty
  // before the worker has closed the decoder.
  EXPECT_FALSE(form_->Connected());
  EXPECT_TRUE(form_->BConnection->isEnabled());
  EXPECT_EQ(Cell(form_->SGHoldingRegisters, 2), "");
  Dialogs dialogs(nullptr);
  form_->BConnectionClick();
  ASSERT_TRUE(Until([&] { return form_->BConnection->text() == QString::fromUtf8("Отключить"); }));
}

TEST_F(RtuWindowTest, RefusalsSendNothing) {
  Start(2, Q7DeviceModel::Config{});
  // A refresh would put its own requests into the model and make the worker busy, and the test
  // could not tell them from a request that should have been refused.
  form_->MemoryUpdateTimer.stop();
  ASSERT_TRUE(Until([&] { return form_->WorkerIdle(); }));
  struct Case {
    const char* name;
    Panel panel;
    int address;
    const char* count;
    const char* value;
    const char* focus;
    std::string text;
  };
  const std::string bad = "Неправильный адрес или количество";
  // A null count or value leaves the panel's field as it is. The sums that are refused are 2 + 4
  // and 4 + 2 for five holding registers and 10 + 9 for 18 input registers.
  const Case cases[] = {
      {"coil, no address", Panel::Coil, -1, nullptr, nullptr, "CBAddress5", bad},
      {"register, no address", Panel::Register, -1, nullptr, "1", "CBAddress6", bad},
      {"register, bad value", Panel::Register, 0, nullptr, "zz", "EValue6",
       "zz - Неправильное 16-ричное число"},
      {"16, address + count", Panel::Registers, 2, "4", "1", "CBAddress16", bad},
      {"16, count 0", Panel::Registers, 0, "0", "1", "ECount16", bad},
      {"3, empty count", Panel::Holding, 0, "", nullptr, "ECount3", bad},
      {"3, address + count", Panel::Holding, 4, "2", nullptr, "CBAddress3", bad},
      {"4, above the map", Panel::Input, 10, "9", nullptr, "CBAddress4", bad},
      {"4, no address", Panel::Input, -1, "1", nullptr, "CBAddress4", bad},
  };
  // A widget has the keyboard focus only in a shown window, and the focus is part of what is
  // checked.
  form_->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes boxes;
    CommandPanel& p = form_->PanelOf(c.panel);
    // Otherwise the first edit below would choose "0000" and undo the case with no address.
    p.firstChange = false;
    if (c.count) p.count->setText(c.count);
    if (c.value) p.values[0]->setText(c.value);
    p.address->setCurrentIndex(c.address);
    model_->ClearRequests();
    form_->Execute(c.panel);
    Settle();
    // Exactly one box, counted afresh for each case. The text is read by index next, so the test
    // stops when there is none.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], c.text);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
    // A refusal ends in the window: no job for the worker and nothing on the line.
    EXPECT_TRUE(form_->WorkerIdle());
    EXPECT_TRUE(model_->Requests().empty());
  }
}

// The RS-485 indicators on the line: the six-component one (23) and the single-component one (17).
// Type 23 shows its frames bare (no address, no CRC) with big-endian fields; the line carries the
// RTU frame all the same.
struct RtuIndicatorRow {
  const char* name;
  int kindIndex;
  bool six;
  int inputRegisters;
  // What the panel shows, which for the six-component indicator differs from what the line
  // carries.
  const char* coilRequest;
  const char* holdingAnswerHead;
};

class RtuIndicatorTest : public RtuWindowTest, public ::testing::WithParamInterface<RtuIndicatorRow> {};

TEST_P(RtuIndicatorTest, ConnectsWritesAndReads) {
  const RtuIndicatorRow& row = GetParam();
  Boxes boxes;
  Start(row.kindIndex, row.six ? Q7DeviceModel::SixComponent(2, true) : Q7DeviceModel::Config{});
  // Lime and Aqua both mean connected; Aqua is the colour when the transducer is off.
  EXPECT_TRUE(form_->IndicatorState() == Indicator::Lime || form_->IndicatorState() == Indicator::Aqua);
  EXPECT_EQ(form_->InputRegisters(), row.inputRegisters);
  EXPECT_EQ(form_->SGInputRegisters->rowCount(), row.inputRegisters);
  CommandPanel& p5 = form_->PanelOf(Panel::Coil);
  p5.coilValue->setCurrentIndex(1);
  UseAddress(p5, 1);
  model_->ClearRequests();
  ExecuteAndWait(Panel::Coil, p5.answer1);
  EXPECT_EQ(p5.request->text(), row.coilRequest);
  // The same RTU frame for both rows, with address and CRC, even where the panel shows the request
  // bare.
  EXPECT_EQ(LastReceived(), "05 05 0001 ff00 dc7e ");
  CommandPanel& p3 = form_->PanelOf(Panel::Holding);
  UseAddress(p3, 1);
  p3.count->setText("1");
  ExecuteAndWait(Panel::Holding, p3.answer1);
  // Compared by its beginning, because with RS-485 framing a CRC follows. Both heads carry the
  // 0064 that Start put into register 1.
  EXPECT_TRUE(p3.answer1->text().startsWith(row.holdingAnswerHead)) << p3.answer1->text().toStdString();
  EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Rs485, RtuIndicatorTest,
                         ::testing::Values(RtuIndicatorRow{"D38_indicator", 10, true, 28, "05 0001 ff00 ",
                                                           "03 02 0064 "},
                                           RtuIndicatorRow{"D31_indicator", 5, false, 18,
                                                           "05 05 0001 ff00 dc7e ", "05 03 02 0064 "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtuWindowTest, SilentPeerLeavesTheWindowResponsive) {
  Boxes boxes;
  Start(2, Q7DeviceModel::Config{});
  // Raised after the connection is up, so that the request is certain to be waiting still when the
  // button is clicked.
  timeouts_->modbusAnswerMs = 3000;
  line_.SetFault(5, RtuLineSim::Fault::Silent);
  // A tick in flight waits on the line; the button disconnects without waiting for it: the old
  // worker is still busy when the click returns (a request went out after the line fell silent).
  const size_t before = line_.GoodRequests();
  // A count above the earlier one shows that a request was sent after the line fell silent;
  // RefreshInFlight shows that its answer is still awaited.
  ASSERT_TRUE(Until([&] { return line_.GoodRequests() > before && form_->RefreshInFlight(); }));
  form_->BConnectionClick();
  EXPECT_FALSE(form_->Connected());
  // The worker was handed over, not waited for. It ends by itself once its 3000 ms are over, well
  // within the limit of Until.
  EXPECT_EQ(form_->ClosingWorkers(), 1u);
  EXPECT_TRUE(Until([&] { return form_->ClosingWorkers() == 0; }));
}

// A device that stops answering while connected, as the field makes it: its simulator stopped
// (the line stays, nothing answers) or killed (the pty hangs up), then back. While it is gone the
// window shows it as not answering (the indicator black, no register value, one line saying so,
// no box however many refreshes fail); once it answers, connected again with its values and
// without the line.
struct GoneRow {
  const char* name;
  void (*away)(RtuLineSim&);
  void (*back)(RtuLineSim&);
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of its pointers.
void PrintTo(const GoneRow& row, std::ostream* os) {
  *os << row.name;
}

class GoneDeviceTest : public RtuWindowTest, public ::testing::WithParamInterface<GoneRow> {
 protected:
  // Looks at the grids as they are laid out now, so it holds for whatever number of rows the kind
  // has.
  bool MapsEmpty() const {
    for (QTableWidget* grid : {form_->SGCoils, form_->SGHoldingRegisters, form_->SGInputRegisters})
      for (int row = 1; row <= grid->rowCount(); ++row)
        if (!Cell(grid, row).isEmpty()) return false;
    return true;
  }
};

TEST_P(GoneDeviceTest, IsShownNotAnsweringUntilItAnswersAgain) {
  Boxes boxes;
  Start(2, Q7DeviceModel::Config{});
  form_->show();
  ASSERT_EQ(form_->IndicatorState(), Indicator::Lime);
  EXPECT_FALSE(form_->LDeviceState->isVisible());
  GetParam().away(line_);
  // No click is needed: the periodic refresh fails and turns the indicator black.
  ASSERT_TRUE(Until([&] { return form_->IndicatorState() == Indicator::Black; })) << "still shown connected";
  EXPECT_TRUE(MapsEmpty()) << "the gone device's last values are still shown";
  ASSERT_TRUE(form_->LDeviceState->isVisible());
  const QString line = form_->LDeviceState->toolTip();  // the whole line, however much is shown
  EXPECT_TRUE(line.startsWith(QString::fromUtf8("Устройство не отвечает: "))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(")")) << "and why: " << line.toStdString();
  // On a 1024-pixel screen: as much of the line as the header has room for, not cut.
  form_->resize(1024, 768);
  Settle();
  const QLabel* shown = form_->LDeviceState;
  // The text as drawn must fit into the label. A shortened text ends in one character that is not
  // part of the line, so that character is taken off before comparing it with the beginning of the
  // full text.
  EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->contentsRect().width());
  EXPECT_TRUE(line.startsWith(shown->text().chopped(1)) || shown->text() == line)
      << shown->text().toStdString();
  // Three more refreshes find it gone: still the one line, no box, nothing shown of it.
  const size_t readings = form_->Readings();
  // Counting finished readings shows that refreshes go on while the device is away, which a fixed
  // pause would not prove.
  ASSERT_TRUE(Until([&] { return form_->Readings() >= readings + 3; }));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  EXPECT_EQ(form_->IndicatorState(), Indicator::Black);
  EXPECT_TRUE(MapsEmpty());
  EXPECT_TRUE(form_->LDeviceState->isVisible());
  EXPECT_EQ(form_->LDeviceState->text().count(QLatin1Char('\n')), 0);
  EXPECT_EQ(form_->BConnection->text(), QString::fromUtf8("Отключить"));
  // Back: connected again, with its values.
  model_->SetHoldingRegister(1, 0x0065);
  GetParam().back(line_);
  ASSERT_TRUE(Until([&] { return Cell(form_->SGHoldingRegisters, 2) == "0065"; }));
  EXPECT_EQ(form_->IndicatorState(), Indicator::Lime);
  EXPECT_FALSE(form_->LDeviceState->isVisible());
  EXPECT_FALSE(Cell(form_->SGInputRegisters, 1).isEmpty());
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
}

// The silent fault keeps the port open and lets requests time out; pulling out closes the far end
// of the pty. The lambdas return nothing, which ASSERT_TRUE requires of the function it stands in.
INSTANTIATE_TEST_SUITE_P(
    Peers, GoneDeviceTest,
    ::testing::Values(GoneRow{"stopped", [](RtuLineSim& l) { l.SetFault(5, RtuLineSim::Fault::Silent); },
                              [](RtuLineSim& l) { l.ClearFaults(); }},
                      GoneRow{"killed", [](RtuLineSim& l) { l.PullOut(); },
                              [](RtuLineSim& l) { ASSERT_TRUE(l.PutBack()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing the window while a request waits on a silent line: the window goes at once; the old
// worker finishes the request and the decoder's close on its own, joined at the program's end.
TEST_F(RtuWindowTest, CloseWithARequestInFlightDoesNotWaitForIt) {
  Boxes boxes;
  Start(2, Q7DeviceModel::Config{});
  timeouts_->modbusAnswerMs = 3000;
  line_.SetFault(5, RtuLineSim::Fault::Silent);
  // A request on the line after it fell silent: the worker waits for its answer.
  const size_t before = line_.GoodRequests();
  // Without a request on the line the close would have nothing to wait for, and the test would
  // prove nothing.
  ASSERT_TRUE(Until([&] { return line_.GoodRequests() > before; }));
  form_->close();
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->ClosingWorkers(), 1u) << "the close waited for the request";
  // The form goes before the worker is joined, so the worker has to finish without it.
  form_.reset();
  platform::TRequestRunner::JoinRetired();  // the old worker's request and the decoder's close
}

// ---- a decoder whose answers the test sets -------------------------------------------------------

class FakeDecoder : public TDecoder {
 public:
  FakeDecoder(DecoderParams* params) : TDecoder(1, 0, params) {}
  int32_t Open_Short() override { return openCode; }
  int32_t Close_Short() override { return 0; }
  // A failing state leaves the length at 0. Otherwise the answer is 100 bytes, zero except for
  // byte 9, which tells whether the transducer is on.
  int32_t GetState(std::span<uint8_t> answer, int32_t& length) override {
    length = 0;
    if (stateCode != 0) return stateCode;
    std::fill(answer.begin(), answer.end(), 0);
    answer[9] = transducerOn ? 1 : 0;
    length = 100;
    return 0;
  }
  // SendRequest gives its words low byte first already, so there is nothing to turn round.
  void SwapBytes(std::span<uint16_t>) override {}
  // Treats a request as a read: function, two address bytes, then the count with its low byte
  // first. 04 00 00 1c 00 asks for 28 registers and gets 04, 38 (56 bytes) and 56 zeros, 58 bytes
  // together. The address is not looked at.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& length) override {
    length = 0;
    ++requests;
    const uint8_t function = request[0];
    const uint16_t count = static_cast<uint16_t>(request[3] | request[4] << 8);
    // Only a read of 28 input registers is refused, so a test must choose a kind with the larger
    // map. 84 is function 4 with the top bit set, and 128 is the code that marks an exception.
    if (function == 4 && count == 28 && exceptionOnInputs) {
      answer[0] = 0x84;
      answer[1] = 2;
      length = 2;
      return 128;
    }
    answer[0] = function;
    answer[1] = static_cast<uint8_t>(2 * count);
    for (int i = 0; i < 2 * count; ++i) answer[2 + i] = 0;
    if (function == 3) answer[2] = static_cast<uint8_t>(holding0.load());  // little-endian word 0
    length = 2 + 2 * count;
    return 0;
  }
  std::atomic<int32_t> openCode{0};
  std::atomic<int32_t> stateCode{0};
  std::atomic<bool> transducerOn{true};
  std::atomic<bool> exceptionOnInputs{false};
  std::atomic<int> requests{0};
  std::atomic<uint16_t> holding0{0};
};

class FakeWindowTest : public BramwellWindowTest {
 protected:
  void Make(int kindIndex) {
    // The form calls this when it connects, not here. The fixture's codes are read at that moment,
    // so changing openCode_ between two clicks decides how the next connection ends.
    form_ = std::make_unique<TMainForm>(nullptr, [this](int32_t, DecoderParams* params) {
      auto d = std::shared_ptr<FakeDecoder>(MakeDecoder<FakeDecoder>(params).release());
      d->openCode = openCode_;
      d->stateCode = stateCode_;
      d->transducerOn = transducerOn_;
      d->exceptionOnInputs = exception_;
      // Kept so that a test can change the decoder while the form is using it.
      decoder_ = d;
      return d;
    });
    SelectKind(*form_, kindIndex);
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    platform::TRequestRunner::JoinRetired();
  }
  int32_t openCode_ = 0, stateCode_ = 0;
  bool transducerOn_ = true, exception_ = false;
  std::shared_ptr<FakeDecoder> decoder_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(FakeWindowTest, OpenAndStateCodes) {
  struct Case {
    int32_t open;
    int32_t state;
    bool on;
    bool connected;
    Indicator indicator;
    const char* reason;  // the box's second line after the device
  };
  // Zero is not the only success: 2 and 8 also leave the window connected. The last row opens well
  // and fails on the state, which ends in the same way as a failed open. Each reason carries its
  // code.
  const Case cases[] = {
      {0, 0, true, true, Indicator::Lime, ""},
      {1, 0, true, false, Indicator::Black, "декодер не подключен (код 1)"},
      {2, 0, false, true, Indicator::Aqua, ""},
      {3, 0, true, false, Indicator::Black, "критическая ошибка при открытии декодера (код 3)"},
      {6, 0, true, false, Indicator::Black, "нет доступа к сети (код 6)"},
      {8, 0, true, true, Indicator::Lime, ""},
      {9, 0, true, false, Indicator::Black, "сервер не подключен (код 9)"},
      {-1, 0, true, false, Indicator::Black, "ошибка открытия (код -1)"},
      {0, 4, true, false, Indicator::Black, "состояние не прочитано — искажённый ответ (код 4)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "open " << c.open << " state " << c.state);
    Boxes boxes;
    openCode_ = c.open;
    stateCode_ = c.state;
    transducerOn_ = c.on;
    // Index 1 is the D34 on USB, named in the expected box text; it connects without a dialog.
    Make(1);
    form_->BConnectionClick();
    // An idle worker alone is not enough, since it is idle before the click too. The indicator
    // leaving its Face colour shows that an outcome has arrived.
    ASSERT_TRUE(Until([&] { return form_->WorkerIdle() && form_->IndicatorState() != Indicator::Face; }));
    EXPECT_EQ(form_->IndicatorState(), c.indicator);
    EXPECT_EQ(form_->Connected(), c.connected);
    EXPECT_EQ(form_->TimerActive(), c.connected);
    // A failure gives one box, a success none, and the refresh timer runs only after a success.
    EXPECT_EQ(boxes.shown.size(), c.connected ? 0u : 1u);
    if (!c.connected) {
      EXPECT_EQ(boxes.shown[0],
                std::string("Не удалось получить доступ к устройству\nДекодер D34 (USB): ") + c.reason);
      EXPECT_TRUE(form_->BConnection->isEnabled());
      EXPECT_TRUE(form_->CBDecoderType->isEnabled());
    }
    form_->close();
    form_.reset();
    // The cases run one after another in one test, so the worker of this form must end before the
    // next form is made.
    platform::TRequestRunner::JoinRetired();
  }
}

// Whenever no connection is open, "Подключить" is offered for the kind chosen and neither the maps
// nor the command panels show anything of a device: after "Отключить", after a cancelled dialog,
// and behind the box of a failed connection (the cells and frames the box covers are already empty
// when it shows).
TEST_F(FakeWindowTest, NoConnectionOpenOffersConnectAndEmptyMaps) {
  enum class End { Disconnect, CancelledDialog, FailedOpen };
  const struct {
    const char* name;
    int kind;
    End end;
  } cases[] = {{"disconnect", 1, End::Disconnect},
               {"cancelled dialog", 2, End::CancelledDialog},
               {"failed open", 1, End::FailedOpen}};
  // Looks at the cells and at the panels' request and answer frames. A panel may lack a label, so
  // each pointer is checked first.
  const auto mapsEmpty = [this] {
    for (QTableWidget* grid : {form_->SGCoils, form_->SGHoldingRegisters, form_->SGInputRegisters})
      for (int row = 1; row <= grid->rowCount(); ++row)
        if (!Cell(grid, row).isEmpty()) return false;
    for (Panel panel :
         {Panel::Coil, Panel::Register, Panel::Registers, Panel::Holding, Panel::Input, Panel::SlaveId}) {
      const CommandPanel& p = form_->PanelOf(panel);
      for (const QLabel* frame : {p.request, p.answer1, p.answer2})
        if (frame != nullptr && !frame->text().isEmpty()) return false;
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openCode_ = 0;
    Make(c.kind);
    // A first connection fills the maps.
    decoder_.reset();
    {
      // The kind at index 2 asks for its port in a dialog, which is accepted here. The scope ends
      // before the second connection, which installs a dialog answer of its own where it needs
      // one.
      Dialogs dialogs(nullptr);
      form_->BConnectionClick();
    }
    // The fake answers with zeros, so "0000" in the first cell means that a reading has arrived;
    // an empty map would read "".
    ASSERT_TRUE(Until([&] { return Cell(form_->SGInputRegisters, 1) == "0000"; }));
    // The device answers a request of the input panel: its request and answer frames show.
    CommandPanel& input = form_->PanelOf(Panel::Input);
    UseAddress(input, 0);
    form_->Execute(Panel::Input);
    ASSERT_TRUE(Until([&] { return !input.answer1->text().isEmpty(); }));
    ASSERT_FALSE(input.request->text().isEmpty());
    form_->BConnectionClick();  // "Отключить"
    std::vector<bool> emptyBehindBox;
    // The maps are examined inside the handler, while the box is up. Looking after it closed would
    // miss cells that were emptied only then.
    auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest&) {
      emptyBehindBox.push_back(mapsEmpty());
      return QMessageBox::Ok;
    });
    if (c.end == End::CancelledDialog) {
      Dialogs dialogs(nullptr, false);
      form_->BConnectionClick();
    } else if (c.end == End::FailedOpen) {
      // Takes effect at the next click, when the form asks for a new decoder.
      openCode_ = 1;
      form_->BConnectionClick();
      // EXPECT and not ASSERT, so that the test goes on to put the earlier handler back: this one
      // refers to locals of the loop.
      EXPECT_TRUE(Until([&] { return emptyBehindBox.size() == 1; }));
    }
    platform::SetMessageBoxHandler(previous);
    EXPECT_FALSE(form_->Connected());
    EXPECT_TRUE(form_->BConnection->isEnabled());
    EXPECT_EQ(form_->BConnection->text(), QString::fromUtf8("Подключить"));
    EXPECT_TRUE(form_->CBDecoderType->isEnabled());
    EXPECT_TRUE(mapsEmpty());
    for (bool empty : emptyBehindBox) EXPECT_TRUE(empty);
    form_->close();
    form_.reset();
    platform::TRequestRunner::JoinRetired();
  }
}

// A disconnect hands the decoder to the request runner to close and keeps no reference of its own:
// the decoder ends on the runner's thread, after its close, whichever of the two threads gets
// there first (a decoder ending on the window's thread read its parameter record after the window
// had let that go).
TEST_F(FakeWindowTest, ADisconnectedDecoderEndsOnTheRunnersThread) {
  // Reports its own end, so that the test can see on which thread the last reference went.
  class EndingDecoder : public FakeDecoder {
   public:
    using FakeDecoder::FakeDecoder;
    ~EndingDecoder() override {
      if (ended) ended();
    }
    std::function<void()> ended;
  };
  const std::thread::id gui = std::this_thread::get_id();
  // Atomic because the decoders may end on the runner's thread while the test reads the counts.
  std::atomic<int> ends{0}, endsOnTheWindowsThread{0};
  form_ = std::make_unique<TMainForm>(nullptr, [&](int32_t, DecoderParams* params) {
    auto d = std::shared_ptr<EndingDecoder>(MakeDecoder<EndingDecoder>(params).release());
    d->ended = [&] {
      if (std::this_thread::get_id() == gui) ++endsOnTheWindowsThread;
      ++ends;
    };
    return d;
  });
  SelectKind(*form_, 9);
  // Which thread lets go first varies from run to run, so the connection is opened and closed many
  // times.
  for (int round = 1; round <= 100; ++round) {
    form_->BConnectionClick();
    ASSERT_TRUE(Until([&] { return form_->TimerActive(); })) << round;
    form_->BConnectionClick();  // "Отключить"
    platform::TRequestRunner::JoinRetired();
    // After the join the decoder of this round must be gone. A reference kept anywhere would leave
    // the count one behind.
    ASSERT_EQ(ends.load(), round);
  }
  EXPECT_EQ(endsOnTheWindowsThread.load(), 0);
}

TEST_F(FakeWindowTest, MessagesFromAnotherThread) {
  Make(9);
  form_->BConnectionClick();
  ASSERT_TRUE(Until([&] { return form_->TimerActive(); }));
  // The call comes from a foreign thread, which has ended before the check. The effect shows only
  // once the window's own event loop has run, hence Until.
  std::thread([&] { form_->ReceiveMessage(0, 6, 0); }).join();
  ASSERT_TRUE(Until([&] { return !form_->TimerActive(); }));
  EXPECT_EQ(form_->IndicatorState(), Indicator::Black);
  EXPECT_FALSE(form_->PanelOf(Panel::Coil).box->isEnabled());
  std::thread([&] { form_->ReceiveMessage(0, 7, 0); }).join();
  ASSERT_TRUE(Until([&] { return form_->TimerActive(); }));
  EXPECT_TRUE(form_->PanelOf(Panel::Coil).box->isEnabled());
  // Code 6 stopped the refresh and disabled the panels and code 7 brought both back; code 4
  // changes the indicator to Aqua.
  std::thread([&] { form_->ReceiveMessage(0, 4, 0); }).join();
  ASSERT_TRUE(Until([&] { return form_->IndicatorState() == Indicator::Aqua; }));
  // The button still disconnects.
  form_->BConnectionClick();
  EXPECT_FALSE(form_->Connected());
}

TEST_F(FakeWindowTest, PanelEditingFirstChangeAndClear) {
  Make(1);
  form_->BConnectionClick();
  ASSERT_TRUE(Until([&] { return form_->TimerActive(); }));
  // The first change of panel 5 replaces the choice by "0000" and shows the request.
  CommandPanel& p5 = form_->PanelOf(Panel::Coil);
  // Index 2 is chosen but 0 results, so the frame shows address 0000. The same choice made again
  // is kept and gives 0200, the address 2 with its low byte first.
  p5.address->setCurrentIndex(2);
  EXPECT_EQ(p5.address->currentIndex(), 0);
  EXPECT_EQ(p5.request->text(), "05 0000 0000 ");
  p5.address->setCurrentIndex(2);
  EXPECT_EQ(p5.request->text(), "05 0200 0000 ");
  // Panel 16: the first change only chooses "0000"; count 2 shows two value fields.
  CommandPanel& p16 = form_->PanelOf(Panel::Registers);
  p16.count->setText("2");
  EXPECT_EQ(p16.address->currentIndex(), 0);
  EXPECT_TRUE(p16.request->text().isEmpty());
  p16.values[1]->setText("00a1");
  // Function 10, start 0000, count 2 as 0200, byte count 04, then the values 0000 and 00a1 with
  // their low bytes first.
  EXPECT_EQ(p16.request->text(), "10 0000 0200 04 0000 a100 ");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p16.values[i]->isVisibleTo(p16.box), i < 2) << i;
  // An unfinished input shows no frame and no box.
  Boxes boxes;
  p16.count->setText("");
  EXPECT_TRUE(p16.request->text().isEmpty());
  EXPECT_TRUE(boxes.shown.empty());
  // Puts back count 1 and the values 0000 and hides the second value field, but leaves the address
  // at "0000" and not without a choice.
  form_->Clear(Panel::Registers);
  EXPECT_EQ(p16.count->text(), "1");
  EXPECT_EQ(p16.values[1]->text(), "0000");
  EXPECT_FALSE(p16.values[1]->isVisibleTo(p16.box));
  EXPECT_EQ(p16.address->currentIndex(), 0);
  // The float bit read by the refresh lays the map out again: no address is chosen afterwards.
  decoder_->holding0 = 0x0008;
  ASSERT_TRUE(Until([&] { return p5.address->currentIndex() == -1; }));
  EXPECT_EQ(form_->SGInputRegisters->item(0, 0)->text(), QString::fromUtf8("Момент(Low)"));
}

TEST_F(FakeWindowTest, ExceptionOnTheInputReadGivesOneBoxPerTick) {
  exception_ = true;
  Make(9);  // the multiple map: 28 input registers
  // open counts the boxes on screen now, most the highest number reached, total the boxes shown so
  // far.
  std::atomic<int> open{0}, most{0}, total{0};
  auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    most = std::max(most.load(), ++open);
    ++total;
    EXPECT_EQ(r.text.toStdString(), "Ошибка при обмене данными с декодером. Код завершения 128");
    // Ticks come while the box is open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < until) Settle();
    --open;
    return QMessageBox::Ok;
  });
  form_->BConnectionClick();
  EXPECT_TRUE(Until([&] { return total >= 2; }));
  // Put back before the counters go out of scope, because the handler refers to them.
  platform::SetMessageBoxHandler(previous);
  EXPECT_EQ(most, 1);
}

// ---- the simulated USB device -----------------------------------------------------------------

TEST_F(BramwellWindowTest, D34OnTheSimulatedUsbDevice) {
  timeouts_->usbAnswerMs = 2000;
  timeouts_->d34LinkLostPauseMs = 10;
  Boxes boxes;
  devicesim::UsbSimBackend backend;
  // Makes the form's USB code use the simulated backend, and must outlive the form and its worker;
  // the inner block below sees to that.
  devicesim::UsbSimBackendScope scope{backend};
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  model->SetTransducerOn(true);
  model->SetHoldingRegister(1, 0x0021);
  auto config = devicesim::UsbSimConfig::Fsp("B1");
  config.Product = "Decoder D34";
  auto device = devicesim::UsbSimDevice::Create(config, std::make_shared<devicesim::Q7UsbFirmware>(model));
  ASSERT_TRUE(backend.Plug(device));
  {
    JoinRetiredWorkers joinAfterTheForm;
    TMainForm form;
    SelectKind(form, 1);
    form.BConnectionClick();
    ASSERT_TRUE(Until([&] { return Cell(form.SGHoldingRegisters, 2) == "0021"; }));
    CommandPanel& p5 = form.PanelOf(Panel::Coil);
    p5.coilValue->setCurrentIndex(1);
    UseAddress(p5, 1);
    // USB frames carry no address byte and no CRC: function 05, coil 1 and ff00, both words with
    // the low byte first.
    EXPECT_EQ(p5.request->text(), "05 0100 00ff ");
    form.Execute(Panel::Coil);
    ASSERT_TRUE(Until([&] { return !p5.answer1->text().isEmpty(); }));
    EXPECT_TRUE(model->Coil(1));
    ASSERT_TRUE(backend.Unplug(device));
    EXPECT_TRUE(Until([&] { return form.IndicatorState() == Indicator::Black; }));
    // The decoder says it is off: shown as a device that does not answer, none of its values.
    EXPECT_TRUE(form.LDeviceState->isVisibleTo(&form));
    EXPECT_TRUE(form.LDeviceState->toolTip().startsWith(QString::fromUtf8("Устройство не отвечает: ")))
        << form.LDeviceState->toolTip().toStdString();
    EXPECT_EQ(Cell(form.SGHoldingRegisters, 2), "");
    // Changed while unplugged, so that 0022 can come only from a reading made after the device is
    // back.
    model->SetHoldingRegister(1, 0x0022);
    ASSERT_TRUE(backend.Plug(device));
    EXPECT_TRUE(Until([&] { return Cell(form.SGHoldingRegisters, 2) == "0022"; }));
    EXPECT_FALSE(form.LDeviceState->isVisibleTo(&form));
    form.close();
  }
  // Neither the unplugging nor the failed refreshes may raise a box; the state line is the only
  // notice.
  EXPECT_TRUE(boxes.shown.empty());
}

// ---- one row per link: connect, maps filled, a write and a read through the panels -------------

struct LinkRow {
  const char* name;
  int kindIndex;
  enum class Peer { Serial232, EthModbusTcp, EthOwn, Usb, Can } peer;
  bool six = false;                  // the six-component model
  const char* usbProduct = nullptr;  // the name the simulated USB device reports
};

class LinkRowTest : public BramwellWindowTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(LinkRowTest, ConnectsFillsWritesAndReads) {
  const LinkRow& row = GetParam();
  timeouts_->usbAnswerMs = 2000;
  Boxes boxes;
  Q7DeviceModel::Config config = row.six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
  // Of the links in this table only MODBUS TCP sends its words high byte first.
  config.bigEndianWords = row.peer == LinkRow::Peer::EthModbusTcp;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetTransducerOn(true);
  model->SetHoldingRegister(1, 0x0064);
  std::unique_ptr<devicesim::SerialDeviceSim> serial;
  std::unique_ptr<devicesim::EthUnitSim> eth;
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope{backend};
  std::shared_ptr<devicesim::UsbSimDevice> usb;
  vci::VirtualCanBus bus;
  vci::CanBackendScope canScope{bus};
  std::unique_ptr<devicesim::CanUnitSim> canUnit;
  // The bus calls the CAN unit through a raw pointer. Declared after the unit, this is destroyed
  // before it and takes the peer off the bus while the pointer is still good.
  struct PeerOff {
    vci::VirtualCanBus& bus;
    ~PeerOff() { bus.SetPeer(nullptr); }
  } peerOff{bus};
  // The order of these locals matters: the form goes first, then its worker is joined, then the
  // CAN peer is taken off, and the simulators go last.
  JoinRetiredWorkers joinAfterTheForm;
  TMainForm form;
  form.ComPortSpeed = 115200;
  const Framing framing = FramingOfType(DecoderKinds()[row.kindIndex].type);
  switch (row.peer) {
    case LinkRow::Peer::Serial232:
      serial = std::make_unique<devicesim::SerialDeviceSim>(
          model, devicesim::SerialDeviceSim::Config{.comNumber = kCom});
      ASSERT_TRUE(serial->Start());
      form.ComPortNumber = kCom;
      break;
    case LinkRow::Peer::EthModbusTcp:
    case LinkRow::Peer::EthOwn:
      eth = std::make_unique<devicesim::EthUnitSim>(
          model, devicesim::EthUnitSim::Config{.ownFraming = row.peer == LinkRow::Peer::EthOwn});
      ASSERT_TRUE(eth->Start());
      form.ServerAddress = "127.0.0.1";
      // Read after Start, so the form connects to the port the simulator really has.
      form.ServerBasePortNumber = eth->port();
      break;
    case LinkRow::Peer::Usb: {
      auto usbConfig = devicesim::UsbSimConfig::Hsp("HSP");
      usbConfig.Product = row.usbProduct;
      usb = devicesim::UsbSimDevice::Create(usbConfig, std::make_shared<devicesim::Q7UsbFirmware>(model));
      ASSERT_TRUE(backend.Plug(usb));
      break;
    }
    case LinkRow::Peer::Can:
      // The dialog's identifiers: the unit answers on 00000400 + 6 to requests on 00000200.
      canUnit = std::make_unique<devicesim::CanUnitSim>(bus, model,
                                                        devicesim::CanUnitSim::Config{0x400, 0x200, true});
      bus.SetPeer(
          [unit = canUnit.get()](uint32_t id, std::span<const uint8_t> data) { unit->OnFrame(id, data); });
      break;
  }
  SelectKind(form, row.kindIndex);
  {
    // Only the Ethernet dialog has a box of this name; other dialogs are accepted as they open,
    // and the USB kinds ask nothing.
    Dialogs dialogs([&](QDialog& d) {
      if (auto* protocol = d.findChild<QComboBox*>("CBProtocolType"))
        protocol->setCurrentIndex(row.peer == LinkRow::Peer::EthOwn ? 1 : 0);
    });
    form.BConnectionClick();
  }
  // 0064 is the mark set in register 1, so the whole way from the peer to the grid works. On
  // failure the number of boxes shown is printed.
  ASSERT_TRUE(Until([&] { return Cell(form.SGHoldingRegisters, 2) == "0064"; })) << boxes.shown.size();
  EXPECT_TRUE(form.IndicatorState() == Indicator::Lime || form.IndicatorState() == Indicator::Aqua);
  EXPECT_FALSE(Cell(form.SGInputRegisters, 1).isEmpty());
  // Write holding register 2 = 0033, then read it back.
  CommandPanel& p6 = form.PanelOf(Panel::Register);
  p6.values[0]->setText("0033");
  // Must follow the value: the first edit of a panel chooses "0000" and would replace the address
  // 2.
  UseAddress(p6, 2);
  model->ClearRequests();
  form.Execute(Panel::Register);
  ASSERT_TRUE(Until([&] { return !p6.answer1->text().isEmpty(); }));
  EXPECT_EQ(model->HoldingRegister(2), 0x33);
  const auto requests = model->Requests();
  ASSERT_FALSE(requests.empty());
  // The panel's text must match the request the device really took. The address argument is 0
  // because none of these framings shows an address byte.
  EXPECT_EQ(p6.request->text().toStdString(), RequestText(framing, 0, requests.front()));
  CommandPanel& p3 = form.PanelOf(Panel::Holding);
  p3.firstChange = false;
  p3.count->setText("1");
  UseAddress(p3, 2);
  form.Execute(Panel::Holding);
  ASSERT_TRUE(Until([&] { return !p3.answer1->text().isEmpty(); }));
  // Register 2 is row 3. The value has gone to the device and come back through the read.
  EXPECT_EQ(Cell(form.SGHoldingRegisters, 3), "0033");
  EXPECT_TRUE(boxes.shown.empty());
  form.close();
}

// Rows name the product only for USB peers; the other fields left out keep the defaults of
// LinkRow, the small map and no product name.
INSTANTIATE_TEST_SUITE_P(Links, LinkRowTest,
                         ::testing::Values(LinkRow{"D31_rs232", 0, LinkRow::Peer::Serial232},
                                           LinkRow{"indicator_D31_rs232", 4, LinkRow::Peer::Serial232},
                                           LinkRow{"eth_modbus_tcp", 6, LinkRow::Peer::EthModbusTcp},
                                           LinkRow{"eth_own_framing", 6, LinkRow::Peer::EthOwn},
                                           LinkRow{"D38_usb", 9, LinkRow::Peer::Usb, true, "Decoder D38"},
                                           LinkRow{"indicator_D31_usb", 3, LinkRow::Peer::Usb, false,
                                                   "Indicator D31"},
                                           LinkRow{"S73_usb", 8, LinkRow::Peer::Usb, true, "Indicator S73"},
                                           LinkRow{"S73_can", 7, LinkRow::Peer::Can, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
