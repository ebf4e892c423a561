// The port choice lists on its own runner, from the settings store it was made with: a listing
// held at a stalled store finishes on that store, whatever the process's store has become
// meanwhile, and a box that goes while its listing is held leaves the listing to end on its own.
#include "platform/qt/port_list_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/port_lists.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace {

::testing::Environment* const kPortListBoxQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_port_list_box_test"));

using platform::RegistryHive;
using platform::RegStatus;
using platform::TPortListBox;

class PortListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box's store maps COM3; the store the process turns to later maps COM7 only.
    ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM3", "/dev/null"), RegStatus::Ok);
    RegistryHive other(otherFile());
    ASSERT_EQ(other.WriteString(platform::kPortsKey, "COM7", "/dev/zero"), RegStatus::Ok);
  }
  void TearDown() override {
    hive().SetReadSeam({});
    gate_.Open();
    platform::TRequestRunner::JoinRetired();
  }

  static RegistryHive& hive() { return RegistryHive::CurrentUser(); }
  std::filesystem::path otherFile() const { return env_.root() / "other.reg"; }

  // Holds every read of the box's store at the gate until it opens.
  void HoldReads() {
    hive().SetReadSeam([this](const std::filesystem::path&) { gate_.Wait(); });
  }

  testsupport::TempEnvironment env_;
  testsupport::Gate gate_;
};

TEST_F(PortListBoxTest, AListingHeldAtItsStoreEndsOnThatStoreAfterTheProcessTurnsToAnother) {
  HoldReads();
  auto box = std::make_unique<TPortListBox>(nullptr, TPortListBox::Kind::Serial, 3);
  ASSERT_TRUE(testsupport::Eventually([&] { return gate_.Entered(); }));
  // A second listing waits behind the held one.
  box->Refresh();
  RegistryHive::SetCurrentUserPath(otherFile());
  gate_.Open();
  ASSERT_TRUE(testsupport::PortListsShown());
  // Both listings read the store the box was made with, not the one the process has now.
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemData(0).toInt(), 3);
  EXPECT_EQ(box->Number(), 3);
}

TEST_F(PortListBoxTest, ABoxThatGoesWhileItsListingIsHeldLeavesTheListingToEndOnItsStore) {
  HoldReads();
  auto box = std::make_unique<TPortListBox>(nullptr, TPortListBox::Kind::Can, 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return gate_.Entered(); }));
  box.reset();
  // The store the listing is reading is the process's no more; the listing holds it until it ends.
  RegistryHive::SetCurrentUserPath(otherFile());
  gate_.Open();
  platform::TRequestRunner::JoinRetired();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(testsupport::PortLists().empty());
}

}  // namespace
