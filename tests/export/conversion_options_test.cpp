// The converter program's options of the text threads: readers released at the end on every
// path, progress from one thread only, write failures on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "export/conversions.h"
#include "tests/export/export_support.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

using namespace exporting;
using namespace exporttest;

namespace {

class ConversionOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n : {1, 2, 3}) {
      WriteChannel(dir.path() / ("Adapter" + std::to_string(n)), n, {{Times(0, 0.001, 30)}}, 0.03, 1,
                   [](int i, int) { return Bits(float(i)); });
      ChannelConfig c;
      NoSensors(c);
      if (n != 2) Present(c, 0, "A", -1);  // channel 2: no present sensor, no part in the merge
      ASSERT_EQ(readers.Open(n - 1, dir.path() / ("Adapter" + std::to_string(n)), 1, c), 0);
    }
  }
  std::vector<int32_t> Run(ExportJob& job) {
    std::string message;
    EXPECT_EQ(job.Prepare(message), 0) << message;
    job.Start();
    EXPECT_TRUE(testsupport::Eventually([&] { return job.Finished(); }));
    job.Join();
    return window.Codes();
  }
  // The channel files can be opened again (a reader holds them while it is open).
  bool Reopens(int n) {
    TDirectAccess again(n, 0.0);
    const bool ok =
        again.Open(true, 1, (dir.path() / ("Adapter" + std::to_string(n))).string(), 0, nullptr) == 0;
    if (ok) again.Close(0, 0);
    return ok;
  }

  testsupport::TempDir dir;
  ExportReaders readers;
  FakeWindow window;
};

TEST_F(ConversionOptionsTest, ChannelThreadsReleaseTheirReadersAndOnlyOneReportsProgress) {
  ExportJob job(&window);
  const ExportContext ctx{};
  for (int s : {0, 2}) {
    auto t = std::make_unique<TChannelConversionThread>(dir.path() / ("Data" + std::to_string(s) + ".txt"), s,
                                                        &window, readers, ctx);
    t->SetOptions({&readers, s == 0, false});
    job.Add(std::move(t));
  }
  EXPECT_EQ(Run(job).size(), 2u);
  EXPECT_FALSE(readers.Has(0));
  EXPECT_FALSE(readers.Has(2));
  EXPECT_TRUE(readers.Has(1));         // not used: stays open
  EXPECT_EQ(window.steps.load(), 30);  // one thread: its 30 rows, once they are written
  EXPECT_TRUE(Reopens(1));
  EXPECT_TRUE(Reopens(3));
}

TEST_F(ConversionOptionsTest, WithoutTheOptionsTheReadersStayAndEveryThreadReports) {
  ExportJob job(&window);
  for (int s : {0, 2})
    job.Add(std::make_unique<TChannelConversionThread>(dir.path() / ("Data" + std::to_string(s) + ".txt"), s,
                                                       &window, readers, ExportContext{}));
  Run(job);
  EXPECT_TRUE(readers.Has(0));
  EXPECT_TRUE(readers.Has(2));
  EXPECT_EQ(window.steps.load(), 2 * 30);  // each thread its rows
  EXPECT_EQ(job.ProgressTotal(), 2u * 30u) << "what the window's bar counts up to";
}

TEST_F(ConversionOptionsTest, TheMergeReleasesEverySlotAlsoOnAFailedWrite) {
  FailingWrites full;
  ExportContext ctx{};
  ctx.Io = &full;
  ExportJob job(&window);
  auto t = std::make_unique<TCommonConversionThread>(dir.path() / "CommonData.txt", &window, readers, 3, ctx);
  t->SetOptions({&readers, true, true});
  job.Add(std::move(t));
  testing::internal::CaptureStderr();
  const auto codes = Run(job);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(codes, std::vector<int32_t>{kRetFailed});
  EXPECT_NE(err.find("Ошибка завершения операции WriteFile. KodOsh=0000001c"), std::string::npos) << err;
  // The cause in the user's words, not the system's English text.
  EXPECT_NE(err.find("Текст=на диске нет свободного места\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("No space"), std::string::npos) << err;
  for (int s = 0; s < 3; ++s) EXPECT_FALSE(readers.Has(s)) << s;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "CommonData.txt"));
}

TEST_F(ConversionOptionsTest, AnInterruptedThreadReleasesItsReader) {
  ExportJob job(&window);
  auto t = std::make_unique<TChannelConversionThread>(dir.path() / "Data.txt", 0, &window, readers,
                                                      ExportContext{});
  t->SetOptions({&readers, true, false});
  TChannelConversionThread* thread = t.get();
  job.Add(std::move(t));
  thread->RequestStop();  // stops at its first row
  const auto codes = Run(job);
  EXPECT_EQ(codes, std::vector<int32_t>{kRetInterrupted});
  EXPECT_FALSE(readers.Has(0));
}

// A thread that ends at once must not leave the window with an empty list while another thread
// of the job is still to register: the window would close and the job stop the latecomer.
TEST(ExportJobStart, EveryThreadIsRegisteredBeforeTheFirstRuns) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;
  auto note = [&](std::string e) {
    std::lock_guard lock(m);
    log.push_back(std::move(e));
    cv.notify_all();
  };
  class Instant : public ExportThread {
   public:
    Instant(IWaitWindow* w, std::string name, std::function<void(std::string)> note)
        : ExportThread(w), name_(std::move(name)), note_(std::move(note)) {}
    ~Instant() override { Join(); }
    int32_t Prepare(std::string&) override { return 0; }
    void DiscardFiles() override {}

   protected:
    const char* ThreadName() const override { return "Instant"; }
    int32_t Execute() override {
      note_("run " + name_);
      return kRetDone;
    }

   private:
    std::string name_;
    std::function<void(std::string)> note_;
  };
  // The second registration waits a while for the first thread to have run, as a busy machine
  // may let it.
  class Window : public FakeWindow {
   public:
    std::function<void(IWaitListener*)> onAdd;
    void AddListener(IWaitListener* l) override {
      if (onAdd) onAdd(l);
      FakeWindow::AddListener(l);
    }
  } window;
  IWaitListener* second = nullptr;
  window.onAdd = [&](IWaitListener* l) {
    if (l == second) {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::milliseconds(300),
                  [&] { return std::find(log.begin(), log.end(), "run A") != log.end(); });
    }
    note(l == second ? "add B" : "add A");
  };
  ExportJob job(&window);
  job.Add(std::make_unique<Instant>(&window, "A", note));
  auto b = std::make_unique<Instant>(&window, "B", note);
  second = b.get();
  job.Add(std::move(b));
  job.Start();
  ASSERT_TRUE(testsupport::Eventually([&] { return job.Finished(); }));
  job.Join();
  std::lock_guard lock(m);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "add A");
  EXPECT_EQ(log[1], "add B");
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{kRetDone, kRetDone}));
}

}  // namespace
