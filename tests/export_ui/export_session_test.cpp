// The export session of the programs: an export's files are made on the session's runner
// ("export-end") after the threads of the exports cut off before it have been joined, it runs
// under its progress window without a loop of its own, its end is told with the largest code, and
// its threads are joined and its readers released on that runner, never on the GUI thread: at the
// end, when the owner cuts it off, and when the session goes while a thread still runs (its
// window going).
#include "export/ui/export_session.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"

namespace {

using testsupport::Gate;

// Who released what, on which thread, in which order.
struct Journal {
  void Note(const std::string& what) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    lines.push_back(what + "@" + name);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// An export thread that waits at a gate (a disk that does not answer), then ends with its code.
class GatedThread : public exporting::ExportThread {
 public:
  GatedThread(exporting::IWaitWindow* window, Gate& gate, int32_t code, Journal& journal,
              std::string name = {}, int32_t prepared = 0)
      : ExportThread(window),
        gate_(gate),
        code_(code),
        journal_(journal),
        name_(std::move(name)),
        prepared_(prepared) {}
  ~GatedThread() override {
    RequestStop();
    Join();
    journal_.Note(name_ + "joined");
  }
  int32_t Prepare(std::string& message) override {
    journal_.Note(name_ + "prepared");
    if (prepared_ != 0) message = "no room";
    return prepared_;
  }
  void DiscardFiles() override { journal_.Note(name_ + "discarded"); }

 protected:
  const char* ThreadName() const override { return "export-gated"; }
  int32_t Execute() override {
    gate_.Wait();
    return code_;
  }

 private:
  Gate& gate_;
  const int32_t code_;
  Journal& journal_;
  const std::string name_;  // the export's name in the journal
  const int32_t prepared_;  // what Prepare returns
};

// What the threads read: released after them.
struct Sources {
  explicit Sources(Journal& j, std::string n = {}) : journal(j), name(std::move(n)) {}
  ~Sources() { journal.Note(name + "sources"); }
  Journal& journal;
  std::string name;
};

class ExportSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "export_session_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    previousHook_ = TExportSession::SetWindowHook([this](TFormWait& w) {
      w.SetBoxPresenter([this](QWidget*, const QString&, const QString& text) { boxes_.push_back(text); });
    });
  }
  void TearDown() override {
    TExportSession::SetWindowHook(previousHook_);
    platform::TRequestRunner::JoinRetired();
  }

  // Starts an export of one gated thread with the code through the session, and turns the GUI
  // thread until its files are made and its thread runs.
  void Start(TExportSession& session, int32_t code) {
    StartOnly(session, code, *gate_);
    ASSERT_TRUE(TurnUntil([&] { return !session.Preparing(); }));
    ASSERT_TRUE(session.Running());
  }
  // Hands the export over without waiting for its preparation; prepared: what Prepare returns.
  void StartOnly(TExportSession& session, int32_t code, Gate& gate, const std::string& name = {},
                 int32_t prepared = 0) {
    auto window = std::make_unique<TFormWait>(nullptr, 100, "Экспорт", exporting::kConvSuccess,
                                              exporting::kConvInterrupt);
    window->setModal(false);
    auto job = std::make_unique<exporting::ExportJob>(window.get());
    job->Add(std::make_unique<GatedThread>(window.get(), gate, code, journal_, name, prepared));
    ASSERT_TRUE(session.Start(std::move(window), std::move(job), std::make_shared<Sources>(journal_, name),
                              [this, name](int32_t rc, const std::string& message) {
                                told_.push_back(name + std::to_string(rc) + message);
                              }));
  }
  static bool TurnUntil(const std::function<bool()>& condition) {
    return testsupport::Eventually([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  }

  QObject owner_;  // the window the sessions belong to
  std::unique_ptr<Gate> gate_ = std::make_unique<Gate>();
  Journal journal_;
  std::vector<std::string> told_;  // the Prepared calls
  std::vector<QString> boxes_;
  TExportSession::WindowHook previousHook_;
};

TEST_F(ExportSessionTest, TheEndIsToldAndTheThreadsAreJoinedOnTheSessionsRunner) {
  TExportSession session(&owner_);
  std::vector<int32_t> ended;
  session.SetEnded([&](int32_t code) { ended.push_back(code); });
  Start(session, exporting::kRetFailed);
  EXPECT_TRUE(session.Running());
  ASSERT_NE(session.Window(), nullptr);
  EXPECT_TRUE(session.Window()->isVisible()) << "the window shows while the thread runs";
  // A second export while one runs is refused.
  auto other = std::make_unique<TFormWait>(nullptr, 1, "x", "y", "z");
  EXPECT_FALSE(session.Start(std::move(other), std::make_unique<exporting::ExportJob>(nullptr), nullptr));
  gate_->Open();
  ASSERT_TRUE(TurnUntil([&] { return !session.Running(); }));
  EXPECT_EQ(ended, std::vector<int32_t>{exporting::kRetFailed});
  EXPECT_EQ(session.LastResult(), exporting::kRetFailed);
  EXPECT_EQ(boxes_, std::vector<QString>{QString::fromUtf8(exporting::kConvInterrupt)});
  ASSERT_TRUE(testsupport::Eventually([&] { return !session.Ending(); }));
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"prepared@export-end", "joined@export-end", "sources@export-end"}));
  EXPECT_EQ(told_, std::vector<std::string>{"0"});
  EXPECT_NE(session.Window(), nullptr) << "the last window stays until the next export";
}

// The owner goes (or cuts the export off) while the thread still waits at its disk: nothing waits
// for it, no end is told, the window goes, and the thread is joined behind, at the program's end.
TEST_F(ExportSessionTest, AnExportCutOffWhileItsThreadWaitsIsJoinedBehind) {
  for (const bool sessionGoes : {false, true}) {
    SCOPED_TRACE(sessionGoes ? "the session goes" : "released");
    gate_ = std::make_unique<Gate>();
    journal_.lines.clear();
    auto session = std::make_unique<TExportSession>(&owner_);
    bool ended = false;
    session->SetEnded([&](int32_t) { ended = true; });
    Start(*session, exporting::kRetDone);
    QPointer<TFormWait> window = session->Window();
    if (sessionGoes) {
      session.reset();
      EXPECT_GE(platform::TRequestRunner::RetiredCount(), 1u) << "the join was not handed over";
    } else {
      session->Release();
      EXPECT_FALSE(session->Running());
      EXPECT_TRUE(session->Ending()) << "the join is on the runner";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window stayed";
    EXPECT_EQ(journal_.Lines(), std::vector<std::string>{"prepared@export-end"})
        << "the thread was joined on the GUI thread";
    gate_->Open();
    session.reset();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    EXPECT_EQ(journal_.Lines(),
              (std::vector<std::string>{"prepared@export-end", "joined@export-end", "sources@export-end"}));
  }
}

// An export started while the threads of one cut off a moment ago still stop (an interrupt, then
// the same conversion again) makes its files only once they have been joined: the stopping
// threads' last writes and their removal of their ".part" files never reach the new files. The
// wait is on the runner; the GUI thread turns meanwhile. One given up while it waits never
// starts, tells nothing, and what its preparation made is removed behind it.
TEST_F(ExportSessionTest, AnExportMakesItsFilesAfterTheThreadsOfOneCutOffBeforeIt) {
  for (const bool givenUp : {false, true}) {
    SCOPED_TRACE(givenUp ? "the new one given up while it waits" : "the new one runs");
    gate_ = std::make_unique<Gate>();
    journal_.lines.clear();
    told_.clear();
    TExportSession first(&owner_);
    Start(first, exporting::kRetDone);
    first.Release();  // its thread still waits at its disk
    told_.clear();
    TExportSession second(&owner_);
    Gate open;
    open.Open();
    StartOnly(second, exporting::kRetDone, open, "new ");
    // The GUI thread turns while the preparation waits: a turn that handles everything posted so
    // far sees it still waiting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.Preparing());
    EXPECT_EQ(second.Window(), nullptr);
    if (givenUp) second.Release();
    gate_->Open();
    if (!givenUp) {
      ASSERT_TRUE(TurnUntil([&] { return !second.Running(); }));
      EXPECT_EQ(told_, std::vector<std::string>{"new 0"});
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return !first.Ending() && !second.Ending(); }));
    QCoreApplication::processEvents();
    std::vector<std::string> lines = journal_.Lines();
    const auto firstJoined = std::find(lines.begin(), lines.end(), "joined@export-end");
    const auto newPrepared = std::find(lines.begin(), lines.end(), "new prepared@export-end");
    if (newPrepared != lines.end()) {
      EXPECT_LT(firstJoined, newPrepared) << "the new files were made while the old threads still ran";
    }
    if (givenUp) {
      // Given up before the runner took it, the preparation never ran.
      EXPECT_TRUE(told_.empty());
      if (newPrepared != lines.end()) lines.erase(newPrepared);
    } else {
      EXPECT_NE(newPrepared, lines.end());
    }
    std::vector<std::string> firstLines, newLines;
    for (const std::string& line : lines)
      (line.rfind("new ", 0) == 0 ? newLines : firstLines).push_back(line);
    EXPECT_EQ(firstLines,
              (std::vector<std::string>{"prepared@export-end", "joined@export-end", "sources@export-end"}));
    const std::vector<std::string> expectedNew =
        givenUp ? std::vector<std::string>{"new discarded@export-end", "new joined@export-end",
                                           "new sources@export-end"}
                : std::vector<std::string>{"new prepared@export-end", "new joined@export-end",
                                           "new sources@export-end"};
    EXPECT_EQ(newLines, expectedNew);
  }
}

// A preparation that fails starts nothing and opens no window: its text is told, the session is
// free for the next export, and the readers are released on the runner.
TEST_F(ExportSessionTest, AFailedPreparationIsToldAndStartsNothing) {
  TExportSession session(&owner_);
  std::vector<int32_t> ended;
  session.SetEnded([&](int32_t code) { ended.push_back(code); });
  StartOnly(session, exporting::kRetDone, *gate_, "", exporting::kRetFailed);
  ASSERT_TRUE(TurnUntil([&] { return !session.Running(); }));
  EXPECT_EQ(told_, std::vector<std::string>{"3no room"});
  EXPECT_EQ(session.Window(), nullptr);
  EXPECT_TRUE(ended.empty());
  ASSERT_TRUE(testsupport::Eventually([&] { return !session.Ending(); }));
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"prepared@export-end", "discarded@export-end",
                                                        "joined@export-end", "sources@export-end"}));
}

}  // namespace
