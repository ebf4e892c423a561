// The configurator's decoder rows, connection frames and main window, offscreen through their
// widgets, on a temporary registry and HOME.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>

#include "channels/dialogs/additional_params.h"
#include "channels/dialogs/additional_params_d38.h"
#include "channels/dialogs/form_global.h"
#include "channels/dialogs/number_edit.h"
#include "channels/recording/config_store.h"
#include "configurator/adapter_frames.h"
#include "configurator/category_panel.h"
#include "configurator/decoder_frame.h"
#include "configurator/main_form.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"
#include "platform/vci_can/can_interfaces.h"
#include "platform/vci_can/socket_can.h"
#include "tests/configurator/configurator_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_machine.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/message_boxes.h"
#include "tests/support/port_lists.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/held_hive_reads.h"

namespace {

using namespace configurator;
using platform::RegistryHive;
using platform::RegStatus;

::testing::Environment* const kWindowQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("configurator_window_test"));

using configurator_tests::Settle;

using Boxes = testsupport::RecordedBoxes;

// Each test runs against its own registry file. RegistryHive::CurrentUser() and the two dialog
// handlers are shared by the whole process, so SetUp points them at this test and TearDown clears
// them again. Tests either build single rows over channels_ and params_ through MakeRow, or a
// whole window over the same records through MakeForm, and then look at the widgets, the records
// and the file.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path has to be set before the first write below, because hive() is the process-wide
    // object and would otherwise still work on whatever path it had before.
    RegistryHive::SetCurrentUserPath(env_.registryFile());
    // Two serial ports the port lists show.
    ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM3", "/dev/null"), RegStatus::Ok);
    // COM3 and COM5 leave 1, 2 and 4 free. The port tests rely on these gaps when a newly found
    // adapter is given the lowest free number.
    ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM5", "/dev/zero"), RegStatus::Ok);
    // Rows made by MakeRow take their values straight from these records without reading the
    // registry, so the records must hold the defaults before a test changes single fields.
    configurator::SetDefaultGlobals(g_);
    for (ChannelConfig& c : channels_) configurator::SetDefaultChannelConfig(c);
    Globals().CalibratorMode = 0;
    // A box no test expects fails the test instead of waiting for a user.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      ADD_FAILURE() << "unexpected box: " << r.text.toStdString();
      return QMessageBox::Ok;
    });
    // A test that opens a dialog on purpose installs its own handler over this one. Rejected makes
    // an unexpected dialog count as cancelled, so the test fails but goes on.
    platform::SetModalDialogHandler([](QDialog& d) {
      ADD_FAILURE() << "unexpected dialog: " << d.objectName().toStdString();
      return int(QDialog::Rejected);
    });
  }
  // The handlers and the path outlive the fixture object, so they are reset here. Some tests
  // install handlers that capture their own locals by reference, and those must not be called once
  // the test body has ended.
  void TearDown() override {
    platform::SetMessageBoxHandler({});
    platform::SetModalDialogHandler({});
    RegistryHive::SetCurrentUserPath({});
  }
  static RegistryHive& hive() { return RegistryHive::CurrentUser(); }

  // The queued writes done, the one box their failure gave: a warning of the configurator's
  // (a fatal failure here ends the test: call it in ASSERT_NO_FATAL_FAILURE).
  static void ExpectOneWarning(const Boxes& boxes) {
    // Flush waits for the queued writes, but the box is shown from the GUI thread and may come
    // later. The loop therefore keeps turning the event loop through Settle until a box is
    // recorded, instead of looking once.
    hive().Flush();
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle();
      return !boxes.shown.empty();
    }));
    // Fatal on purpose, as the lines below index the first box. A second box for the same failed
    // write would also fail here.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Конфигуратор"));
  }

  // Gives back a window whose configuration has already been read, so callers can look at rows and
  // counts at once. Tests that study the time before the read is done must build TMainForm
  // themselves. The check is EXPECT_TRUE because the ASSERT macros need a function returning void.
  std::unique_ptr<TMainForm> MakeForm() {
    auto form = std::make_unique<TMainForm>(QStringList{}, hive(), g_, channels_, params_);
    form->show();
    EXPECT_TRUE(configurator_tests::RunnerDone(*form)) << "the configuration was not read";
    return form;
  }

  // Declared first, so it is destroyed last, after the records below. A form made in a test body
  // is a local there and is gone before TearDown runs.
  testsupport::TempEnvironment env_;
  GlobalSettings g_;
  ChannelTable channels_;
  std::array<DecoderParams, kMaxChannels> params_;
};

// ---- Type table ----------------------------------------------------------------------------------

TEST(DecoderTypeTableTest, BothDirections) {
  // The position is the index in the type list and the value is the decoder code stored in the
  // record, so index 0 is code 2 and index 15 is code 22. Both directions are checked from this
  // one table. Changing the order of the list breaks the item indexes used in the tests further
  // down.
  const int codes[26] = {2,  0,  1,  8,  6,  7,  5,  9,  10, 11, 15, 16, 17,
                         18, 24, 22, 20, 19, 13, 23, 26, 25, 21, 3,  4,  14};
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(DecoderTypeOfIndex(i), codes[i]) << i;
    EXPECT_EQ(IndexOfDecoderType(codes[i]), i) << codes[i];
  }
  // Codes without a list item fall back to index 0, which is also the proper index of code 2.
  // Index 0 alone therefore doesn't tell that the record holds type 2.
  for (int code : {12, 27, 28, 29, 30}) EXPECT_EQ(IndexOfDecoderType(code), 0) << code;
  // Indexes outside 0 to 25 give code 0. -1 is what a QComboBox reports when nothing is chosen.
  EXPECT_EQ(DecoderTypeOfIndex(-1), 0);
  EXPECT_EQ(DecoderTypeOfIndex(26), 0);
  // The sets are collected over every code from 0 to 30 and compared whole, so a code wrongly
  // added to a group fails as surely as one that is missing. The groups overlap: 13, 20 and 21 are
  // in both.
  std::set<int> six, selection;
  for (int code = 0; code <= 30; ++code) {
    if (HasSixComponentParameters(code)) six.insert(code);
    if (HasTransducerSelection(code)) selection.insert(code);
  }
  EXPECT_EQ(six, (std::set<int>{13, 14, 19, 20, 21, 23, 25, 26}));
  EXPECT_EQ(selection, (std::set<int>{0, 6, 10, 13, 15, 20, 21}));
}

// ---- Rows and frames -----------------------------------------------------------------------------

using configurator_tests::MakeRow;
using configurator_tests::Row;

// Starts from the default type, which has a USB frame and a transducer button, and changes it to
// one with neither. The change must reach the record, replace the frame object, hide the button
// and drop the identifier, which belonged to the former type.
TEST_F(WindowTest, TypeChangeSwapsTheFrameAndEmptiesTheIdentifier) {
  ChannelConfig& c = channels_[0];
  c.SetIdText("ABC123");
  Row r = MakeRow(c, params_[0]);
  EXPECT_EQ(r.row->EDatchikID->text(), QStringLiteral("ABC123"));
  EXPECT_NE(dynamic_cast<TRUsbFrame*>(r.row->AdapterFrame()), nullptr);
  EXPECT_TRUE(r.row->B_TransducerSelect->isVisibleTo(r.panel.get()));
  // setCurrentIndex doesn't emit activated, which Qt keeps for a user's choice, so the signal is
  // sent by hand. Index 15 is code 22, whose frame is the CAN one.
  r.row->CBDecoderType->setCurrentIndex(15);
  emit r.row->CBDecoderType->activated(15);
  EXPECT_EQ(c.DecoderType, 22);
  EXPECT_NE(dynamic_cast<TRCAN_PortFrame*>(r.row->AdapterFrame()), nullptr);
  EXPECT_TRUE(r.row->EDatchikID->text().isEmpty());
  EXPECT_FALSE(r.row->B_TransducerSelect->isVisibleTo(r.panel.get()));
  // The needed height is 151 for the CAN frame plus 31, so 182. The plain frame's row below has
  // the same 31 on top of its 38. The panel then adds its header and 2 more pixels.
  EXPECT_EQ(r.row->NeededHeight(), 151 + 31);
  EXPECT_EQ(r.panel->ExpandedHeight(), 151 + 31 + r.panel->HeaderHeight() + 2);
  // Typing goes upper case and stops at 14 characters.
  r.row->EDatchikID->setFocus();
  // Sixteen characters go in and fourteen stay: the six letters in upper case and the digits 0 to
  // 7. The 8 and the 9 are cut off.
  r.row->EDatchikID->insert(QStringLiteral("abcdef0123456789"));
  emit r.row->EDatchikID->textEdited(r.row->EDatchikID->text());
  EXPECT_EQ(r.row->EDatchikID->text(), QStringLiteral("ABCDEF01234567"));
}

// For codes 12 and 27 the list falls back to index 0, which stands for code 2. If saving took the
// type from the list, opening and saving such a channel would turn 12 into 2, so the test writes
// through both the row and the frame and expects the code unchanged.
TEST_F(WindowTest, TypeWithoutItemKeepsItsCodeAndAPlainFrame) {
  for (int code : {12, 27}) {
    ChannelConfig c;
    configurator::SetDefaultChannelConfig(c);
    c.DecoderType = uint8_t(code);
    Row r = MakeRow(c, params_[0]);
    EXPECT_EQ(r.row->CBDecoderType->currentIndex(), 0);
    // typeid on a reference to a polymorphic object gives its real class. A dynamic_cast to
    // TRBaseFrame would also succeed for classes derived from it and so could not show that this
    // is the plain frame.
    const TRBaseFrame& frame = *r.row->AdapterFrame();
    EXPECT_EQ(typeid(frame), typeid(TRBaseFrame));
    EXPECT_EQ(r.row->NeededHeight(), 38 + 31);
    EXPECT_TRUE(r.row->VerifyParametrs());
    r.row->WriteParametrs(c);
    r.row->AdapterFrame()->WriteParametrs(c);
    EXPECT_EQ(c.DecoderType, code);
  }
}

// ---- Port choices on a machine whose ports come and go ---------------------------------------------

// Opens the list as a user does (which lists the ports again) and waits for the listing.
QStringList OpenedList(QComboBox& list) {
  // Opening the popup starts a new listing that may finish after the call returns. The texts are
  // taken only after PortListsShown, or the result could be the list from before the last plug or
  // unplug.
  list.showPopup();
  EXPECT_TRUE(testsupport::PortListsShown());
  list.hidePopup();
  return testsupport::PortTexts(list);
}

// One channel stored with COM4 is followed while adapters are plugged in and pulled out, then a
// second row and the general settings dialog are opened on the same machine. The choice must go by
// port number throughout, not by position in the list or by device node.
TEST_F(WindowTest, ThePortChoicesShowTheMachinesPortsAsTheyComeAndGo) {
  testsupport::FakeMachine machine(env_.deviceRoot());
  machine.AddUart(0, true);
  // The second UART is made with false and must not be listed: the expected texts below have ttyS0
  // but no ttyS1.
  machine.AddUart(1, false);
  machine.Plug(testsupport::FakeMachine::Ftdi("ttyUSB0", "A1"));
  ChannelConfig& c = channels_[0];
  c.DecoderType = 9;    // D31 on RS-232
  c.ComPortNumber = 4;  // not there yet
  Row r = MakeRow(c, params_[0]);
  auto* frame = dynamic_cast<TRComPortFrameD31*>(r.row->AdapterFrame());
  ASSERT_NE(frame, nullptr);
  const QString ftdi = QStringLiteral("COM2 — FT232R USB UART");
  // COM3 and COM5 are stored by SetUp and ttyS0 is COM1, so the FTDI adapter gets 2, the lowest
  // number left. The items are in the order of their numbers.
  EXPECT_EQ(testsupport::PortTexts(*frame->CBComPort),
            (QStringList{QStringLiteral("COM1 (ttyS0)"), ftdi, QStringLiteral("COM3 (/dev/null)"),
                         QStringLiteral("COM5 (/dev/zero)")}));
  // The stored COM4 is missing, so nothing is chosen. Falling back to the first item would move
  // the channel to COM1 at the next save.
  EXPECT_EQ(frame->CBComPort->currentIndex(), -1);

  // An adapter plugged in while the window is open: there when the list opens, under the stored
  // number it took (the lowest free), and chosen.
  machine.Plug(testsupport::FakeMachine::Acm("ttyACM0", "77"));
  // With 1, 2, 3 and 5 taken, the new adapter becomes COM4. That is the number this channel
  // already has stored, so it is chosen without the user doing anything.
  const QString acm = QStringLiteral("COM4 — STM32 Virtual ComPort");
  EXPECT_TRUE(OpenedList(*frame->CBComPort).contains(acm));
  EXPECT_EQ(frame->CBComPort->currentText(), acm);
  EXPECT_EQ(frame->CBComPort->toolTip(), acm);
  // One pulled out goes from the list; the chosen one pulled out leaves no choice, and saving keeps
  // its number; back in (under another node) it is chosen again.
  machine.Unplug("ttyUSB0");
  EXPECT_FALSE(OpenedList(*frame->CBComPort).contains(ftdi));
  // Removing COM2 moves COM4 from index 3 to index 2. The choice must be found again by number,
  // since keeping the index would now select COM5.
  EXPECT_EQ(frame->CBComPort->Number(), 4);
  machine.Unplug("ttyACM0");
  // COM1, COM3 and COM5 are left.
  EXPECT_EQ(OpenedList(*frame->CBComPort).size(), 3);
  EXPECT_EQ(frame->CBComPort->currentIndex(), -1);
  // The record gets 9, a number the frame has never seen, before the write. Finding 9 afterwards
  // proves that a frame without a choice leaves the field alone and doesn't write back the 4 it
  // remembers.
  c.ComPortNumber = 9;
  frame->WriteParametrs(c);
  EXPECT_EQ(c.ComPortNumber, 9);
  // The adapter has the same serial, 77, but another node name. It must come back as COM4, and
  // since the item text is the same as before, the tooltip is what shows the new node.
  machine.Plug(testsupport::FakeMachine::Acm("ttyACM1", "77"));
  OpenedList(*frame->CBComPort);
  EXPECT_EQ(frame->CBComPort->currentText(), acm);
  EXPECT_TRUE(frame->CBComPort->itemData(frame->CBComPort->currentIndex(), Qt::ToolTipRole)
                  .toString()
                  .contains(QStringLiteral("ttyACM1")));
  // The user's choice is stored by its number.
  frame->CBComPort->setCurrentIndex(0);
  // Index 0 is COM1, so the record must receive 1, the port number and not the index.
  frame->WriteParametrs(c);
  EXPECT_EQ(c.ComPortNumber, 1);

  // A restart: the next window shows every adapter under the number it had.
  machine.Plug(testsupport::FakeMachine::Ftdi("ttyUSB3", "A1"));
  // The FTDI adapter with serial A1 was last seen as ttyUSB0 and is now on ttyUSB3. It must return
  // as COM2, its earlier number, though the list has been rebuilt by a new frame.
  Row again = MakeRow(c, params_[0]);
  auto* next = dynamic_cast<TRComPortFrameD31*>(again.row->AdapterFrame());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(testsupport::PortTexts(*next->CBComPort),
            (QStringList{QStringLiteral("COM1 (ttyS0)"), ftdi, QStringLiteral("COM3 (/dev/null)"), acm,
                         QStringLiteral("COM5 (/dev/zero)")}));

  // "Общие параметры": the MODBUS line's list is the same.
  GlobalSettings g = g_;
  // Works on a copy, so the fixture's settings keep their values. Number 2 belongs to the FTDI
  // adapter, which must therefore be the chosen text once the list is filled.
  g.ModbusComPortNumber = 2;
  TFormGlobal global(nullptr, g);
  ASSERT_TRUE(testsupport::PortListsShown());
  EXPECT_EQ(testsupport::PortTexts(*global.ModbusComPortNumber), testsupport::PortTexts(*next->CBComPort));
  EXPECT_EQ(global.ModbusComPortNumber->currentText(), ftdi);
}

// CAN interfaces are numbered COM1, COM2 and so on in a registry key of their own, apart from the
// serial ports. The test follows one number from the list through the record and the registry to
// the SocketCAN backend, which must all mean the same interface.
TEST_F(WindowTest, TheCanFrameOffersTheCanInterfacesAndKeepsTheirNumbers) {
  testsupport::FakeMachine machine(env_.deviceRoot());
  machine.AddCan("can0", "gs_usb", "CANable");
  machine.AddCan("vcan0", "");
  // An ordinary network interface on the same machine, which must not appear among the CAN choices
  // below.
  machine.AddNet("eth0", 1);
  ChannelConfig& c = channels_[0];
  c.DecoderType = 19;
  c.ComPortNumber = 1;
  Row r = MakeRow(c, params_[0]);
  auto* frame = dynamic_cast<TRCAN_PortFrame*>(r.row->AdapterFrame());
  ASSERT_NE(frame, nullptr);
  // The description in brackets is shown only where there is one: can0 has CANable, while vcan0
  // was added with an empty string and shows just its name.
  EXPECT_EQ(testsupport::PortTexts(*frame->CBComPort),
            (QStringList{QStringLiteral("COM1 — can0 (CANable)"), QStringLiteral("COM2 — vcan0")}));
  EXPECT_EQ(frame->CBComPort->Number(), 1);
  EXPECT_FALSE(frame->CBBaudRate->toolTip().isEmpty());
  frame->CBComPort->setCurrentIndex(1);
  frame->WriteParametrs(c);
  EXPECT_EQ(c.ComPortNumber, 2);
  // The SocketCAN backend finds the interface under the number the frame stored.
  std::string name;
  // The number alone is stored in the channel, so this entry is what ties 2 to vcan0. Without it
  // the backend could not tell which interface the user picked.
  ASSERT_EQ(hive().ReadString(vci::kCanPortsKey, "COM2", name), RegStatus::Ok);
  EXPECT_EQ(name, "vcan0");
  EXPECT_EQ(vci::SocketCanBackend::InterfaceFor(c.ComPortNumber), "vcan0");
}

// The record fields, read as numbers, for comparing what a frame stored.
const std::map<std::string, std::function<int64_t(const ChannelConfig&)>>& Fields() {
  // Built once and used for every type in the loop. Each getter returns int64_t so that fields of
  // different widths can be compared in one way. The server address is represented by the length
  // of its text, 8 for 10.0.0.7.
  static const std::map<std::string, std::function<int64_t(const ChannelConfig&)>> fields = {
      {"ComPortNumber", [](const ChannelConfig& c) { return c.ComPortNumber; }},
      {"ComPortSpeed", [](const ChannelConfig& c) { return c.ComPortSpeed; }},
      {"ComPortParity", [](const ChannelConfig& c) { return c.ComPortParity; }},
      {"ComPortStopBits", [](const ChannelConfig& c) { return c.ComPortStopBits; }},
      {"AveragingFactorCom_D21", [](const ChannelConfig& c) { return c.AveragingFactorCom_D21; }},
      {"AveragingFactorModbus", [](const ChannelConfig& c) { return c.AveragingFactorModbus; }},
      {"AveragingFactorUsb_D24", [](const ChannelConfig& c) { return c.AveragingFactorUsb_D24; }},
      {"AveragingFactorUsb_D38", [](const ChannelConfig& c) { return c.AveragingFactorUsb_D38; }},
      {"AveragingFactor_Simulator", [](const ChannelConfig& c) { return c.AveragingFactor_Simulator; }},
      {"AveragingFactorEthernet", [](const ChannelConfig& c) { return c.AveragingFactorEthernet; }},
      {"ServerAddress", [](const ChannelConfig& c) { return int64_t(c.ServerAddressText().size()); }},
      {"ServerBasePortNumber", [](const ChannelConfig& c) { return c.ServerBasePortNumber; }},
      {"ServerChannelNumber", [](const ChannelConfig& c) { return c.ServerChannelNumber; }},
      {"EthernetProtocolType", [](const ChannelConfig& c) { return c.EthernetProtocolType; }},
      {"VComProtocolType", [](const ChannelConfig& c) { return c.VComProtocolType; }},
      {"MODBUS_DeviceAddress", [](const ChannelConfig& c) { return c.MODBUS_DeviceAddress; }},
      {"CANBaudRate", [](const ChannelConfig& c) { return c.CANBaudRate; }},
      {"AcceptanceFilter", [](const ChannelConfig& c) { return c.AcceptanceFilter; }},
      {"MessageID", [](const ChannelConfig& c) { return c.MessageID; }},
      {"ToolPositionVisible", [](const ChannelConfig& c) { return c.ToolPositionVisible; }},
  };
  return fields;
}

// Names the record fields that the frame of a given type writes. The test below expects the shown
// value in these and the default in all others, so a field newly written by a frame has to be
// added here, and to Fields as well, or it isn't compared.
std::set<std::string> OwnedFields(int code) {
  const std::set<std::string> com = {"ComPortNumber", "ComPortSpeed", "ComPortParity", "ComPortStopBits",
                                     "AveragingFactorCom_D21"};
  switch (AdapterFrameKindOf(code)) {
    case AdapterFrameKind::Com:
    case AdapterFrameKind::ComD31:
      return com;
    case AdapterFrameKind::Ethernet:
      return {"ServerAddress", "ServerBasePortNumber", "AveragingFactorEthernet", "EthernetProtocolType"};
    case AdapterFrameKind::Modbus:
      return {"MODBUS_DeviceAddress", "AveragingFactorModbus"};
    case AdapterFrameKind::Remote:
      return {"ServerAddress", "ServerBasePortNumber", "ServerChannelNumber"};
    case AdapterFrameKind::Usb:
      // One frame class serves several types, but the averaging factor it edits goes to a
      // different field depending on the code. Codes 6, 10 and 15 share one field, 13 and 20
      // another, and the remaining USB types use the simulator's.
      if (code == 6 || code == 10 || code == 15) return {"AveragingFactorUsb_D24"};
      if (code == 13 || code == 20) return {"AveragingFactorUsb_D38"};
      return {"AveragingFactor_Simulator"};
    case AdapterFrameKind::Vcom:
      return {"ComPortNumber", "AveragingFactorUsb_D24", "VComProtocolType", "MODBUS_DeviceAddress"};
    case AdapterFrameKind::Can:
      return {"ComPortNumber", "CANBaudRate", "AcceptanceFilter", "MessageID", "AveragingFactorCom_D21"};
    case AdapterFrameKind::Wifi:
      return {"ServerBasePortNumber", "AveragingFactorEthernet", "ToolPositionVisible"};
    case AdapterFrameKind::Base:
      // The plain frame owns nothing, so every field must stay at its default after it writes.
      break;
  }
  return {};
}

// For every type in the list a row is filled from src and its frame writes into a fresh dst. A
// field the frame owns must arrive with the value of src, and any other must keep its default, so
// a frame that touches a foreign field is caught too.
TEST_F(WindowTest, EveryFrameStoresWhatItShowsAndNothingElse) {
  // The CAN frames' list holds a CAN interface under COM5, as the serial lists hold COM5.
  testsupport::FakeMachine machine(env_.deviceRoot());
  machine.AddCan("can0", "gs_usb");
  // Port 5 has to be present in both kinds of list. A frame whose stored port is missing has no
  // choice and leaves the number in dst untouched, and the comparison with 5 would fail.
  ASSERT_EQ(hive().WriteString(vci::kCanPortsKey, "COM5", "can0"), RegStatus::Ok);
  for (const DecoderTypeItem& item : kDecoderTypeItems) {
    SCOPED_TRACE(item.text);
    ChannelConfig src;
    configurator::SetDefaultChannelConfig(src);
    src.DecoderType = item.code;
    src.ComPortNumber = 5;
    src.ComPortSpeed = 19200;
    src.ComPortParity = 2;
    src.ComPortStopBits = 1;
    // The six averaging factors, 250, 300, 7, 9, 11 and 60, all differ, so a frame that stores its
    // factor in another type's field cannot pass by chance.
    src.AveragingFactorCom_D21 = 250;
    src.AveragingFactorModbus = 300;
    src.AveragingFactorUsb_D24 = 7;
    src.AveragingFactorUsb_D38 = 9;
    src.AveragingFactor_Simulator = 11;
    src.AveragingFactorEthernet = 60;
    src.SetServerAddress("10.0.0.7");
    src.ServerBasePortNumber = 4100;
    src.ServerChannelNumber = 3;
    src.EthernetProtocolType = 1;
    src.VComProtocolType = 1;
    src.MODBUS_DeviceAddress = 17;
    src.CANBaudRate = 500000;
    src.AcceptanceFilter = 0x123;
    src.MessageID = 0x456;
    src.ToolPositionVisible = 1;
    Boxes boxes;  // the Wi-Fi frame's warning on a port other than 4000
    Row r = MakeRow(src, params_[0]);
    ASSERT_TRUE(r.row->VerifyParametrs());
    // dst shares only the type with src. Any other value of src found in it can only have come
    // through the widgets of the frame.
    ChannelConfig dst;
    configurator::SetDefaultChannelConfig(dst);
    dst.DecoderType = item.code;
    r.row->AdapterFrame()->WriteParametrs(dst);
    ChannelConfig defaults;
    configurator::SetDefaultChannelConfig(defaults);
    const std::set<std::string> owned = OwnedFields(item.code);
    for (const auto& [name, get] : Fields()) {
      SCOPED_TRACE(name);
      // Type 2 owns the line settings but doesn't take them from src: 19200 baud goes in and
      // 115200 comes out, with parity and stop bits 0. It needs this branch ahead of the general
      // comparison. The port number is still the user's and falls through to it.
      if (item.code == 2 && name != "ComPortNumber" && name != "AveragingFactorCom_D21" &&
          owned.count(name)) {
        // D11: the line is fixed.
        const int64_t fixed = name == "ComPortSpeed" ? 115200 : 0;
        EXPECT_EQ(get(dst), fixed);
      } else if (item.code == 2 && name == "AveragingFactorCom_D21") {
        EXPECT_EQ(get(dst), 1);  // the field shows 1 for D11
      } else {
        // The general rule. For code 8, for example, ComPortSpeed must be the 19200 of src, while
        // CANBaudRate must be the default and not 500000.
        EXPECT_EQ(get(dst), owned.count(name) ? get(src) : get(defaults));
      }
    }
  }
}

// First a serial frame whose stored speed and port are in neither list, then the D31 frame with
// its choice between an automatic and a manual averaging factor.
TEST_F(WindowTest, ComFramesKeepAnUnlistedSpeedAndD31Automatic) {
  ChannelConfig c;
  configurator::SetDefaultChannelConfig(c);
  c.DecoderType = 8;
  c.ComPortSpeed = 128000;
  c.ComPortNumber = 9;  // not present
  c.ComPortParity = 1;
  Row r = MakeRow(c, params_[0]);
  auto* com = dynamic_cast<TRComPortFrame*>(r.row->AdapterFrame());
  ASSERT_NE(com, nullptr);
  // 128000 is not among the listed speeds, so the list shows no choice at all. A neighbouring
  // speed shown instead would be stored at the next save.
  EXPECT_EQ(com->CBSpeed->currentIndex(), -1);
  EXPECT_EQ(com->CBComPort->currentIndex(), -1);
  EXPECT_EQ(com->CBParity->currentText(), QStringLiteral("Дополнение до нечетности"));  // code 1 is odd here
  // Written back into the same record: with no choice in either list the frame must leave the
  // speed and the port as they are.
  com->WriteParametrs(c);
  EXPECT_EQ(c.ComPortSpeed, 128000u);
  EXPECT_EQ(c.ComPortNumber, 9);

  ChannelConfig d;
  configurator::SetDefaultChannelConfig(d);
  d.DecoderType = 9;
  // A stored factor of 0 stands for automatic. The frame must show this through its radio button
  // and disable the number field.
  d.AveragingFactorCom_D21 = 0;
  Row r2 = MakeRow(d, params_[0]);
  auto* d31 = dynamic_cast<TRComPortFrameD31*>(r2.row->AdapterFrame());
  ASSERT_NE(d31, nullptr);
  EXPECT_TRUE(d31->RBAuto->isChecked());
  EXPECT_FALSE(d31->EAveragingFactor->isEnabled());
  d31->EAveragingFactor->setText(QStringLiteral("77"));
  // 5 is put in the record so that the 0 expected after the write must come from the frame.
  // Neither the old 5 nor the 77 in the disabled field may be stored while automatic is chosen.
  d.AveragingFactorCom_D21 = 5;
  d31->WriteParametrs(d);
  EXPECT_EQ(d.AveragingFactorCom_D21, 0);
  d31->RBManual->click();
  EXPECT_TRUE(d31->EAveragingFactor->isEnabled());
  // The manual factor is limited to 32000 when it is written, so 99999 is stored as 32000.
  d31->EAveragingFactor->setText(QStringLiteral("99999"));
  d31->WriteParametrs(d);
  EXPECT_EQ(d.AveragingFactorCom_D21, 32000);
  d31->EAveragingFactor->clear();
  EXPECT_FALSE(d31->VerifyParametrs());  // an empty enabled field is refused before storing
}

// A refused identifier is shown only by moving the focus to its field, without a box from the
// frame. The one box comes from the main window, as the test of a failing row shows.
TEST_F(WindowTest, CanFrameRefusesZeroIdentifiersWithFocus) {
  ChannelConfig c;
  configurator::SetDefaultChannelConfig(c);
  c.DecoderType = 22;
  // A stored rate of 0 is shown as 250 000, and the write at the end stores 250000 although the
  // user never touched the list.
  c.CANBaudRate = 0;
  Row r = MakeRow(c, params_[0]);
  // QApplication::focusWidget() gives a widget only in an active window, so the panel must be
  // activated, and the event processed, before any focus is checked.
  r.panel->activateWindow();
  Settle();
  auto* can = dynamic_cast<TRCAN_PortFrame*>(r.row->AdapterFrame());
  ASSERT_NE(can, nullptr);
  EXPECT_EQ(can->CBBaudRate->currentText(), QStringLiteral("250 000"));
  EXPECT_EQ(can->EAcceptanceFilter->text(), QStringLiteral("00000400"));
  Boxes boxes;
  // 0 is well formed as a number but not accepted as an identifier.
  can->EAcceptanceFilter->setText(QStringLiteral("0"));
  EXPECT_FALSE(can->VerifyParametrs());
  EXPECT_EQ(QApplication::focusWidget(), can->EAcceptanceFilter);
  // The filter is made valid first, so that the next refusal must concern the message field. 0x1A
  // shows that the prefix is allowed, and 12G fails because G isn't a hexadecimal digit.
  can->EAcceptanceFilter->setText(QStringLiteral("0x1A"));
  can->EMessageID->setText(QStringLiteral("12G"));
  EXPECT_FALSE(can->VerifyParametrs());
  EXPECT_EQ(QApplication::focusWidget(), can->EMessageID);
  EXPECT_TRUE(boxes.shown.empty());
  can->EMessageID->setText(QStringLiteral("7ff"));
  EXPECT_TRUE(can->VerifyParametrs());
  // Both fields are read as hexadecimal in either case, with or without the prefix: 0x1A is 26 and
  // 7ff is 2047.
  can->WriteParametrs(c);
  EXPECT_EQ(c.AcceptanceFilter, 0x1au);
  EXPECT_EQ(c.MessageID, 0x7ffu);
  EXPECT_EQ(c.CANBaudRate, 250000u);
}

TEST_F(WindowTest, WifiFramePortChecks) {
  ChannelConfig c;
  configurator::SetDefaultChannelConfig(c);
  c.DecoderType = 21;
  Row r = MakeRow(c, params_[0]);
  auto* wifi = dynamic_cast<TRWifiFrame*>(r.row->AdapterFrame());
  ASSERT_NE(wifi, nullptr);
  // The expected outcome for one text in the port field. NoIcon stands for no box at all.
  struct Case {
    const char* port;
    bool ok;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {{"", false, QMessageBox::Critical},
                        {"4001", true, QMessageBox::Warning},
                        {"4000", true, QMessageBox::NoIcon}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.port);
    // Made anew for each case so that the count starts at zero. It also takes the place of the
    // fixture's handler, which would fail the test on any box.
    Boxes boxes;
    wifi->EServerBasePortNumber->setText(QString::fromLatin1(k.port));
    EXPECT_EQ(wifi->VerifyParametrs(), k.ok);
    ASSERT_EQ(boxes.shown.size(), k.icon == QMessageBox::NoIcon ? 0u : 1u);
    if (!boxes.shown.empty()) {
      EXPECT_EQ(boxes.shown[0].icon, k.icon);
    }
  }
  // The warning only informs: a port other than 4000 passes the check above and must be stored as
  // typed.
  wifi->EServerBasePortNumber->setText(QStringLiteral("4001"));
  wifi->WriteParametrs(c);
  EXPECT_EQ(c.ServerBasePortNumber, 4001u);
}

// The same button opens one of two dialog classes, and the decoder type decides which. The pairs
// hold a code and whether the six-component dialog is expected.
TEST_F(WindowTest, ExtraParametersDialogByType) {
  for (const auto& [code, sixComponent] : std::vector<std::pair<int, bool>>{
           {10, false}, {9, false}, {13, true}, {25, true}, {26, true}, {21, true}}) {
    SCOPED_TRACE(code);
    ChannelConfig c;
    configurator::SetDefaultChannelConfig(c);
    c.DecoderType = uint8_t(code);
    Row r = MakeRow(c, params_[0]);
    bool six = false, shown = false;
    // Called in place of running the dialog, so no user is needed; Rejected leaves it as
    // cancelled. The handler holds references to locals of this iteration and must be replaced
    // before it could be called again, which the next round or TearDown does.
    platform::SetModalDialogHandler([&](QDialog& d) {
      shown = true;
      six = dynamic_cast<TFAdditionalParametersD38*>(&d) != nullptr;
      return int(QDialog::Rejected);
    });
    r.row->BAdditionalParameters->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(six, sixComponent);
  }
}

// ---- Main window ---------------------------------------------------------------------------------

TEST_F(WindowTest, CountDownAndUpKeepsTheChannels) {
  // The stored number of decoders. The window reads it when it is made, so it has to be written
  // before MakeForm. Five decoders appear in the list as index 4.
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 5), RegStatus::Ok);
  const int codes[5] = {10, 9, 5, 22, 3};
  for (int n = 1; n <= 5; ++n)
    ASSERT_EQ(hive().WriteDword(ChannelKey(n), "DecoderType", codes[n - 1]), RegStatus::Ok);
  auto form = MakeForm();
  ASSERT_EQ(form->DecodersNumber(), 5);
  EXPECT_EQ(form->CBDecodersNumber->currentIndex(), 4);
  EXPECT_EQ(form->DecoderPanel(4)->Header()->text(), QStringLiteral("Декодер5"));
  // The list starts at one decoder, so index 1 means two. The panels of the other three must be
  // gone, not just hidden.
  emit form->CBDecodersNumber->activated(1);
  EXPECT_EQ(form->DecodersNumber(), 2);
  for (int n = 2; n < 5; ++n) EXPECT_EQ(form->DecoderPanel(n), nullptr);
  // Going back to five must bring back the types the three dropped channels had. Lowering the
  // count only removes rows and leaves the channel records alone.
  emit form->CBDecodersNumber->activated(4);
  Settle();
  for (int n = 0; n < 5; ++n) {
    ASSERT_NE(form->DecoderFrame(n), nullptr);
    EXPECT_EQ(DecoderTypeOfIndex(form->DecoderFrame(n)->CBDecoderType->currentIndex()), codes[n]);
  }
  emit form->CBDecodersNumber->activated(1);
  Boxes boxes;
  form->Soxr->click();
  EXPECT_TRUE(boxes.shown.empty());
  uint32_t v = 0;
  EXPECT_EQ(hive().ReadDword(kGlobalKey, "KolKan", v), RegStatus::Ok);
  EXPECT_EQ(v, 2u);
  // Saving with two decoders still writes all eight channels. Channels 3 to 5 keep 5, 22 and 3
  // although their rows are gone, and 6 to 8, for which nothing was stored, get type 10.
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(hive().ReadDword(ChannelKey(n), "DecoderType", v), RegStatus::Ok);
    EXPECT_EQ(v, n <= 5 ? uint32_t(codes[n - 1]) : 10u);
  }
}

// The first row is edited with a valid identifier and the second with a filter of 0. All rows must
// be checked before the first one is stored, otherwise channel 1 would change though the save was
// refused.
TEST_F(WindowTest, FailingRowWritesNothing) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 2), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(2), "DecoderType", 22), RegStatus::Ok);
  // The whole file is kept as text, so any change to any key would show in the comparison at the
  // end.
  const std::string before = testsupport::ReadFile(env_.registryFile());
  auto form = MakeForm();
  // Rows are counted from 0 and registry channels from 1, so frame 1 shows the channel stored
  // under ChannelKey(2).
  auto* can = dynamic_cast<TRCAN_PortFrame*>(form->DecoderFrame(1)->AdapterFrame());
  ASSERT_NE(can, nullptr);
  can->EAcceptanceFilter->setText(QStringLiteral("0"));
  form->DecoderFrame(0)->EDatchikID->setText(QStringLiteral("ABCD"));
  Boxes boxes;
  form->Soxr->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Неправильно указаны параметры адаптера"));
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Конфигуратор"));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), before);
  EXPECT_EQ(channels_[0].IdText(), "");  // nothing stored into the records either
}

TEST_F(WindowTest, HeightFollowsCollapsingAndStopsAtTheScreen) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 2), RegStatus::Ok);
  auto form = MakeForm();
  const int expanded = form->height();
  TCategoryPanel* panel = form->DecoderPanel(0);
  // What collapsing should take away: the panel shrinks to its header, and the window must become
  // lower by just that much, then return to its old height.
  const int shrink = panel->height() - panel->HeaderHeight();
  panel->Header()->click();
  Settle();
  EXPECT_TRUE(panel->Collapsed());
  EXPECT_EQ(form->height(), expanded - shrink);
  panel->Header()->click();
  Settle();
  EXPECT_EQ(form->height(), expanded);
  // Index 7 asks for eight decoders. The window must grow beyond its height with two, yet its
  // lower edge, frame included, may not pass the usable area of the screen.
  emit form->CBDecodersNumber->activated(7);
  Settle();
  const QRect work = form->screen()->availableGeometry();
  EXPECT_LE(form->frameGeometry().bottom(), work.bottom());
  EXPECT_GT(form->height(), expanded);
}

// Eight decoders' rows taller than the screen, the height set before the window manager has
// framed the window (a moment after it was shown): room is left for the frame it will get, else
// the window reaches below the screen by its title bar once framed, OK and Cancel cut.
TEST_F(WindowTest, HeightSetBeforeTheFrameLeavesItsRoom) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 8), RegStatus::Ok);
  // Makes every window look as if it had no frame yet. SetFrameProbe returns the probe it
  // replaces, which is put back at the end because it is shared by the whole process.
  const platform::FrameProbe before = platform::SetFrameProbe([](const QWidget*) { return false; });
  auto form = MakeForm();
  Settle();
  const QRect work = form->screen()->availableGeometry();
  // The margins that must have been kept free. The form's own height excludes the frame, so top
  // and bottom are added before comparing with the screen's usable height.
  const QMargins frame = platform::FrameMarginsOf(form.get());
  EXPECT_LE(form->height() + frame.top() + frame.bottom(), work.height());
  platform::SetFrameProbe(before);
}

TEST_F(WindowTest, WindowShowsTheWholeRowWithinTheScreen) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 2), RegStatus::Ok);
  auto form = MakeForm();
  const QRect work = form->screen()->availableGeometry();
  const int row = form->DecoderFrame(0)->width();
  // The designed 605 pixels would hide the right half of every row.
  EXPECT_GE(form->width(), std::min(row, work.width() - (form->frameGeometry().width() - form->width())));
  EXPECT_LE(form->frameGeometry().width(), work.width());
  EXPECT_GE(form->frameGeometry().left(), work.left());
  EXPECT_LE(form->frameGeometry().right(), work.right());
}

TEST_F(WindowTest, CancelWritesOnlyThePlacement) {
  {
    // The block destroys the form before the registry is looked at, so anything written on closing
    // or in the destructor is seen as well.
    auto form = MakeForm();
    form->Vix->click();
    EXPECT_FALSE(form->isVisible());
  }
  platform::RegistryData data;
  ASSERT_EQ(hive().Snapshot(data), RegStatus::Ok);
  std::vector<std::string> keys;
  // Only keys that hold values count, as parent keys exist just to lead to others. The ports were
  // put there by SetUp, so the placement key is the one thing the cancelled window added.
  for (const auto& k : data.keys())
    if (!k.values.empty()) keys.push_back(k.path);
  EXPECT_EQ(keys, (std::vector<std::string>{"Software\\Kadren\\Ports",
                                            "Software\\Kadren\\Transducer\\Config\\Vid"}));
  // The collapsed state is kept on OK and shown at the next start.
  {
    auto form = MakeForm();
    // The click collapses the first panel, and OK is what stores that state. The next window, made
    // over the same registry, must open with it collapsed.
    form->DecoderPanel(0)->Header()->click();
    form->Soxr->click();
  }
  auto form = MakeForm();
  EXPECT_TRUE(form->DecoderPanel(0)->Collapsed());
}

TEST_F(WindowTest, UnreadableStoreAsksBeforeOverwriting) {
  // Overwrites the whole registry file, including the ports from SetUp, with text that can't be
  // read as a registry.
  testsupport::WriteFile(env_.registryFile(), "not a registry file");
  std::unique_ptr<TMainForm> form;
  {
    Boxes boxes;
    form = MakeForm();
    // The boxes are expected while the window reads, so the recorder must be in place before
    // MakeForm. The inner block ends it, and the one below starts counting from zero.
    ASSERT_EQ(boxes.shown.size(), 2u);  // the store, then the placement key
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Невозможно открыть раздел системного реестра: "));
  }
  // Answers the question with No. The window must then stay open and leave the unreadable file
  // just as it was, as its contents may still matter to the user.
  Boxes boxes(QMessageBox::No);
  form->Soxr->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Question);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), "not a registry file");
}

TEST_F(WindowTest, HelpWithoutAFileShowsItsBox) {
  auto form = MakeForm();
  // The temporary root holds no help file, so opening the help must fail there.
  form->SetHelpFolder(QString::fromStdString(env_.root().string()));
  Boxes boxes;
  form->HelpContentsExecute();
  // The help is opened on the window's runner, so the box is there only after the runner is done,
  // not when HelpContentsExecute returns.
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Ошибка при вызове Help"));
  EXPECT_EQ(form->HelpFileName(), QStringLiteral("Configurator_ru.chm"));
}

// ---- The registry's writer thread -----------------------------------------------------------------

// What the registry file holds now, read by a hive object of its own (another program's view).
std::optional<uint32_t> OnDisk(const std::filesystem::path& file, std::string_view key,
                               std::string_view name) {
  // The separate hive object knows nothing of the writes still queued in CurrentUser(), so it sees
  // just what has reached the file. A missing value and a failed read both come back as nullopt.
  uint32_t v = 0;
  if (RegistryHive(file).ReadDword(key, name, v) != RegStatus::Ok) return std::nullopt;
  return v;
}

// A posted call runs: the GUI thread did not wait.
bool PostedCallRuns(QObject& receiver) {
  // A queued connection runs the call from the event loop of the receiver's thread. If that thread
  // were stuck waiting for a lock, the flag would not be set.
  bool posted = false;
  QMetaObject::invokeMethod(
      &receiver, [&posted] { posted = true; }, Qt::QueuedConnection);
  return testsupport::Eventually([&] {
    Settle();
    return posted;
  });
}

// OK never waits for the registry: with another program holding the registry file's lock, a posted
// call runs while the write waits, the window stays open with OK disabled (a second OK queues
// nothing), and once the lock is free the configuration reaches the file and the window closes.
TEST_F(WindowTest, OkNeverWaitsForTheRegistrysLock) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 1), RegStatus::Ok);
  auto form = MakeForm();
  // Index 2 raises the count from the stored 1 to 3. The two numbers let the test tell the old
  // file from the queued write.
  emit form->CBDecodersNumber->activated(2);
  Settle();
  // Earlier writes must be finished before the lock is taken. They would otherwise wait behind it
  // too, and the count of pending writes below would not be 1.
  hive().Flush();
  Boxes boxes;
  testsupport::ForeignLock lock(env_.registryFile());
  ASSERT_TRUE(lock.Locked());
  form->Soxr->click();
  ASSERT_TRUE(PostedCallRuns(*form));
  EXPECT_EQ(hive().PendingWrites(), 1u) << "the write waits for the lock";
  EXPECT_TRUE(form->isVisible()) << "closed before the write was told";
  EXPECT_FALSE(form->Soxr->isEnabled());
  EXPECT_FALSE(form->ASoxr->isEnabled());
  // Calls the action's handler directly, past the disabled button and menu item. The handler
  // itself has to see that a write is already under way.
  form->ASoxrExecute();  // Enter or the menu item meanwhile
  EXPECT_EQ(hive().PendingWrites(), 1u) << "a second OK queued a second write";
  // The two views differ while the lock is held: the file still says 1, while a read through the
  // program's own hive already gives the queued 3.
  EXPECT_EQ(OnDisk(env_.registryFile(), kGlobalKey, "KolKan"), 1u)
      << "written while another program held the lock";
  uint32_t v = 0;
  EXPECT_EQ(hive().ReadDword(kGlobalKey, "KolKan", v), RegStatus::Ok);
  EXPECT_EQ(v, 3u) << "the program reads what it queued";
  lock.Release();
  // The window closes by itself once it learns that the write is done, so both are waited for
  // before the file is read again.
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(hive(), *form));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(OnDisk(env_.registryFile(), kGlobalKey, "KolKan"), 3u);
  // Channel 3 was never stored and came in only through the higher count, so it is written with
  // the default type 10.
  EXPECT_EQ(OnDisk(env_.registryFile(), ChannelKey(3), "DecoderType"), 10u);
}

// OK's write that fails is told with the same warning, and the window stays open with OK enabled.
TEST_F(WindowTest, OkWriteThatFailsIsToldAndTheWindowStays) {
  auto form = MakeForm();
  hive().Flush();
  // Unlike a lock that is held for a while, this one can't be taken until Release, so the write
  // ends in failure. The flush before it keeps earlier writes from failing along with it.
  testsupport::LockNeverTaken noLock(env_.registryFile());
  ASSERT_TRUE(noLock.Made());
  Boxes boxes;
  form->Soxr->click();
  // The ASSERT macros inside the helper return only from the helper. This wrapper carries a fatal
  // failure over to the test, which would otherwise go on to read a box that isn't there.
  ASSERT_NO_FATAL_FAILURE(ExpectOneWarning(boxes));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Невозможно открыть раздел системного реестра: "));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->Soxr->isEnabled());
  EXPECT_TRUE(form->ASoxr->isEnabled());
  // With the obstacle gone, the same window must save and close on the second try, which shows
  // that the failure left it in working order. The count of boxes stays at the first warning.
  noLock.Release();
  form->Soxr->click();
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(hive(), *form));
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(OnDisk(env_.registryFile(), kGlobalKey, "KolKan"), 1u);
}

// The close never waits for the registry: the window goes while another program holds the lock,
// a posted call runs, and the placement reaches the file once the lock is free.
TEST_F(WindowTest, TheCloseNeverWaitsForTheRegistrysLock) {
  auto form = MakeForm();
  hive().Flush();
  {
    // The lock lives as long as this block. The flush after it can therefore finish, and comes
    // after all checks that need the write to be waiting.
    testsupport::ForeignLock lock(env_.registryFile());
    ASSERT_TRUE(lock.Locked());
    form->Vix->click();
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(PostedCallRuns(*form));
    EXPECT_EQ(hive().PendingWrites(), 1u) << "the write waits for the lock";
    // The placement has never been stored in this registry, so nullopt shows that closing hasn't
    // reached the file yet.
    EXPECT_EQ(OnDisk(env_.registryFile(), kConfigVidKey, "WindowState"), std::nullopt)
        << "written while another program held the lock";
  }
  hive().Flush();
  EXPECT_EQ(OnDisk(env_.registryFile(), kConfigVidKey, "WindowState"), 0u);
  // The form object still exists after the click on Vix, only hidden, so its geometry can be
  // compared with what was stored.
  EXPECT_EQ(OnDisk(env_.registryFile(), kConfigVidKey, "Width"), uint32_t(form->geometry().width()));
}

// A placement write that fails after the window has gone is told by a box of its own.
TEST_F(WindowTest, ThePlacementWriteThatFailsIsToldWithoutTheWindow) {
  auto form = MakeForm();
  hive().Flush();
  testsupport::LockNeverTaken noLock(env_.registryFile());
  ASSERT_TRUE(noLock.Made());
  Boxes boxes;
  form->Vix->click();
  EXPECT_FALSE(form->isVisible());
  ASSERT_NO_FATAL_FAILURE(ExpectOneWarning(boxes));
  // The text ends with the path of the placement key, whereas the box for a failed OK ends after
  // the colon. This tells the two failures apart.
  EXPECT_EQ(boxes.shown[0].text,
            QStringLiteral(
                "Невозможно открыть раздел системного реестра: Software\\Kadren\\Transducer\\Config\\Vid"));
}

// ---- The reads of the configuration ------------------------------------------------------------

// The store, the placement and the language value are read on the window's runner: with the
// store's reads held from the window's making on, the window is made and runs posted calls, OK (its
// button, its menu item, Enter) writes nothing before the configuration is back, and no read is
// made on the GUI thread. Once released, the window shows the stored configuration, and OK keeps
// what only the store holds.
TEST_F(WindowTest, TheConfigurationIsReadOffTheGuiThreadAndOkWaitsForIt) {
  // Every value here differs from what the window would show without the store, so its arrival can
  // be seen later in the count, a row's type, a collapsed panel and the language. Fenwey is
  // checked only in the file, after OK has written it back.
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 3), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "MainServerPortNumber", 3100), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(2), "DecoderType", 23), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(3), "Fenwey", 1), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(3), "Collapsed", 1), RegStatus::Ok);
  // The language is stored under the path of the running program, so the value is named after this
  // test's own executable.
  ASSERT_EQ(hive().WriteString(platform::kLanguageOverrideKey,
                               QCoreApplication::applicationFilePath().toStdString(), "ENU"),
            RegStatus::Ok);
  hive().Flush();
  const std::string storeBefore = testsupport::ReadFile(env_.registryFile());

  // Set up before the window is made, because the constructor or show may already start the read.
  // For the same reason MakeForm can't be used here: it waits for the runner to finish.
  hivehold::HeldHiveReads reads(hive(), std::chrono::seconds(2));
  auto form = std::make_unique<TMainForm>(QStringList{}, hive(), g_, channels_, params_);
  form->show();
  EXPECT_TRUE(PostedCallRuns(*form)) << "the window did not run a posted call";
  ASSERT_TRUE(reads.WaitReads(1)) << "the configuration was never read";
  // At least one read has begun, and none of those seen so far came from this thread, which is the
  // GUI thread.
  EXPECT_FALSE(reads.ReadOn(std::this_thread::get_id())) << "the store was read on the GUI thread";
  EXPECT_TRUE(form->Reading());
  EXPECT_FALSE(form->Soxr->isEnabled());
  EXPECT_FALSE(form->ASoxr->isEnabled());
  EXPECT_FALSE(form->CBDecodersNumber->isEnabled());
  EXPECT_FALSE(form->BGlobalParameters->isEnabled());
  EXPECT_FALSE(form->AReadReg->isEnabled());
  EXPECT_FALSE(form->ASoxrReg->isEnabled());
  // OK every way: nothing is queued, the window stays, the store is as it was.
  form->Soxr->click();
  form->ASoxr->trigger();
  form->ASoxrExecute();
  // sendEvent delivers the key at once, without needing the focus or the event loop.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  // Events first, then the queue: a write queued by a late event would reach the file here and
  // show in the comparison.
  Settle();
  hive().Flush();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(testsupport::ReadFile(env_.registryFile()) == storeBefore) << "OK wrote before the read";

  reads.Release();
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  EXPECT_FALSE(reads.ReadOn(std::this_thread::get_id())) << "a setting was read on the GUI thread";
  EXPECT_EQ(form->DecodersNumber(), 3);
  EXPECT_EQ(form->CBDecodersNumber->currentIndex(), 2);
  ASSERT_NE(form->DecoderFrame(2), nullptr);
  // Three decoders are stored, so the row at index 3 must not exist.
  EXPECT_EQ(form->DecoderFrame(3), nullptr);
  EXPECT_EQ(channels_[1].DecoderType, 23);
  EXPECT_TRUE(form->DecoderPanel(2)->Collapsed());
  EXPECT_EQ(g_.MainServerPortNumber, 3100);
  EXPECT_EQ(form->HelpFileName(), QStringLiteral("Configurator_en.chm"));
  EXPECT_TRUE(form->MIEnglish->isChecked());
  EXPECT_TRUE(form->Soxr->isEnabled());
  EXPECT_TRUE(form->CBDecodersNumber->isEnabled());
  // The full circle: the window started from the defaults, took over the store and now writes it
  // back. Had OK saved records not yet filled, these values would be replaced by defaults.
  form->Soxr->click();
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(hive(), *form));
  EXPECT_EQ(OnDisk(env_.registryFile(), kGlobalKey, "KolKan"), 3u);
  EXPECT_EQ(OnDisk(env_.registryFile(), kGlobalKey, "MainServerPortNumber"), 3100u);
  EXPECT_EQ(OnDisk(env_.registryFile(), ChannelKey(2), "DecoderType"), 23u);
  EXPECT_EQ(OnDisk(env_.registryFile(), ChannelKey(3), "Fenwey"), 1u);
}

// A window closed before its configuration is back stores no placement over the stored one.
TEST_F(WindowTest, AWindowClosedWhileReadingKeepsTheStoredPlacement) {
  // Any stored placement will do. The window is still reading and doesn't know it yet, so saving
  // its own position on closing would replace the user's.
  ASSERT_EQ(hive().WriteDword(kConfigVidKey, "WindowState", 0), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(kConfigVidKey, "Left", 40), RegStatus::Ok);
  hive().Flush();
  const std::string storeBefore = testsupport::ReadFile(env_.registryFile());
  {
    hivehold::HeldHiveReads reads(hive(), std::chrono::seconds(2));
    // Declared after the held reads, so the form is destroyed before them. The file is compared
    // after both are gone and the queue is flushed, when a late write would have arrived.
    auto form = std::make_unique<TMainForm>(QStringList{}, hive(), g_, channels_, params_);
    form->show();
    EXPECT_TRUE(PostedCallRuns(*form));
    ASSERT_TRUE(reads.WaitReads(1));
    form->Vix->click();
    EXPECT_FALSE(form->isVisible());
  }
  hive().Flush();
  EXPECT_TRUE(testsupport::ReadFile(env_.registryFile()) == storeBefore)
      << "the stored placement was overwritten";
}

// ---- A new user's configuration, set through every widget, read by the measuring program -----------

struct Plan {
  // One Plan is one decoder of the new user's configuration: what is set in the window, and what
  // the measuring program should find afterwards.
  int item;                                     // list index of the type
  const char* id;                               // identifier typed
  bool server;                                  // server mode
  std::map<std::string, std::string> controls;  // object name -> text ("#n": list index; "on": check/radio)
  // Runs on the record as TConfigStore loads it, not on the one the window filled. Expected values
  // can therefore differ from the typed ones where a limit or a conversion applies on the way.
  std::function<void(const ChannelConfig&)> check;
};

// Finds each widget by its object name and sets it according to its class. The map is walked in
// the order of the names, not as written in the plan, so EAveragingFactor gets its text before
// RBManual is clicked; the text must survive that.
void SetControls(QWidget* frame, const std::map<std::string, std::string>& controls) {
  for (const auto& [name, value] : controls) {
    QWidget* w = frame->findChild<QWidget*>(QString::fromStdString(name));
    ASSERT_NE(w, nullptr) << name;
    if (auto* list = qobject_cast<QComboBox*>(w)) {
      // The leading # is skipped and the rest is the index, so "#2" picks the third item.
      list->setCurrentIndex(std::stoi(value.substr(1)));
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      // A radio button is clicked whatever the text says, since it is switched off only by
      // choosing its neighbour.
      radio->click();
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      box->setChecked(value == "on");
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->setText(QString::fromStdString(value));
    }
  }
}

// Plays a new user from the first start to OK: sets the count, the general settings, then each row
// with its extra parameters, and returns once the window has closed and its writes are done. The
// caller then reads the registry again with CheckWithMeasuringReader, whose fixed numbers match
// what is entered here.
void RunNewUser(WindowTest* test, const std::vector<Plan>& plans, GlobalSettings& g, ChannelTable& channels,
                std::array<DecoderParams, kMaxChannels>& params) {
  auto form = std::make_unique<TMainForm>(QStringList{}, RegistryHive::CurrentUser(), g, channels, params);
  form->show();
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  // The list starts at one decoder, so eight plans need index 7. The rows must exist before the
  // loop below fetches them.
  emit form->CBDecodersNumber->activated(int(plans.size()) - 1);
  Settle();
  // General settings through their dialog.
  platform::SetModalDialogHandler([](QDialog& d) {
    // One handler serves all three dialogs and tells them apart by class. It fills in the widgets,
    // runs the dialog's own OK and returns the result the dialog has set.
    if (auto* global = dynamic_cast<TFormGlobal*>(&d)) {
      EXPECT_TRUE(testsupport::PortListsShown());
      testsupport::Eventually([global] {  // its folder history, read on its runner
        QCoreApplication::processEvents();
        return global->HistoryLoaded();
      });
      // Above the limit on purpose: the reader is expected to find 5000.
      global->CSEKUZ->setText(QStringLiteral("9999"));
      global->CSEAxisBotMax->setText(QStringLiteral("45"));
      global->ModbusComPortNumber->setCurrentIndex(1);  // COM5
      global->ModbusComPortSpeedIndex->setCurrentIndex(4);
      global->ModbusComPortParity->setCurrentIndex(2);
      global->ModbusComPortStopBits->setCurrentIndex(1);
      global->CheckSynchro->setChecked(true);
      global->AOKExitExecute();
      // The dialog's OK first checks the folder in the background. Its result is final only after
      // that, so the loop turns until the check is over and only then is d.result() returned.
      testsupport::Eventually([global] {
        QCoreApplication::processEvents();
        return !global->CheckingFolder();
      });
    } else if (auto* extra = dynamic_cast<TFAdditionalParameters*>(&d)) {
      extra->CSEAxisBaseMax->setText(QStringLiteral("150"));
      extra->ESpeedMeasurementPeriod->setText(QStringLiteral("250"));
      extra->CBInversion->setChecked(true);
      extra->BBtnOKClick();
    } else if (auto* d38 = dynamic_cast<TFAdditionalParametersD38*>(&d)) {
      // The cell in row 1, column 0 is the upper limit of the first component, which comes back as
      // Sensors[0].MaxY.
      d38->SGTableForce->item(1, 0)->setText(QStringLiteral("1500"));
      d38->EMinimumSpeed->setText(QStringLiteral("25"));
      d38->BBtnOKClick();
    }
    return int(d.result());
  });
  form->BGlobalParameters->click();
  for (size_t n = 0; n < plans.size(); ++n) {
    SCOPED_TRACE(n);
    TRDecoderFrame* row = form->DecoderFrame(int(n));
    // The type comes first because changing it replaces the adapter frame and empties the
    // identifier. It also decides which dialog the extra parameters button opens.
    row->CBDecoderType->setCurrentIndex(plans[n].item);
    emit row->CBDecoderType->activated(plans[n].item);
    Settle();  // the new frame's port list
    row->EDatchikID->setText(QString::fromLatin1(plans[n].id));
    row->ServerMode->setChecked(plans[n].server);
    SetControls(row->AdapterFrame(), plans[n].controls);
    row->BAdditionalParameters->click();
  }
  Settle();
  Boxes boxes;
  form->Soxr->click();
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(RegistryHive::CurrentUser(), *form));
  // Warnings are allowed here, but a critical box would mean that a value in the plan was refused.
  for (const auto& b : boxes.shown) EXPECT_NE(b.icon, QMessageBox::Critical) << b.text.toStdString();
  platform::SetModalDialogHandler({});
  (void)test;
}

// Lets the reader run without boxes: warnings are dropped and each question is answered with yes.
class NullWindowUi : public IConfigStoreUi {
 public:
  void Warning(std::string_view) override {}
  bool Confirm(std::string_view) override { return true; }
};

// Reads the registry the way the measuring program does, through TConfigStore into records of its
// own, so nothing left in the window's memory can make a check pass.
void CheckWithMeasuringReader(const std::vector<Plan>& plans) {
  NullWindowUi ui;
  GlobalSettings g;
  ChannelTable channels;
  ProcessGlobals process;
  TConfigStore store(ui, RegistryHive::CurrentUser(), g, channels, process);
  ASSERT_TRUE(store.ReadConfigFromRegistry());
  EXPECT_EQ(g.KolKan, int(plans.size()));
  // 9999 was typed in the general settings dialog.
  EXPECT_EQ(g.KUZ, 5000);
  EXPECT_EQ(g.AxisMaxInt, 45);
  EXPECT_EQ(g.ModbusComPortNumber, 5);
  // Index 4 of the speed list.
  EXPECT_EQ(g.ModbusBaudRate, 19200u);
  EXPECT_EQ(g.ModbusComPortStopBits, 2) << "the list's \"2\" stored as its index 1";
  EXPECT_EQ(g.NeedSynchro, 1);
  for (size_t n = 0; n < plans.size(); ++n) {
    SCOPED_TRACE(n);
    const ChannelConfig& c = channels[n];
    EXPECT_EQ(c.DecoderType, DecoderTypeOfIndex(plans[n].item));
    EXPECT_EQ(c.IdText(), plans[n].id);
    EXPECT_EQ(c.ServerMode, plans[n].server ? 1 : 0);
    // The two dialogs fill different fields: the six-component one a force limit of 1500 and a
    // minimum speed of 25, the other a limit of 150, a period of 250 and the inversion.
    if (HasSixComponentParameters(c.DecoderType)) {
      EXPECT_EQ(c.Sensors[0].MaxY, 1500);
      EXPECT_EQ(c.MinimumSpeed, 25u);
    } else {
      EXPECT_EQ(c.Sensors[0].MaxY, 150);
      EXPECT_EQ(c.SpeedMeasurementPeriod, 250u);
      EXPECT_EQ(c.Inversion, 1);
    }
    plans[n].check(c);
  }
}

// Sixteen plans in two windows of eight decoders. Each goes through the widgets, the registry and
// the measuring program's reader, and together they use every kind of adapter frame.
TEST_F(WindowTest, NewUserSetsEveryFrameAndTheMeasuringProgramReadsIt) {
  std::vector<std::vector<Plan>> runs = {
      {
          {0,
           "0A0B0C",
           false,
           {{"CBComPort", "#0"}},
           [](const ChannelConfig& c) {
             // Index 0 is COM3, the first of the two ports in the list. The speed isn't in the
             // plan because this type has a fixed line of 115200.
             EXPECT_EQ(c.ComPortNumber, 3);
             EXPECT_EQ(c.ComPortSpeed, 115200u);
           }},
          {3,
           "11",
           true,
           {{"CBComPort", "#1"},
            {"CBSpeed", "#2"},
            {"CBParity", "#1"},
            {"CBStopBits", "#1"},
            {"EAveragingFactor", "40000"}},
           [](const ChannelConfig& c) {
             EXPECT_EQ(c.ComPortNumber, 5);
             EXPECT_EQ(c.ComPortSpeed, 9600u);
             EXPECT_EQ(c.ComPortParity, 1);
             EXPECT_EQ(c.ComPortStopBits, 2);  // a stored 1 is held as the system's two stop bits
             // 40000 was typed and is cut to the limit.
             EXPECT_EQ(c.AveragingFactorCom_D21, 32000);
           }},
          {7,
           "22",
           false,
           {{"RBManual", "on"}, {"EAveragingFactor", "12"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.AveragingFactorCom_D21, 12); }},
          {6,
           "33",
           false,
           {{"EServerAddress", "192.168.1.20"}, {"EServerBasePortNumber", "502"}, {"CBProtocol", "#1"}},
           [](const ChannelConfig& c) {
             EXPECT_EQ(c.ServerAddressText(), "192.168.1.20");
             EXPECT_EQ(c.ServerBasePortNumber, 502u);
             EXPECT_EQ(c.EthernetProtocolType, 1);
           }},
          {5,
           "44",
           false,
           {{"EDeviceAddress", "200"}, {"EAveragingFactor", "50"}},
           [](const ChannelConfig& c) {
             // Both typed values are outside their ranges: address 200 comes down to 127 and
             // factor 50 goes up to 100.
             EXPECT_EQ(c.MODBUS_DeviceAddress, 127);
             EXPECT_EQ(c.AveragingFactorModbus, 100);
             // These four values aren't set in this plan. They are the ones RunNewUser enters in
             // the general settings, which the reader gives to a channel on the MODBUS line.
             EXPECT_EQ(c.ComPortNumber, 5);  // the global MODBUS line
             EXPECT_EQ(c.ComPortSpeed, 19200u);
             EXPECT_EQ(c.ComPortParity, 2);
             EXPECT_EQ(c.ComPortStopBits, 2);
           }},
          {23,
           "55",
           false,
           {{"EServerAddress", "host"}, {"EServerChannelNumber", "4"}},
           [](const ChannelConfig& c) {
             EXPECT_EQ(c.ServerAddressText(), "host");
             EXPECT_EQ(c.ServerChannelNumber, 4);
           }},
          {8,
           "66",
           false,
           {{"EAveragingFactor", "20"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.AveragingFactorUsb_D24, 20); }},
          {14,
           "77",
           false,
           {{"CBComPort", "#1"}, {"CBProtocol", "#1"}, {"EDeviceAddress", "9"}},
           [](const ChannelConfig& c) {
             EXPECT_EQ(c.ComPortNumber, 5);
             EXPECT_EQ(c.VComProtocolType, 1);
             EXPECT_EQ(c.MODBUS_DeviceAddress, 9);
           }},
      },
      {
          {15,
           "88",
           false,
           {{"EAcceptanceFilter", "0x7f0"}, {"EMessageID", "12"}, {"CBBaudRate", "#2"}},
           [](const ChannelConfig& c) {
             EXPECT_EQ(c.AcceptanceFilter, 0x7f0u);
             // "12" was typed without a prefix and is still read as hexadecimal, so it is 18 and
             // not 12.
             EXPECT_EQ(c.MessageID, 0x12u);
             EXPECT_EQ(c.CANBaudRate, 1000000u);
           }},
          {22,
           "99",
           false,
           {{"EServerBasePortNumber", "4000"}, {"CBToolPositionVisible", "on"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.ToolPositionVisible, 1); }},
          {1, "AA", false, {}, [](const ChannelConfig&) {}},
          {24,
           "BB",
           false,
           {{"EAveragingFactor", "3"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.AveragingFactor_Simulator, 3); }},
          {18,
           "CC",
           false,
           {{"EAveragingFactor", "4"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.AveragingFactorUsb_D38, 4); }},
          {12,
           "DD",
           false,
           {{"EDeviceAddress", "5"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.MODBUS_DeviceAddress, 5); }},
          {11,
           "EE",
           false,
           {{"RBAuto", "on"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.AveragingFactorCom_D21, 0); }},
          {20,
           "FF",
           false,
           {{"EServerAddress", "10.1.1.1"}},
           [](const ChannelConfig& c) { EXPECT_EQ(c.ServerAddressText(), "10.1.1.1"); }},
      },
  };
  // Collects the kinds of frame the plans use, across both runs, so that a kind no plan covers is
  // noticed at the end.
  std::set<std::string> frameClasses;
  for (const auto& plans : runs) {
    for (const Plan& p : plans)
      frameClasses.insert(std::to_string(int(kDecoderTypeItems[size_t(p.item)].frame)));
    // The second run must also start as a new user, without the first one's channels. Removing the
    // file also removes the ports from SetUp, so they are written again; without them the plans'
    // indexes into the port list would point at nothing.
    std::filesystem::remove(env_.registryFile());
    ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM3", "/dev/null"), RegStatus::Ok);
    ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM5", "/dev/zero"), RegStatus::Ok);
    GlobalSettings g;
    ChannelTable channels;
    std::array<DecoderParams, kMaxChannels> params;
    RunNewUser(this, plans, g, channels, params);
    CheckWithMeasuringReader(plans);
  }
  // If a new kind of frame is added, this number has to grow and a plan that uses it has to be
  // added above.
  EXPECT_EQ(frameClasses.size(), 10u);  // every frame class, the plain one included
}

}  // namespace
