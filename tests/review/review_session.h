// The review program started on the archive of a recording test: its settings as a first start
// leaves them, the picker taking the first entry of the full list, the experiment opened.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "foundation/dbg_print.h"
#include "platform/language_override.h"
#include "platform/qt/posted_message.h"
#include "review/main_form.h"
#include "review/review_settings.h"
#include "tests/archive/channel_readback.h"
#include "tests/transducer/recording_support.h"
#include "tools/archive_picker.h"

namespace reviewtest {

class ReviewRecordingFixture : public rectest::RecordingFixture {
 protected:
  // beforeListing (may be empty) runs once the picker is shown, before it lists the full list;
  // inspect sees the window while the experiment is open. No box may be shown on the way.
  void OpenFirstListed(const std::function<void(review::TMainForm&, TRArchiveService&)>& beforeListing,
                       const std::function<void(review::TMainForm&)>& inspect) {
    SetProgramFolderName(archive::kReviewProgramFolderName);
    std::filesystem::create_directories(env.documents() / "Transducer");
    auto& hive = platform::RegistryHive::CurrentUser();
    const std::string program = (env.root() / "bin" / "Review").string();
    hive.WriteString(platform::kLanguageOverrideKey, program, "RUS");
    hive.WriteString(review::kStoreGlobalKey, "ARXDIR", archive().string());
    review::MainFormOptions options;
    options.programPath = program;
    review::TMainForm form(options);
    modal = [&](QDialog& d) {
      auto* picker = qobject_cast<TFArchiveFileSelection*>(&d);
      if (picker == nullptr) return int(QDialog::Rejected);
      picker->show();
      TRArchiveService* service = picker->RArchiveService1;
      if (!pickersteps::Idle(*service)) return int(QDialog::Rejected);
      if (beforeListing) beforeListing(form, *service);
      return pickersteps::PickFirst(*picker);
    };
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
    form.show();
    boxes.clear();
    form.ANewObj->trigger();
    ASSERT_TRUE(rectest::EventuallyPumped([&] { return !form.Opening(); }));
    for (const std::string& box : boxes)
      EXPECT_TRUE(!allowedBox.empty() && box.rfind(allowedBox, 0) == 0) << box;
    inspect(form);
  }

  // The start of the one box the opening may show (empty: it shows none).
  std::string allowedBox;
};

// A recorded channel read back: its record (AdapterParametrs) and its files through the reader;
// every level follows level 0, and level 0 steps one sample period within each fragment.
struct ChannelReadBack {
  ChannelConfig config;
  testmodel::ChannelRead read;
};
inline void ReadRecordedChannel(const std::filesystem::path& experiment, int n, int32_t kuz,
                                ChannelReadBack& out) {
  const std::filesystem::path channel = experiment / ("Adapter" + std::to_string(n));
  ASSERT_EQ(experiment_files::ReadAdapterParametrs(channel / "AdapterParametrs", out.config),
            experiment_files::ReadResult::kOk);
  out.read = testmodel::ReadChannelBack(channel.string(), kuz);
  ASSERT_TRUE(out.read.opened);
  testmodel::ExpectLevelsFollowLevelZero(out.read);
  const double period = out.config.SamplePeriod;
  for (uint32_t f = 0; f < out.read.table.Header.FragmentCount; ++f) {
    const BreakRecord& fr = out.read.table.Fragments[f];
    for (int32_t r = fr.FirstRecord[0] + 1; r <= fr.LastRecord[0]; ++r) {
      const double step = out.read.levels[0][size_t(r)].time - out.read.levels[0][size_t(r - 1)].time;
      ASSERT_NEAR(step, period, period * 1e-3) << "record " << r;
    }
  }
}

}  // namespace reviewtest
