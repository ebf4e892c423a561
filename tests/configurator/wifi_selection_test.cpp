// The Wi-Fi transducer selection of a decoder row, over a search function handed in for the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "configurator/category_panel.h"
#include "configurator/config_io.h"
#include "configurator/decoder_frame.h"
#include "configurator/transducer_selection.h"
#include "configurator/wifi_links_search.h"
#include "configurator/wifi_search.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "platform/net.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "tests/configurator/configurator_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"

namespace {

using namespace configurator;

::testing::Environment* const kWifiSelectionQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("wifi_selection_test"));

// Gives each adapter the same address and mask, so tests tell adapters apart by type, description
// and MAC. Each id becomes one transducer entry; an empty list makes an adapter that nothing
// answered on.
WifiAdapterEntry Adapter(uint32_t type, std::string description, std::array<uint8_t, 6> mac,
                         std::vector<std::string> ids) {
  WifiAdapterEntry a;
  a.type = type;
  a.description = std::move(description);
  a.address = "192.168.1.10";
  a.subnetMask = "255.255.255.0";
  a.mac = mac;
  for (std::string& id : ids) {
    WifiTransducerEntry t;
    t.id = std::move(id);
    t.info = "info";
    a.transducers.push_back(std::move(t));
  }
  return a;
}

// Runs the row's selection without network or user: the search function and the message box
// handler are swapped in SetUp, the modal dialog handler by Answer. These are set through free
// functions and their lambdas hold this fixture, so TearDown has to put back the earlier search
// and clear both handlers before the fixture goes.
class WifiSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configurator::SetDefaultChannelConfig(config_);
    config_.DecoderType = 21;
    // Reads adapters_ and result_ when the search runs, so a test fills them before the click that
    // opens the dialog.
    previous_ = SetWifiSearch([this](uint32_t port, std::vector<WifiAdapterEntry>& adapters) {
      ports_.push_back(port);
      adapters = adapters_;
      return result_;
    });
    // A box that a test does not expect fails it here. Tests that do expect one create a
    // RecordedBoxes before the click.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      ADD_FAILURE() << "unexpected box: " << r.text.toStdString();
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    SetWifiSearch(previous_);
    platform::SetMessageBoxHandler({});
    platform::SetModalDialogHandler({});
  }

  // Plays the user once the search ended; records the tree's lines.
  void Answer(std::function<void(TTransducerSelectionBase&)> act) {
    // The handler runs later, inside the click, so act is captured by value. The cast to a
    // reference throws if some other dialog is opened.
    platform::SetModalDialogHandler([this, act](QDialog& d) {
      auto& dialog = dynamic_cast<TTransducerSelectionBase&>(d);
      // The handler stands in for the dialog's own event loop, so events have to be pumped between
      // polls for the search's end to reach the dialog.
      EXPECT_TRUE(testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return dialog.SearchEnded();
      }));
      // Flattens the tree into lines, an adapter followed by its transducers indented by two
      // spaces. Clearing first leaves just the last dialog's tree when a test opens several.
      tree_.clear();
      for (int i = 0; i < dialog.TreeView1->topLevelItemCount(); ++i) {
        tree_ << dialog.TreeView1->topLevelItem(i)->text(0);
        for (int j = 0; j < dialog.TreeView1->topLevelItem(i)->childCount(); ++j)
          tree_ << "  " + dialog.TreeView1->topLevelItem(i)->child(j)->text(0);
      }
      // With an empty tree act is skipped and the dialog returns the result it already has, so act
      // may index the first item.
      if (dialog.TreeView1->topLevelItemCount() > 0) act(dialog);
      return dialog.result();
    });
  }
  // row_ is a plain pointer into what the panel holds, so the caller keeps the returned panel for
  // as long as it uses row_.
  std::unique_ptr<TCategoryPanel> MakeRow() {
    configurator_tests::Row r = configurator_tests::MakeRow(config_, params_);
    row_ = r.row;
    return std::move(r.panel);
  }

  WifiSearchFunction previous_;
  std::vector<WifiAdapterEntry> adapters_;
  int32_t result_ = 0;
  std::vector<uint32_t> ports_;
  QStringList tree_;
  ChannelConfig config_;
  DecoderParams params_;
  TRDecoderFrame* row_ = nullptr;
};

// Indexes count from 0, and a child of -1 picks the adapter's own line instead of a transducer.
void Choose(TTransducerSelectionBase& d, int top, int child) {
  QTreeWidgetItem* item = d.TreeView1->topLevelItem(top);
  if (child >= 0) item = item->child(child);
  d.TreeView1->setCurrentItem(item);
  d.OKBtnClick();
}

TEST_F(WifiSelectionTest, TwoTransducersGiveTheTreeTheIndexesAndTheIdentifier) {
  adapters_ = {Adapter(6, "Realtek PCIe", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {}),
               Adapter(71, "Intel Wireless", {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, {"wf1001", "WF1002"})};
  config_.ServerBasePortNumber = 4001;  // the search uses 4000 whatever the row holds
  auto panel = MakeRow();
  // Second adapter, second transducer: the row gets indexes 1 and 1, while the tree's label for
  // the same transducer counts from 1 and reads #2.
  Answer([](TTransducerSelectionBase& d) { Choose(d, 1, 1); });
  row_->B_TransducerSelectClick();
  EXPECT_EQ(ports_, std::vector<uint32_t>{4000});
  EXPECT_EQ(tree_, QStringList({"Ethernet adapter = Realtek PCIe(00-1a-2b-3c-4d-5e)",
                                "WIFI adapter = Intel Wireless(a0-b1-c2-d3-e4-f5)",
                                "  Transducer WIFI #1:  Identificator = wf1001",
                                "  Transducer WIFI #2:  Identificator = WF1002"}));
  EXPECT_EQ(row_->WifiAdapterIndex(), 1);
  EXPECT_EQ(row_->WifiTransducerIndex(), 1);
  EXPECT_EQ(row_->WifiAdapter().description, "Intel Wireless");
  EXPECT_EQ(row_->EDatchikID->text(), QStringLiteral("WF1002"));
}

TEST_F(WifiSelectionTest, AnAdapterWithoutRepliesCannotBeChosen) {
  adapters_ = {Adapter(71, "Wireless", {1, 2, 3, 4, 5, 6}, {})};
  auto panel = MakeRow();
  row_->EDatchikID->setText("KEEP");
  // Presses OK on the adapter's own line; the row then warns and keeps its identifier, and the
  // transducer index stays -1.
  Answer([](TTransducerSelectionBase& d) { Choose(d, 0, -1); });
  testsupport::RecordedBoxes boxes;
  row_->B_TransducerSelectClick();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Датчик не был выбран"));
  EXPECT_EQ(row_->EDatchikID->text(), QStringLiteral("KEEP"));
  EXPECT_EQ(row_->WifiTransducerIndex(), -1);
}

TEST_F(WifiSelectionTest, NoAdapterOrAFailedSearchGivesTheErrorBox) {
  // The 0 pass succeeds with an empty list; the -1 pass fails but still fills in an adapter. Both
  // must give the same box, so a failed result outweighs whatever the list holds.
  for (int32_t result : {0, -1}) {
    SCOPED_TRACE(result);
    result_ = result;
    adapters_ = result == 0 ? std::vector<WifiAdapterEntry>{}
                            : std::vector<WifiAdapterEntry>{Adapter(71, "W", {}, {"X"})};
    auto panel = MakeRow();
    row_->EDatchikID->setText("KEEP");
    Answer([](TTransducerSelectionBase&) { ADD_FAILURE() << "nothing to choose from"; });
    testsupport::RecordedBoxes boxes;
    row_->B_TransducerSelectClick();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Нет доступных адаптеров WIFI или Ethernet"));
    EXPECT_EQ(row_->EDatchikID->text(), QStringLiteral("KEEP"));
  }
}

TEST_F(WifiSelectionTest, AtMostTenAdaptersOfFourTransducersWithTextsCut) {
  // One adapter and one transducer over the limits: 10 adapters of 1 + 4 lines make the 50 lines
  // expected below.
  for (int i = 0; i < 11; ++i)
    adapters_.push_back(Adapter(71, "A" + std::to_string(i), {}, {"1", "2", "3", "4", "5"}));
  // Twenty characters: the row's adapter entry keeps the first 15, up to E, and the edit field 14,
  // up to D.
  adapters_[0].transducers[3].id = std::string("0123456789ABCDEFGHIJ");
  // The explicit length keeps the embedded zero and the CD after it in the string; without it the
  // constructor would stop at AB and there would be nothing to cut.
  adapters_[0].transducers[2].id = std::string("AB\0CD", 5);
  auto panel = MakeRow();
  Answer([](TTransducerSelectionBase& d) { Choose(d, 0, 3); });
  row_->B_TransducerSelectClick();
  EXPECT_EQ(tree_.size(), 10 * 5);
  EXPECT_EQ(tree_.back(), "  Transducer WIFI #4:  Identificator = 4");
  EXPECT_EQ(tree_[3], "  Transducer WIFI #3:  Identificator = AB");
  EXPECT_EQ(row_->WifiAdapter().transducers.size(), 4u);
  EXPECT_EQ(row_->EDatchikID->text(), QStringLiteral("0123456789ABCD"));  // the field keeps 14
  EXPECT_EQ(row_->WifiAdapter().transducers[3].id, "0123456789ABCDE");
}

TEST_F(WifiSelectionTest, CancelLeavesTheRowAsItWas) {
  adapters_ = {Adapter(71, "Wireless", {}, {"T1"})};
  auto panel = MakeRow();
  row_->EDatchikID->setText("KEEP");
  Answer([](TTransducerSelectionBase& d) {
    // Selects a valid transducer before cancelling, which shows that selecting alone writes
    // nothing to the row.
    d.TreeView1->setCurrentItem(d.TreeView1->topLevelItem(0)->child(0));
    d.CancelBtn->click();
  });
  row_->B_TransducerSelectClick();
  EXPECT_EQ(row_->EDatchikID->text(), QStringLiteral("KEEP"));
  EXPECT_EQ(row_->WifiTransducerIndex(), -1);
}

// A search that waits on the network (a Wi-Fi discovery's replies take their time-out) is not
// waited for when the dialog goes: the search ends on its own thread, joined at the program's end.
TEST_F(WifiSelectionTest, TheDialogsEndNeverWaitsForASearchUnderWay) {
  std::atomic<bool> searching{false}, held{true};
  SetWifiSearch([&](uint32_t, std::vector<WifiAdapterEntry>& adapters) {
    searching = true;
    // At most 400 waits of 10 ms, about 4 s: a dialog that did wait for the search would miss the
    // 1 s limit below instead of hanging the test.
    for (int i = 0; i < 400 && held.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    adapters = {Adapter(71, "Wireless", {}, {"T1"})};
    return 0;
  });
  WifiAdapterEntry adapter;
  int32_t adapterIndex = -1, transducerIndex = -1;
  auto dialog =
      std::make_unique<TDWIFI_TransducerSelection>(nullptr, &adapter, &adapterIndex, &transducerIndex);
  // The dialog must be destroyed while the search is running, not before it has started.
  ASSERT_TRUE(testsupport::Eventually([&] { return searching.load(); }));
  const auto before = std::chrono::steady_clock::now();
  dialog.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  held = false;
  // The search lambda refers to this function's locals, so it has to finish before they go out of
  // scope. Releasing held first keeps this join short.
  platform::TRequestRunner::JoinRetired();
  EXPECT_EQ(adapterIndex, -1) << "nothing reached the dialog that went";
}

TEST(WifiSearchSeam, WithoutAnInstalledSearchNoAdapterIsListed) {
  const WifiSearchFunction previous = SetWifiSearch({});
  // Starts with one entry so that the check for an empty list proves the call cleared it.
  std::vector<WifiAdapterEntry> adapters{WifiAdapterEntry{}};
  EXPECT_EQ(CurrentWifiSearch()(4000, adapters), -1);
  EXPECT_TRUE(adapters.empty());
  SetWifiSearch(previous);
  const char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminating zero
  // The size bounds the read when there is no zero; in the next check the zero at index 2 ends the
  // text before the size does.
  EXPECT_EQ(FieldText(field, sizeof field), "abcdef");
  EXPECT_EQ(FieldText("ab\0cd", 5), "ab");
}

// The installed search is the device links' discovery: a simulated transducer answering on the
// loopback (handed in as the only adapter) is listed under it with its texts and address.
TEST(WifiSearchSeam, TheLinksDiscoveryFindsASimulatedTransducer) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickWifiTimeouts);
  devicesim::UseLoopbackAdapter loopback;
  const uint16_t port = devicesim::WifiTransducerSim::FreePortBase();
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::S66WG());
  devicesim::WifiTransducerSim sim(
      model, {.address = "127.0.0.2", .port = port, .id = "S66WG-12", .info = "Bench 3"});
  ASSERT_TRUE(sim.Start());
  std::vector<WifiAdapterEntry> adapters;
  ASSERT_EQ(LinksWifiSearch(port, adapters), 0);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].address, "127.0.0.1");
  EXPECT_EQ(adapters[0].type, kWifiAdapterTypeEthernet);
  ASSERT_EQ(adapters[0].transducers.size(), 1u);
  EXPECT_EQ(adapters[0].transducers[0].id, "S66WG-12");
  // Compares the 7 characters of the configured text and leaves open what may follow them.
  EXPECT_EQ(adapters[0].transducers[0].info.substr(0, 7), "Bench 3");
  // The transducer's address is a number, unlike the adapter's text, so the expected one goes
  // through ParseIpv4 to get the same form.
  uint32_t expected = 0;
  ASSERT_TRUE(platform::ParseIpv4("127.0.0.2", expected));
  EXPECT_EQ(adapters[0].transducers[0].address, expected);
  sim.Stop();
}

}  // namespace
