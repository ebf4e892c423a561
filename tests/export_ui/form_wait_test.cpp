// The progress window with fake listeners: completion boxes by the largest code, interrupts,
// exports that end before the window shows, and threads stepping and detaching at once.
#include "export/ui/form_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/message_box.h"
#include "tests/support/eventually.h"

namespace {

struct Box {
  QString title, text;
  int bar = -1;                  // the progress bar's value behind the box, in percent of its range
  bool interruptOffered = true;  // "Прервать" shown behind the box
};

class FakeListener : public exporting::IWaitListener {
 public:
  explicit FakeListener(TFormWait* w = nullptr) : window(w) {}
  void Interrupt(int32_t) override {
    ++interrupts;
    if (window) window->RemoveListener(this, exporting::kRetInterrupted);
  }
  TFormWait* window;
  std::atomic<int> interrupts{0};
};

class FormWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "form_wait_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  std::unique_ptr<TFormWait> Make(int max = 100000) {
    auto w = std::make_unique<TFormWait>(nullptr, max, "Экспорт", exporting::kConvSuccess,
                                         exporting::kConvInterrupt);
    w->SetBoxPresenter([this, p = w.get()](QWidget*, const QString& title, const QString& text) {
      const QProgressBar* bar = p->ProgressBar1();
      boxes.push_back({title, text, int(100LL * bar->value() / std::max(1, bar->maximum())),
                       !p->BBInterrupt()->isHidden()});
    });
    // Guard: a window that never completes would otherwise hang the test.
    QTimer::singleShot(20000, w.get(), [p = w.get()] { p->done(-1); });
    return w;
  }
  std::vector<Box> boxes;
};

TEST_F(FormWaitTest, CompletionBoxByLargestCode) {
  // The bar behind the box of a job that ended whole is full; an interrupted job's stays where it
  // was, a thread's end leaving its rows counted. No job offers "Прервать" behind its box.
  struct Case {
    std::vector<int32_t> codes;
    bool box;
    const char* text;
    int bar;
  } cases[] = {{{0}, true, exporting::kConvSuccess, 100},
               {{0, 1}, true, exporting::kConvSuccess, 100},
               {{0, 3}, true, exporting::kConvInterrupt, 20},
               {{2}, false, "", 0}};
  for (const auto& c : cases) {
    boxes.clear();
    auto w = Make();
    std::vector<std::unique_ptr<FakeListener>> listeners;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      listeners.push_back(std::make_unique<FakeListener>());
      w->AddListener(listeners.back().get());
    }
    w->ProgressBarOneStep(20000);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->ProgressBar1()->value(), 20000);
    for (size_t i = 0; i < c.codes.size(); ++i) {
      w->RemoveListener(listeners[i].get(), c.codes[i]);
      if (i + 1 < c.codes.size()) {
        QCoreApplication::processEvents();
        EXPECT_EQ(w->ProgressBar1()->value(), 20000);  // the ended thread's rows stay counted
      }
    }
    // Everything ended before the window was shown: exec returns at once, the window never opens.
    EXPECT_EQ(w->exec(), QDialog::Accepted);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->Completed());
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
      EXPECT_EQ(boxes[0].title, QString::fromUtf8("Экспорт"));
      EXPECT_EQ(boxes[0].bar, c.bar) << "percent of the bar behind the box";
      EXPECT_FALSE(boxes[0].interruptOffered) << "an ended job has nothing to interrupt";
    }
  }
}

// The bar counts the rows of all the threads: it only moves on, never reads its end while a thread
// still writes (steps past the total stop short of it), and fills when the job has ended whole.
TEST_F(FormWaitTest, TheBarOnlyMovesOnAndReadsItsEndWhenTheJobEnds) {
  auto w = Make(100);
  w->SetProgressTotal(60000);
  EXPECT_EQ(w->ProgressBar1()->maximum(), 60000);
  FakeListener first, second;
  w->AddListener(&first);
  w->AddListener(&second);
  std::vector<int> values;
  QObject::connect(w->ProgressBar1(), &QProgressBar::valueChanged, [&values](int v) { values.push_back(v); });
  for (int i = 0; i < 3; ++i) w->ProgressBarOneStep(20000);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->ProgressBar1()->value(), 59999) << "short of its end while the threads write";
  w->RemoveListener(&first, exporting::kRetDone);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->ProgressBar1()->value(), 59999) << "a thread's end moves nothing back";
  w->RemoveListener(&second, exporting::kRetDone);
  EXPECT_EQ(w->exec(), QDialog::Accepted);
  EXPECT_EQ(w->ProgressBar1()->value(), 60000);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].bar, 100);
}

TEST_F(FormWaitTest, InterruptReachesEachListenerOnceAndClosesWithoutBox) {
  auto w = Make();
  std::vector<std::unique_ptr<FakeListener>> listeners;
  for (int i = 0; i < 3; ++i) {
    listeners.push_back(std::make_unique<FakeListener>(w.get()));
    w->AddListener(listeners.back().get());
  }
  QTimer::singleShot(0, w.get(), [&] { w->BBInterrupt()->click(); });
  w->exec();
  for (const auto& l : listeners) EXPECT_EQ(l->interrupts.load(), 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(w->ListenerCount(), 0u);
  // The threads' own second detach finds nothing and changes nothing.
  w->RemoveListener(listeners[0].get(), exporting::kRetInterrupted);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->LargestRetCode(), 2);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FormWaitTest, EightThreadsSteppingAndDetachingAtOnce) {
  auto w = Make(8 * 1000 * 20000);
  std::vector<std::unique_ptr<FakeListener>> listeners;
  for (int i = 0; i < 8; ++i) {
    listeners.push_back(std::make_unique<FakeListener>());
    w->AddListener(listeners.back().get());
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < 1000; ++k) w->ProgressBarOneStep(20000);
      w->RemoveListener(listeners[i].get(), 0);
    });
  QTimer::singleShot(0, w.get(), [&] { go = true; });
  const int result = w->exec();
  for (auto& t : threads) t.join();
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(w->ListenerCount(), 0u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QString::fromUtf8(exporting::kConvSuccess));
}

// The window shown on its own (Review's export goes on while it shows) is as wide as its title:
// the export dialog's caption is longer than the window's designed width allows.
TEST_F(FormWaitTest, TheWindowShownOnItsOwnShowsItsWholeTitle) {
  const QString caption =
      QStringLiteral("Экспорт данных в текстовый или аудио файл, все каналы эксперимента");
  TFormWait w(nullptr, 100, caption, exporting::kConvSuccess, exporting::kConvInterrupt);
  w.SetBoxPresenter([](QWidget*, const QString&, const QString&) {});
  FakeListener listener;
  w.AddListener(&listener);
  ASSERT_TRUE(w.Open());
  EXPECT_GE(w.width(), platform::TitleWidth(caption));
  w.RemoveListener(&listener, 0);
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents();
    return w.Completed();
  }));
}

// Without a presenter of its own the completion box is a modal dialog like any other: it goes
// through RunModal, where a program's modal handler sees it.
TEST_F(FormWaitTest, TheDefaultCompletionBoxGoesThroughRunModal) {
  auto w = std::make_unique<TFormWait>(nullptr, 100, "Экспорт", exporting::kConvSuccess,
                                       exporting::kConvInterrupt);
  std::vector<Box> seen;
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    if (auto* box = qobject_cast<QMessageBox*>(&d)) seen.push_back({box->windowTitle(), box->text()});
    return int(QMessageBox::Ok);
  });
  // Guard: a box run by a loop of its own is closed, so the test fails instead of hanging.
  QTimer guard;
  guard.setInterval(2000);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && qobject_cast<QMessageBox*>(modal))
      modal->close();
  });
  guard.start();
  FakeListener listener;
  w->AddListener(&listener);
  w->RemoveListener(&listener, 0);
  EXPECT_EQ(w->exec(), QDialog::Accepted);
  guard.stop();
  platform::SetModalDialogHandler(previous);
  ASSERT_EQ(seen.size(), 1u) << "the completion box was not run through RunModal";
  EXPECT_EQ(seen[0].text, QString::fromUtf8(exporting::kConvSuccess));
  EXPECT_EQ(seen[0].title, QString::fromUtf8("Экспорт"));
}

}  // namespace
