// The export session of the programs: an export runs under its progress window without a loop of
// its own, its end is told with the largest code, and its threads are joined and its readers
// released on the session's runner ("export-end"), never on the GUI thread: at the end, when the
// owner cuts it off, and when the session goes while a thread still runs (its window going).
#include "export/ui/export_session.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QApplication>
#include <QPointer>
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
  GatedThread(exporting::IWaitWindow* window, Gate& gate, int32_t code, Journal& journal)
      : ExportThread(window), gate_(gate), code_(code), journal_(journal) {}
  ~GatedThread() override {
    RequestStop();
    Join();
    journal_.Note("joined");
  }
  int32_t Prepare(std::string&) override { return 0; }
  void DiscardFiles() override {}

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
};

// What the threads read: released after them.
struct Sources {
  explicit Sources(Journal& j) : journal(j) {}
  ~Sources() { journal.Note("sources"); }
  Journal& journal;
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

  // Starts an export of one gated thread with the code through the session.
  void Start(TExportSession& session, int32_t code) {
    auto window = std::make_unique<TFormWait>(nullptr, 100, "Экспорт", exporting::kConvSuccess,
                                              exporting::kConvInterrupt);
    window->setModal(false);
    auto job = std::make_unique<exporting::ExportJob>(window.get());
    job->Add(std::make_unique<GatedThread>(window.get(), *gate_, code, journal_));
    std::string message;
    ASSERT_EQ(job->Prepare(message), 0);
    ASSERT_TRUE(session.Start(std::move(window), std::move(job), std::make_shared<Sources>(journal_)));
  }
  static bool TurnUntil(const std::function<bool()>& condition) {
    return testsupport::Eventually([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return condition();
    });
  }

  std::unique_ptr<Gate> gate_ = std::make_unique<Gate>();
  Journal journal_;
  std::vector<QString> boxes_;
  TExportSession::WindowHook previousHook_;
};

TEST_F(ExportSessionTest, TheEndIsToldAndTheThreadsAreJoinedOnTheSessionsRunner) {
  TExportSession session;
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
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"joined@export-end", "sources@export-end"}));
  EXPECT_NE(session.Window(), nullptr) << "the last window stays until the next export";
}

// The owner goes (or cuts the export off) while the thread still waits at its disk: nothing waits
// for it, no end is told, the window goes, and the thread is joined behind, at the program's end.
TEST_F(ExportSessionTest, AnExportCutOffWhileItsThreadWaitsIsJoinedBehind) {
  for (const bool sessionGoes : {false, true}) {
    SCOPED_TRACE(sessionGoes ? "the session goes" : "released");
    gate_ = std::make_unique<Gate>();
    journal_.lines.clear();
    auto session = std::make_unique<TExportSession>();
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
    EXPECT_TRUE(journal_.Lines().empty()) << "the thread was joined on the GUI thread";
    gate_->Open();
    session.reset();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"joined@export-end", "sources@export-end"}));
  }
}

}  // namespace
