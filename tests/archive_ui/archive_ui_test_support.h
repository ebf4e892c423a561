// Shared pieces of the archive browser tests: the QApplication, a temporary Documents folder,
// registry and archive, catalog entries, and a message-box handler that answers and records.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace archiveuitest {

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("archive_ui_test"));

inline double Date(int y, int m, int d) {
  double out = 0;
  EXPECT_TRUE(archive::TryEncodeDate(y, m, d, out));
  return out;
}

inline double Time(int h, int m, int s) {
  double out = 0;
  EXPECT_TRUE(archive::TryEncodeTime(h, m, s, 0, out));
  return out;
}

// A temporary environment with an archive folder, the review program's folder name and the
// message boxes answered by the test: every box is recorded; questions take the next queued
// answer (OK when none is queued).
class ArchiveUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
    SetProgramFolderName(archive::kReviewProgramFolderName);
    std::filesystem::create_directories(HistoryDir());
    archiveRoot_ = env_.root() / "Archive";
    std::filesystem::create_directories(archiveRoot_);
    SetCurrentArchiveFolder(archiveRoot_.string());
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
      messages_.push_back(request);
      if (answers_.empty()) return QMessageBox::Ok;
      const auto answer = answers_.front();
      answers_.pop_front();
      return answer;
    });
  }
  void TearDown() override {
    // What the windows wrote after they had gone (the histories) ends in this test's folders.
    platform::TRequestRunner::JoinRetired();
    platform::SetMessageBoxHandler(previous_);
    platform::SetModalDialogHandler({});
    platform::RegistryHive::SetCurrentUserPath({});
    SetCurrentArchiveFolder({});
  }

  std::filesystem::path HistoryDir() const { return env_.documents() / "Transducer"; }
  const std::filesystem::path& Root() const { return archiveRoot_; }

  // Adds a catalog entry (and its experiment folder).
  ExperimentInfo Add(double date, int number, const std::string& name, double start = 0, double stop = 0,
                     const std::filesystem::path& root = {}) {
    const std::filesystem::path where = root.empty() ? archiveRoot_ : root;
    ExperimentInfo info;
    info.Date = date;
    info.LocalNumber = number;
    info.TimeStart = date + (start == 0 ? Time(10, 0, 0) : start);
    info.TimeStop = date + (stop == 0 ? Time(11, 0, 0) : stop);
    info.PreciseTime = info.TimeStart;
    archive::SetRelativePath(info, archive::ExperimentRelativePath(date, number));
    archive::SetExperimentName(info, name);
    TArchiveContents contents(where.string());
    EXPECT_EQ(contents.AddExperiment(info), 0);
    std::filesystem::create_directories(where / archive::MonthFolderName(date) /
                                        archive::DayFolderName(date) / archive::ExperimentFolderName(number));
    return info;
  }

  std::vector<std::string> Sections(const std::filesystem::path& root = {}) {
    TArchiveContents contents((root.empty() ? archiveRoot_ : root).string());
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    return sections;
  }

  std::vector<QString> Texts(const std::string& title = {}) const {
    std::vector<QString> out;
    for (const auto& m : messages_)
      if (title.empty() || m.title == QString::fromStdString(title)) out.push_back(m.text);
    return out;
  }

  static std::vector<std::string> Column(QTreeWidget* list, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(column).toStdString());
    return out;
  }

  testsupport::TempEnvironment env_;
  std::filesystem::path archiveRoot_;
  std::vector<platform::MessageBoxRequest> messages_;
  std::deque<QMessageBox::StandardButton> answers_;
  platform::MessageBoxHandler previous_;
};

}  // namespace archiveuitest
