// Listing of the USB decoders and the USB transducer selection of a decoder row, on the simulated
// USB backend with small firmware models that answer REPORT_SLAVE_ID.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <mutex>

#include "configurator/category_panel.h"
#include "configurator/config_io.h"
#include "configurator/decoder_frame.h"
#include "configurator/transducer_selection.h"
#include "configurator/usb_discovery.h"
#include "devicesim/usb_sim_backend.h"
#include "devicesim/usb_sim_device.h"
#include "foundation/ret_codes.h"
#include "links/usb_exchange.h"
#include "platform/qt/message_box.h"
#include "tests/configurator/configurator_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"

namespace {

using namespace configurator;
using devicesim::UsbSimBackend;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;

::testing::Environment* const kUsbSelectionQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("usb_selection_test"));

// Answers REPORT_SLAVE_ID with a fixed answer (empty: no answer) and counts the requests.
class IdFirmware : public devicesim::IUsbFirmware {
 public:
  // The answer is stored whole, function code included, and OnRequest hands out a copy for each
  // matching request, so a device can be asked repeatedly with the same outcome.
  explicit IdFirmware(std::vector<uint8_t> answer) : answer_(std::move(answer)) {}
  std::vector<uint8_t> OnRequest(std::span<const uint8_t> request) override {
    // The emptiness test must come first, because request[0] may not be read on an empty span. A
    // request with another function code is met with the same empty vector that stands for
    // silence.
    if (request.empty() || request[0] != 0x11) return {};
    return answer_;
  }

 private:
  std::vector<uint8_t> answer_;
};

// An answer of `count` data bytes 0xA1, 0xA2, ... after the function code.
std::vector<uint8_t> IdAnswer(size_t count) {
  std::vector<uint8_t> a{0x11};
  // The cast keeps the low eight bits, so the pattern passes 0xFF at the 95th byte and goes on
  // from 0x00. IdAnswer(200) therefore holds repeated values, but the expected identifiers use at
  // most the first seven bytes, 0xA1 to 0xA7.
  for (size_t i = 0; i < count; ++i) a.push_back(uint8_t(0xA1 + i));
  return a;
}

class UsbSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short enough that a device which never answers does not hold up a test for long. Tests that
    // need another wait overwrite it in their own body.
    timeouts_->usbDiscoveryAnswerMs = 300;
    configurator::SetDefaultChannelConfig(config_);
    // By default a message box fails the test, while the returned Ok lets the calling code run on.
    // A test that expects a box puts a RecordedBoxes in place before it triggers one.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      ADD_FAILURE() << "unexpected box: " << r.text.toStdString();
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler({});
    // The installed dialog handlers hold references to locals of the test body, such as the silent
    // device in the cancel test, so they must not stay registered after the test has ended.
    platform::SetModalDialogHandler({});
  }

  // Plugs in a device whose firmware gives `answer`. The returned pointer is shared with devices_,
  // so the device outlives an Unplug and can be left unused by the caller.
  std::shared_ptr<UsbSimDevice> Plug(UsbSimConfig config, std::vector<uint8_t> answer,
                                     std::string product = "") {
    // An empty product keeps the name that the preset configuration carries; the HID case relies
    // on this.
    if (!product.empty()) config.Product = std::move(product);
    auto device = UsbSimDevice::Create(std::move(config), std::make_shared<IdFirmware>(std::move(answer)));
    EXPECT_TRUE(backend_.Plug(device));
    devices_.push_back(device);
    return device;
  }
  // Only the product id differs from the HSP preset. Since 0x0011 and 0x0012 are listed as D14 and
  // D24 from otherwise equal presets, their names must follow from the id.
  static UsbSimConfig Classic(uint16_t pid, std::string serial) {
    UsbSimConfig c = UsbSimConfig::Hsp(std::move(serial));
    c.ProductId = pid;
    return c;
  }
  // Zero is expected even when a listed device yields no identifier: the cases whose own search
  // result is 1 pass through here as well.
  std::vector<_AvailableDevice> List() {
    std::vector<_AvailableDevice> list;
    EXPECT_EQ(usb_discovery::USB_GetListOfAvailableTransducers(list), 0);
    return list;
  }

  testsupport::ScopedTimeouts timeouts_;
  UsbSimBackend backend_;
  // Must stay declared after backend_: it is built from a reference to it, and members are
  // destroyed in reverse order, so the scope ends while the backend still exists.
  devicesim::UsbSimBackendScope scope_{backend_};
  std::vector<std::shared_ptr<UsbSimDevice>> devices_;
  ChannelConfig config_;
  DecoderParams params_;
};

// ---- Identifier texts ------------------------------------------------------------------------

TEST(UsbIdentifierText, ByDataLength) {
  // As long as the largest length passed below, so the formatter cannot be led past the end of the
  // buffer.
  std::vector<uint8_t> d(100);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(0xA1 + i);
  // A length of 60 selects the short form of three bytes, while the other lengths from 7 up that
  // are tried here give seven bytes in lower-case hex.
  EXPECT_EQ(usb_discovery::FormatTransducerId(d.data(), 60), "a1a2a3");
  EXPECT_EQ(usb_discovery::FormatTransducerId(d.data(), 8), "a1a2a3a4a5a6a7");
  EXPECT_EQ(usb_discovery::FormatTransducerId(d.data(), 7), "a1a2a3a4a5a6a7");
  EXPECT_EQ(usb_discovery::FormatTransducerId(d.data(), 100), "a1a2a3a4a5a6a7");
  // Six is the boundary value: one byte less than the long form needs, so the placeholder comes
  // back instead of a shortened identifier.
  for (int32_t n : {0, 1, 2, 3, 6}) EXPECT_EQ(usb_discovery::FormatTransducerId(d.data(), n), "??????") << n;
}

// ---- Listing ---------------------------------------------------------------------------------

TEST_F(UsbSelectionTest, ListingFillsNamesAndIdentifiersByTheAnswer) {
  struct Case {
    const char* what;
    UsbSimConfig config;
    std::vector<uint8_t> answer;
    std::string product;
    const char* name;
    const char* id;
    // Expected return of SearchForTransducers for the listed device: 0 where an identifier was
    // obtained, 1 where the placeholder stands.
    int32_t result;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"60 data bytes", UsbSimConfig::Fsp("A"), IdAnswer(60), "Decoder D34", "Decoder D34", "a1a2a3", 0});
  cases.push_back({"8 data bytes", UsbSimConfig::Hsp("B"), IdAnswer(8), "Decoder D38V2", "Decoder D38V2",
                   "a1a2a3a4a5a6a7", 0});
  cases.push_back(
      {"3 data bytes", UsbSimConfig::Hsp("C"), IdAnswer(3), "Decoder D38", "Decoder D38", "??????", 1});
  cases.push_back(
      {"1 data byte", UsbSimConfig::Hsp("D"), IdAnswer(1), "Decoder D38", "Decoder D38", "??????", 1});
  cases.push_back({"200 data bytes", UsbSimConfig::Hsp("E"), IdAnswer(200), "Indicator S73", "Indicator S73",
                   "a1a2a3a4a5a6a7", 0});
  // 0x91 is function code 0x11 with the high bit set, the Modbus form of an exception answer; 0x06
  // is the exception code.
  cases.push_back(
      {"exception 6", UsbSimConfig::Hsp("F"), {0x91, 0x06}, "Decoder D38", "Decoder D38", "??????", 1});
  cases.push_back({"no answer", UsbSimConfig::Hsp("G"), {}, "Decoder D38", "Decoder D38", "??????", 1});
  // The answer is a valid one of 8 bytes, yet no identifier is expected, so the product name
  // decides here. The name is also shown without its version suffix.
  cases.push_back({"signal generator", UsbSimConfig::Hsp("H"), IdAnswer(8), "SignalGenerator v2.1",
                   "SignalGenerator", "??????", 1});
  // The expected name is the first 23 characters of the product string, which leaves index 23 of
  // DecoderName for the terminating zero checked in the loop.
  cases.push_back({"long product name", UsbSimConfig::Hsp("I"), IdAnswer(8),
                   "Decoder D38 with a very long product string", "Decoder D38 with a very", "a1a2a3a4a5a6a7",
                   0});
  cases.push_back({"HID", UsbSimConfig::Hid("J"), IdAnswer(8), "", "Decoder D34", "a1a2a3a4a5a6a7", 0});
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A device that answers gets the program's own wait, so that the test machine's load cannot
    // time its answer out; one that never answers waits out the fixture's shortened one.
    timeouts_->usbDiscoveryAnswerMs = k.answer.empty() ? 300 : Timeouts{}.usbDiscoveryAnswerMs;
    // One device at a time: it is unplugged at the end of each pass, which is why the list must
    // hold exactly one entry. The configuration is moved out of the case, so a case can be run
    // only once.
    auto device = Plug(std::move(k.config), k.answer, k.product);
    std::vector<_AvailableDevice> list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(UsbText(list[0].DecoderName), k.name);
    EXPECT_EQ(UsbText(list[0].TransducerID), k.id);
    EXPECT_EQ(list[0].DecoderName[23], 0);
    EXPECT_EQ(usb_discovery::SearchForTransducers(list[0]), k.result);
    // Covers both the listing and the direct search above, each of which has to give its handle
    // back.
    EXPECT_EQ(device->OpenHandles(), 0u);  // closed again
    ASSERT_TRUE(backend_.Unplug(device));
  }
}

TEST_F(UsbSelectionTest, ExceptionSixGives103) {
  auto device = Plug(UsbSimConfig::Hsp("X"), {0x91, 0x06});
  std::vector<_AvailableDevice> list;
  GetUSBAdaptersList(kWinUsbDecoderClassGuid, "04D8", "0053", "USB", &list, 0);
  ASSERT_EQ(list.size(), 1u);
  TUSB_ExchangeHSP link(512, 1, 0, 512);
  ASSERT_EQ(link.CreateUSBDevice(std::string(UsbText(list[0].DevicePath)), nullptr), 0);
  uint8_t data[usb_discovery::kIdBufferSize];
  // Starts at a value that is no valid length, so the zero expected below proves that GetID writes
  // the length on failure too.
  int32_t length = -1;
  EXPECT_EQ(usb_discovery::GetID(link, data, sizeof data, &length), RET_CODE_NO_DATA);
  EXPECT_EQ(length, 0);
  link.Close();
}

TEST_F(UsbSelectionTest, ClassicDecodersAreListedInOrderButNeverOpened) {
  // The plugging order 0053, 0012, 0011, 0052 differs from the expected listing order, so the list
  // cannot pass by merely repeating it.
  auto d38 = Plug(UsbSimConfig::Hsp("S1"), IdAnswer(8), "Decoder D38");
  auto d24 = Plug(Classic(0x0012, "S2"), IdAnswer(8));
  auto d14 = Plug(Classic(0x0011, "S3"), IdAnswer(8));
  auto broken = UsbSimConfig::Fsp("S4");
  // A decoder that cannot be opened still keeps its place in the list, with placeholders for both
  // name and identifier.
  broken.Endpoints.clear();  // cannot be set up: fails to open
  Plug(std::move(broken), IdAnswer(8));
  std::vector<_AvailableDevice> list = List();
  ASSERT_EQ(list.size(), 4u);
  // Passport order: 0011, 0012, 003f, 0052, 0053.
  EXPECT_EQ(UsbText(list[0].DecoderName), "Decoder D14");
  EXPECT_EQ(UsbText(list[1].DecoderName), "Decoder D24");
  EXPECT_EQ(UsbText(list[2].DecoderName), "??????????");
  EXPECT_EQ(UsbText(list[3].DecoderName), "Decoder D38");
  for (int i : {0, 1, 2}) EXPECT_EQ(UsbText(list[size_t(i)].TransducerID), "??????") << i;
  EXPECT_EQ(UsbText(list[3].TransducerID), "a1a2a3a4a5a6a7");
  // An empty request log shows that the placeholder of a classic decoder comes without asking it,
  // although its firmware would have answered.
  EXPECT_TRUE(d24->Requests().empty());
  EXPECT_TRUE(d14->Requests().empty());
  EXPECT_EQ(d38->Requests().size(), 1u);
}

// ---- The row's selection ---------------------------------------------------------------------

using configurator_tests::MakeRow;
using configurator_tests::Row;

// Waits, inside the modal run, for the search to end (processing the GUI thread's events), then
// lets `act` play the user.
void AnswerDialog(std::function<void(TTransducerSelectionBase&)> act) {
  // `act` is captured by value because the handler runs later, when the row opens its dialog,
  // after AnswerDialog has returned. What `act` itself refers to must still be alive then.
  platform::SetModalDialogHandler([act](QDialog& d) {
    // A cast to a reference throws std::bad_cast on a mismatch, so a different dialog cannot be
    // taken for the selection.
    auto& dialog = dynamic_cast<TTransducerSelectionBase&>(d);
    EXPECT_TRUE(testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return dialog.SearchEnded();
    }));
    if (dialog.TreeView1->topLevelItemCount() == 0) return dialog.result();  // nothing found: ended by itself
    act(dialog);
    return dialog.result();
  });
}

// Makes a tree node current; a negative child picks the decoder node itself. A failed ASSERT
// returns from this function only, and the caller still goes on to its click.
void Select(TTransducerSelectionBase& d, int top, int child) {
  QTreeWidgetItem* item = d.TreeView1->topLevelItem(top);
  ASSERT_NE(item, nullptr);
  if (child >= 0) item = item->child(child);
  ASSERT_NE(item, nullptr);
  d.TreeView1->setCurrentItem(item);
}

TEST_F(UsbSelectionTest, RowOutcomes) {
  Plug(UsbSimConfig::Fsp("R1"), IdAnswer(60), "Decoder D34");
  Plug(Classic(0x0012, "R2"), {});
  Plug(UsbSimConfig::Hsp("R3"), IdAnswer(8), "SignalGenerator");
  // The device gives a full identifier, which the tree shows, but the row still refuses it: the
  // outcome depends on the decoder name as well.
  Plug(UsbSimConfig::Hsp("R4"), IdAnswer(8), "Decoder D99");
  config_.DecoderType = 10;
  config_.SetIdText("OLD");
  Row r = MakeRow(config_, params_);
  // Tree order: D24 (0012), then the two WinUSB classes in passport order: 0052, then 0053 twice.
  struct Case {
    const char* what;
    int top;
    int child;  // -1: the top node
    bool doubleClick;
    const char* box;  // expected box, or null
    const char* id;   // the row's identifier afterwards
  };
  const Case cases[] = {
      {"a decoder, not a transducer", 1, -1, false, "Датчик не был выбран", "OLD"},
      {"double click on a decoder", 1, -1, true, "Датчик не был выбран", "OLD"},
      {"classic decoder", 0, 0, false, "Датчик не подключен", "OLD"},
      {"signal generator", 2, 0, false, "Неизвестный тип декодера", "OLD"},
      {"unknown name", 3, 0, false, "Неизвестный тип декодера", "OLD"},
      {"D34 transducer", 1, 0, false, nullptr, "A1A2A3"},
      {"double click", 1, 0, true, nullptr, "A1A2A3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Needed for each case: the D34 case leaves A1A2A3 in the field, and without the reset the
    // double click after it would pass even if it did nothing.
    r.row->EDatchikID->setText("OLD");
    QStringList tree;
    AnswerDialog([&](TTransducerSelectionBase& d) {
      // Flattens the tree into decoder, transducer, decoder and so on, read before the choice is
      // made, so that one comparison checks both texts and order.
      for (int i = 0; i < d.TreeView1->topLevelItemCount(); ++i) {
        tree << d.TreeView1->topLevelItem(i)->text(0);
        for (int j = 0; j < d.TreeView1->topLevelItem(i)->childCount(); ++j)
          tree << d.TreeView1->topLevelItem(i)->child(j)->text(0);
      }
      Select(d, k.top, k.child);
      if (k.doubleClick)
        d.TreeView1DblClick();
      else
        d.OKBtnClick();
    });
    // Created anew in each pass, so the boxes of one case are not counted in the next, and before
    // the click, so the fixture's failing handler is not the one called.
    testsupport::RecordedBoxes boxes;
    r.row->B_TransducerSelectClick();
    EXPECT_EQ(tree, QStringList({"USB Decoder = Decoder D24", "Transducer: Identificator = ??????",
                                 "USB Decoder = Decoder D34", "Transducer: Identificator = a1a2a3",
                                 "USB Decoder = SignalGenerator", "Transducer: Identificator = ??????",
                                 "USB Decoder = Decoder D99", "Transducer: Identificator = a1a2a3a4a5a6a7"}));
    if (k.box == nullptr) {
      EXPECT_TRUE(boxes.shown.empty());
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(k.box));
    }
    // The row takes the identifier in upper case, A1A2A3, while the tree shows a1a2a3. After a
    // refused choice the old text has to remain.
    EXPECT_EQ(r.row->EDatchikID->text(), QString::fromUtf8(k.id));
  }
}

TEST_F(UsbSelectionTest, NoDeviceGivesTheErrorBoxAndKeepsTheIdentifier) {
  config_.SetIdText("KEEP");
  Row r = MakeRow(config_, params_);
  // With an empty tree AnswerDialog returns before it calls this action, so the failure is raised
  // only if something was listed.
  AnswerDialog([](TTransducerSelectionBase&) { ADD_FAILURE() << "nothing to choose from"; });
  testsupport::RecordedBoxes boxes;
  r.row->B_TransducerSelectClick();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Выбор датчика"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Нет доступных декодеров USB"));
  EXPECT_EQ(r.row->EDatchikID->text(), QStringLiteral("KEEP"));
}

// The search runs on a worker: the dialog is there at once, says it is searching, and Cancel ends
// it without waiting for a device that does not answer.
TEST_F(UsbSelectionTest, CancelWhileSearchingEndsAtOnce) {
  // Long enough that the search is still waiting for the silent device when Cancel is clicked.
  timeouts_->usbDiscoveryAnswerMs = 3000;
  auto silent = Plug(UsbSimConfig::Hsp("Q"), {}, "Decoder D38");
  config_.SetIdText("KEEP");
  Row r = MakeRow(config_, params_);
  // Becomes null when the dialog is destroyed, which a plain pointer could not show.
  QPointer<QDialog> seen;
  // AnswerDialog cannot be used here, since it waits for the search to end before it acts.
  platform::SetModalDialogHandler([&](QDialog& d) {
    auto& dialog = dynamic_cast<TTransducerSelectionBase&>(d);
    seen = &d;
    EXPECT_FALSE(dialog.SearchEnded());
    EXPECT_TRUE(dialog.SearchLabel->isVisibleTo(&dialog));
    // Cancel has to come in the middle of an exchange, so the click waits until the request has
    // reached the device. No GUI events are processed meanwhile; the worker gets there by itself.
    EXPECT_TRUE(testsupport::Eventually([&] { return !silent->Requests().empty(); }));
    dialog.CancelBtn->click();
    return dialog.result();
  });
  r.row->B_TransducerSelectClick();
  EXPECT_EQ(r.row->EDatchikID->text(), QStringLiteral("KEEP"));
  // The dialog goes once its search has ended.
  EXPECT_TRUE(testsupport::Eventually([&] {
    // Qt does not deliver deferred deletions from a plain processEvents call at this level, so
    // they are sent explicitly; otherwise the dialog might never go away here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return seen.isNull();
  }));
  // The worker must also release the device after a cancelled search.
  EXPECT_TRUE(testsupport::Eventually([&] { return silent->OpenHandles() == 0; }));
}

}  // namespace
