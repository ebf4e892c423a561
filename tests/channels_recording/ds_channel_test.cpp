// TDSChannel and TDSaver on a temporary archive: statistics, the queue and its writer thread, and
// the faults (held, failing and throwing writes, files that cannot be made, the catalog).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"

namespace {

using rectest::ControlledIo;
using rectest::MakeSample;
using rectest::ReadChannel;

class DSChannelTest : public rectest::RecorderFixture {
 protected:
  std::unique_ptr<TDSaver> NewSaver(archive::ArchiveFileIo* io = nullptr) {
    auto saver = std::make_unique<TDSaver>("", 1, &params, root, io);
    saver->SetNoticeSink(notices.Sink());
    return saver;
  }
  bool HasNotice(const std::string& part, bool interrupt = false) {
    for (const RecorderNotice& n : notices.All())
      if (n.text.find(part) != std::string::npos && n.interrupt == interrupt && n.colour == clRed)
        return true;
    return false;
  }
  // The page faults a reading thread of its own takes while it queues `count` samples (5 kHz)
  // into the channel; the samples are made before the count starts.
  static long PageFaultsWhileQueueing(TDSChannel* ch, int count) {
    long faults = -1;
    std::thread feeder([&] {
      std::vector<SampleRecord> samples;
      samples.reserve(static_cast<size_t>(count));
      for (int k = 0; k < count; ++k) samples.push_back(MakeSample(k * 0.0002));
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      for (const SampleRecord& s : samples) ch->SaveToFile(s);
      getrusage(RUSAGE_THREAD, &after);
      faults = after.ru_minflt - before.ru_minflt;
    });
    feeder.join();
    return faults;
  }
};

SampleRecord OneValue(double t, float v) {
  SampleRecord s;
  s.Time = t;
  for (int j = 0; j < 8; ++j) s.SetValue(j, v);
  return s;
}

TEST_F(DSChannelTest, SaveToFileStatistics) {
  struct Step {
    double time;
    float value;
    bool breakBefore = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    float max, min;
    double largestChange;
    uint64_t dropped;
  };
  // UpperLimit 4096: changes of the 0.01 s averages up to 8.192 count.
  const std::vector<Case> cases = {
      {"the first sample sets the extremes", {{0.0, 5}}, 5, 5, 0, 0},
      {"averages over 0.01 s; a change over the limit is ignored",
       {{0.0, 0}, {0.005, 1}, {0.011, 1}, {0.015, 100}, {0.030, 100}, {0.031, -3}},
       100,
       -3,
       1.0,
       0},
      {"a change just inside the limit counts", {{0.0, 0}, {0.02, 8.19f}}, 8.19f, 0, double(8.19f), 0},
      {"a change just over it does not", {{0.0, 0}, {0.02, 8.2f}}, 8.2f, 0, 0, 0},
      {"the first sample after a break within 0.1 s is dropped, the next is not tested",
       {{0.0, 1}, {0.05, 50, true}, {0.06, 60}},
       60,
       1,
       0,
       1},
      {"a sample 0.1 s or more after the window's opening is kept", {{0.0, 1}, {0.2, 7, true}}, 7, 1, 6.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saver = NewSaver();
    TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
    ASSERT_NE(ch, nullptr);
    for (const Step& s : c.steps) {
      if (s.breakBefore) {
        ch->Break(15);
        ch->Recovery();
      }
      ch->SaveToFile(OneValue(s.time, s.value));
    }
    EXPECT_EQ(ch->RecordedMaximum()[0], c.max);
    EXPECT_EQ(ch->RecordedMinimum()[0], c.min);
    EXPECT_NEAR(ch->LargestChanges()[0], c.largestChange, 1e-6);
    EXPECT_EQ(ch->Stats().dropped, c.dropped);
    EXPECT_EQ(ch->Stats().handed, c.steps.size() - c.dropped);
  }
}

TEST_F(DSChannelTest, StartTwiceGivesOneAndSamplesBeforeStartAreKept) {
  auto saver = NewSaver();
  TDSChannel* ch = saver->AddChannel(3, 8, kRecordingKinds, &config, &differences);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(saver->AddChannel(3, 8, kRecordingKinds, &config, &differences), nullptr);
  EXPECT_EQ(saver->AddChannel(0, 8, kRecordingKinds, &config, &differences), nullptr);
  EXPECT_EQ(saver->AddChannel(9, 8, kRecordingKinds, &config, &differences), nullptr);
  for (int k = 0; k < 50; ++k) ch->SaveToFile(MakeSample(k * 0.0002));  // between StartZapis and Start
  saver->Start(0);
  EXPECT_EQ(ch->Start(0), 1);
  for (int k = 50; k < 100; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
  ch->StopZapis({});
  saver->StopZapis();
  const std::string folder = ch->Directory();
  saver->CloseChannels();
  const auto back = ReadChannel(folder);
  ASSERT_EQ(back.openResult, 0);
  ASSERT_EQ(back.samples.size(), 100u);
  EXPECT_DOUBLE_EQ(back.header.EndTime, 99 * 0.0002) << "no events: the last sample's time";
  for (size_t k = 0; k < 100; ++k) EXPECT_EQ(back.samples[k].Values, MakeSample(k * 0.0002).Values);
}

// The disk holds every write while a reading thread hands 30,000 samples: the hand-over never
// waits, nothing is lost, and everything reads back once the disk moves again.
TEST_F(DSChannelTest, StalledDiskNeitherBlocksNorLoses) {
  ControlledIo io;
  auto saver = NewSaver(&io);
  TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver->Start(0);
  io.Hold();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int k = 0; k < 30000; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
    done = true;
  });
  const bool handedOver = testsupport::Eventually([&] { return done.load(); });
  EXPECT_TRUE(handedOver) << "the hand-over waited for the disk";
  EXPECT_TRUE(testsupport::Eventually([&] { return io.WritesSeen() > 0; }));
  EXPECT_EQ(ch->Stats().lost, 0u);
  EXPECT_GE(ch->Stats().peakQueued, 29000u);
  io.Release();
  feeder.join();
  ch->StopZapis({});
  const std::string folder = ch->Directory();
  saver->CloseChannels();
  const auto back = ReadChannel(folder);
  ASSERT_EQ(back.samples.size(), 30000u);
  for (size_t k = 0; k < back.samples.size(); k += 997) {
    EXPECT_DOUBLE_EQ(back.samples[k].Time, k * 0.0002);
    EXPECT_EQ(back.samples[k].Values, MakeSample(k * 0.0002).Values);
  }
  EXPECT_TRUE(notices.All().empty());
}

// A stop handed on while the disk holds: the window's part (HandStop through StopZapis) returns
// without a write, the saver's StopZapis finishes it on a thread of its own once the disk goes on,
// and every sample queued before the stop, as well as one handed after it (a saved fragment's), is
// in the files with the events given, and the extremes of all of them in AdapterParametrs.
TEST_F(DSChannelTest, AHandedStopReturnsWhileTheDiskHoldsAndLosesNothing) {
  ControlledIo io;
  auto saver = NewSaver(&io);
  saver->SetStopsHandedOn(true);
  TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver->Start(0);
  for (int k = 0; k < 3000; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
  io.Hold();
  std::atomic<bool> handed{false};
  std::thread window([&] {
    ch->StopZapis(std::vector<SobitieRecord>{RecordingEvent(kEventStop, 1, 0.6, "Конец записи в файл")});
    handed = true;
  });
  const bool returned = testsupport::Eventually([&] { return handed.load(); }, std::chrono::seconds(2));
  if (!returned) io.Release();  // the stop waited for the disk: let it end
  window.join();
  ASSERT_TRUE(returned) << "the window's part of the stop waited for the disk";
  EXPECT_TRUE(ch->Started()) << "the files are not closed yet";
  SampleRecord late = MakeSample(3000 * 0.0002);
  late.SetValue(0, 1e6f);  // the largest of all
  ch->SaveHeldSample(late);
  std::thread finisher([&] { saver->StopZapis(); });
  io.Release();
  finisher.join();
  EXPECT_FALSE(ch->Started());
  const std::string folder = ch->Directory();
  saver->CloseChannels();
  const auto back = ReadChannel(folder);
  ASSERT_EQ(back.samples.size(), 3001u);
  EXPECT_EQ(back.samples.back().Values, late.Values);
  std::vector<SobitieRecord> events;
  ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(folder) / "AdapterEvents", events),
            experiment_files::ReadResult::kOk);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].TextUtf8(), "Конец записи в файл");
  ChannelConfig stored;
  ASSERT_EQ(
      experiment_files::ReadAdapterParametrs(std::filesystem::path(folder) / "AdapterParametrs", stored),
      experiment_files::ReadResult::kOk);
  EXPECT_EQ(stored.Sensors[0].RecordedMaximum, 1e6f);
  EXPECT_TRUE(notices.All().empty());
}

// The queue's pages are made present before the reading thread comes to them: once the writer
// runs, 50,000 samples (6.8 MB of queue, some 1,660 pages) are queued without a page fault on the
// reading thread. The disk is held once the pages are present (the writer writes its journal
// first), so the writer takes none of the samples meanwhile.
TEST_F(DSChannelTest, QueueingTakesNoPageFaultOnceTheWriterRuns) {
#ifdef TRANSDUCER_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is faulted in on first use";
#endif
  ControlledIo io;
  auto saver = NewSaver(&io);
  // Destroyed before the saver: a failed assertion below does not leave its writer held.
  const std::unique_ptr<ControlledIo, void (*)(ControlledIo*)> releaseAtEnd(
      &io, [](ControlledIo* held) { held->Release(); });
  TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  ASSERT_GE(ch->Stats().capacity, 50000u);
  saver->Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->QueuePresent(); }));
  io.Hold();
  const long faults = PageFaultsWhileQueueing(ch, 50000);
  EXPECT_LT(faults, 20) << "page faults of the reading thread while queueing";
  EXPECT_EQ(ch->Stats().handed, 50000u);
  io.Release();
  ch->StopZapis({});
  saver->CloseChannels();
}

// The writer makes its queue's pages present a few at a time between its writes, after the first
// second's: the samples handed before it began reach level 0 while most of the queue's pages are
// still to be made present. (Made present all at once, some 2,000 pages here, they held the first
// samples off the disk for a second or more at load 40.)
TEST_F(DSChannelTest, TheFirstSamplesReachTheDiskBeforeTheWholeQueueIsMadePresent) {
  ControlledIo io;
  std::atomic<int> presentAtTheFirstBlock{-1};
  TDSChannel* ch = nullptr;
  io.onOperation = [&](ControlledIo::Operation kind, const std::string& path) {
    if (kind == ControlledIo::Operation::kWrite && std::filesystem::path(path).filename() == "Level0" &&
        presentAtTheFirstBlock.load() < 0)
      presentAtTheFirstBlock = ch->QueuePresent() ? 1 : 0;
  };
  auto saver = NewSaver(&io);
  ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  ASSERT_GE(ch->Stats().capacity, 50000u);
  for (int k = 0; k < 1000; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
  saver->Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return presentAtTheFirstBlock.load() >= 0; }));
  EXPECT_EQ(presentAtTheFirstBlock.load(), 0)
      << "every page of the queue was made present before any sample was written";
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->QueuePresent(); }))
      << "the rest comes between the writes";
  ch->StopZapis({});
  saver->StopZapis();
  saver->CloseChannels();
  EXPECT_EQ(ReadChannel(saver->ExperimentDirectory() + "/Adapter1").samples.size(), 1000u);
}

// The first second is queued without a page fault on the reading thread however long the disk
// holds the writer's first files (its folder, the journal): the writer makes that second's pages
// present before it makes any of them. The disk holds the writer from its first file operation,
// and the feed begins once the writer waits there.
TEST_F(DSChannelTest, TheFirstSecondTakesNoPageFaultWhileTheDiskHoldsTheStart) {
#ifdef TRANSDUCER_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is faulted in on first use";
#endif
  ControlledIo io;
  auto saver = NewSaver(&io);
  const std::unique_ptr<ControlledIo, void (*)(ControlledIo*)> releaseAtEnd(
      &io, [](ControlledIo* held) { held->Release(); });
  TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  // The recording's own start (its folders and the reserve) is this thread's; the disk holds the
  // channel's writer from its first file operation on.
  const std::thread::id starter = std::this_thread::get_id();
  std::atomic<bool> held{false};
  io.onOperation = [&io, &held, starter](ControlledIo::Operation, const std::string&) {
    if (std::this_thread::get_id() != starter && !held.exchange(true))
      io.Hold(ControlledIo::HoldScope::kEverything);
  };
  saver->Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return io.Waiting() > 0; }));
  constexpr int kSecond = 5000;  // samples of the first second at 5 kHz
  const long faults = PageFaultsWhileQueueing(ch, kSecond);
  EXPECT_LT(faults, 20) << "page faults of the reading thread while the disk holds the start";
  EXPECT_EQ(ch->Stats().handed, uint64_t(kSecond));
  io.Release();
  ch->StopZapis({});
  saver->CloseChannels();
}

// Past the reserve the lost stretch becomes a break of kind 12 plus a recovery, told once.
TEST_F(DSChannelTest, FullQueueLosesCountsAndWritesABreak) {
  ControlledIo io;
  differences.BaseSamplePeriod = 0.01f;  // 100 samples/s: the queue is its minimum of 4,096
  auto saver = NewSaver(&io);
  TDSChannel* ch = saver->AddChannel(2, 8, kRecordingKinds, &config, &differences);
  ASSERT_EQ(ch->Stats().capacity, TDSChannel::kMinQueueSamples);
  saver->Start(0);
  io.Hold();
  const int held = 6000;
  for (int k = 0; k < held; ++k) ch->SaveToFile(MakeSample(k * 0.01));
  // The writer may have buffered a few samples before its first write met the held disk;
  // everything past the queue and those few is lost, and exactly that is counted.
  const uint64_t lost = ch->Stats().lost;
  EXPECT_GT(lost, 0u);
  EXPECT_LE(lost, uint64_t(held) - TDSChannel::kMinQueueSamples);
  const uint64_t kept = uint64_t(held) - lost;
  EXPECT_FALSE(HasNotice("потеряно")) << "told when the episode ends";
  io.Release();
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->Stats().written == kept; }));
  for (int k = held; k < held + 100; ++k) ch->SaveToFile(MakeSample(k * 0.01));
  ch->StopZapis({});
  EXPECT_TRUE(HasNotice("потеряно отсчётов: " + std::to_string(lost)));
  EXPECT_EQ(notices.All().size(), 1u);
  const std::string folder = ch->Directory();
  saver->CloseChannels();
  const auto back = ReadChannel(folder);
  ASSERT_EQ(back.samples.size(), kept + 100);
  ASSERT_EQ(back.breakKinds.size(), 2u);
  EXPECT_EQ(back.breakKinds[0], 12u);
  EXPECT_EQ(back.breakKinds[1], 0u);
  EXPECT_DOUBLE_EQ(back.samples[kept - 1].Time, (kept - 1) * 0.01) << "the kept ones are the first ones";
  EXPECT_DOUBLE_EQ(back.samples[kept].Time, held * 0.01) << "later times read right";
  EXPECT_DOUBLE_EQ(back.samples.back().Time, (held + 99) * 0.01);
  // The stretch is framed in the events as a pause is: at the last sample kept and the first after.
  std::vector<SobitieRecord> events;
  ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(folder) / "AdapterEvents", events),
            experiment_files::ReadResult::kOk);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].TSobitia, kEventPause);
  EXPECT_DOUBLE_EQ(events[0].TimeSob, (kept - 1) * 0.01);
  EXPECT_EQ(events[0].NSobitia, 1);
  EXPECT_EQ(events[1].TSobitia, kEventResume);
  EXPECT_DOUBLE_EQ(events[1].TimeSob, held * 0.01);
  EXPECT_EQ(events[1].NSobitia, 2);
  EXPECT_EQ(events[1].TextUtf8(), "Запись в файл продолжена, потеряно отсчётов: " + std::to_string(lost));
}

// A disk that refuses every file, or fails every write from some point on: the recording ends at
// the first failure, the host is told once with the cause in words, and what could not be made
// complete is left to the completion at the next start (the mark stays).
TEST_F(DSChannelTest, RefusedOrFailingDiskEndsTheRecordingWithOneNoticeInWords) {
  struct Case {
    const char* name;
    bool refuseOpen;
    const char* words;
  };
  for (const Case c : {Case{"refused", true, "нет прав доступа"},
                       Case{"failing", false, "ошибка ввода-вывода (диск или устройство неисправны)"}}) {
    SCOPED_TRACE(c.name);
    rectest::NoticeLog log;
    ControlledIo io;
    io.failOpen = c.refuseOpen;
    auto saver = std::make_unique<TDSaver>("", 1, &params, root, &io);
    saver->SetNoticeSink(log.Sink());
    TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
    saver->Start(0);
    io.failWrites = true;
    for (int k = 0; k < 1000; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
    ASSERT_TRUE(testsupport::Eventually([&] { return saver->Failed(); }));
    ch->SaveToFile(MakeSample(1.0));  // the recording has ended: not taken
    ch->StopZapis({});
    saver->StopZapis();
    EXPECT_LT(ch->Stats().written, 1000u);
    const std::vector<RecorderNotice> told = log.All();
    ASSERT_EQ(told.size(), 1u) << told.back().text;
    EXPECT_TRUE(told[0].failed);
    EXPECT_FALSE(told[0].interrupt);
    EXPECT_NE(told[0].text.find(c.words), std::string::npos) << told[0].text;
    EXPECT_EQ(told[0].text.find("код"), std::string::npos) << told[0].text;
    if (!c.refuseOpen) {
      EXPECT_TRUE(
          std::filesystem::exists(std::filesystem::path(saver->ExperimentDirectory()) / "Recording.ini"));
    }
    saver->CloseChannels();
  }
}

TEST_F(DSChannelTest, WriterExceptionEndsTheChannelWithTheInterruptBox) {
  ControlledIo io;
  auto saver = NewSaver(&io);
  TDSChannel* ch = saver->AddChannel(4, 8, kRecordingKinds, &config, &differences);
  saver->Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->QueuePresent(); }));  // the files are open
  io.throwOnWrite = true;
  for (int k = 0; k < 1000; ++k) ch->SaveToFile(MakeSample(k * 0.0002));
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->WriterFailed(); }));
  ch->SaveToFile(MakeSample(1.0));  // ignored, never blocks
  // The writer thread tells the box after it has marked the channel failed.
  EXPECT_TRUE(testsupport::Eventually([&] { return HasNotice("Program Interrupt", true); }));
  EXPECT_EQ(notices.All().size(), 1u) << "one box";
  io.throwOnWrite = false;  // the stop's own files go through the same file operations
  ch->StopZapis({});
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(ch->Directory()) / "AdapterParametrs"), 1843u);
  saver->CloseChannels();
}

TEST_F(DSChannelTest, CatalogFailureIsToldAndGlobalParametrsStillWritten) {
  auto saver = NewSaver();
  std::filesystem::create_directories(std::filesystem::path(root) / "Contents.ini");  // cannot be replaced
  saver->Start(0);
  saver->StopZapis();
  EXPECT_TRUE(HasNotice("Ошибка записи каталога архива: на месте файла находится папка"));
  GlobalParametrs back;
  EXPECT_EQ(experiment_files::ReadGlobalParametrs(
                std::filesystem::path(saver->ExperimentDirectory()) / "GlobalParametrs", back),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(back, params);
}

TEST_F(DSChannelTest, ExistingExperimentFoldersAreNeverShared) {
  // An orphan folder (a crash before the catalog entry) and a saver still recording.
  const double today = archive::DateOf(archive::NowDateTime());
  const auto day =
      std::filesystem::path(root) / archive::MonthFolderName(today) / archive::DayFolderName(today);
  std::filesystem::create_directories(day / "Experiment.001");
  testsupport::WriteFile(day / "Experiment.001" / "orphan", "x");
  auto first = NewSaver();
  auto second = NewSaver();
  EXPECT_EQ(first->LocalNumber(), 2);
  EXPECT_EQ(second->LocalNumber(), 3);
  EXPECT_EQ(std::filesystem::path(second->ExperimentDirectory()).filename(), "Experiment.003");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(day / "Experiment.001"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
