// The three exports of a recorded experiment: "Data.txt" of one channel
// (TChannelConversionThread), "CommonData.txt" of all chosen channels on one time grid
// (TCommonConversionThread) and one WAV file per present sensor with "$Info.txt"
// (TConversionToPCM_Thread). Each reads through the readers of an ExportReaders set, which it
// uses alone while it runs, and writes through OutputFile (".part" until complete).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "export/export_readers.h"
#include "export/export_thread.h"
#include "export/output_file.h"
#include "foundation/numbers.h"

namespace exporting {

inline constexpr char kDataFileName[] = "Data.txt";
inline constexpr char kCommonDataFileName[] = "CommonData.txt";
inline constexpr char kInfoFileName[] = "$Info.txt";
inline constexpr char kTransducerId[] = "ИД Датчика:";

// One level-0 record copied out of a reader: time and the eight sensor values (raw bits).
struct HeldRecord {
  double Time = 0;
  std::array<uint32_t, kSensorCount> Raw{};
  float Value(int k) const;
};

// A channel of an export over a time grid: its reader, the reader's current level-0 record, the
// record last held and the gap the reader last reported. The operations log a read error under
// the caller's tag and return kRetFailed for it, else 0.
struct GridChannel {
  int slot = 0;
  TDirectAccess* reader = nullptr;
  const ChannelConfig* config = nullptr;
  HeldRecord current, held;
  bool hasHeld = false;
  bool ended = false;
  BreakInfo breakInfo;

  // To the first record; ended when level 0 holds none.
  int32_t Start(const char* tag);
  // To the next record; ended at the end of the data.
  int32_t Advance(const char* tag);
  // The reader's answer to a move (Next or Forward) taken: the new current record or the end.
  int32_t Moved(int32_t next, const char* tag);
  // Whether grid point t (of that step) lies in the gap before the next fragment; a gap the grid
  // has passed is forgotten.
  bool InGap(double t, double step);
};

struct ExportContext {
  ExperimentInfo Experiment;
  FormatSettings Format;                 // copied once; the threads never read the program-wide settings
  archive::ArchiveFileIo* Io = nullptr;  // output file operations (null: the real files)
};

// Options of a text conversion beyond Review's (the converter program's): set before Prepare.
struct ConversionOptions {
  // The set the readers came from: the thread closes and frees the readers it used when it ends,
  // on every path, so the channel files can be opened again at once. Null: they stay open.
  ExportReaders* closeReaders = nullptr;
  // False: the thread reports no progress (one thread of several stands for all).
  bool reportProgress = true;
  // A failed write is reported on standard error instead of the debug log.
  bool writeFailuresToStderr = false;
};

// "Data.txt" of one channel slot.
class TChannelConversionThread : public ExportThread {
 public:
  TChannelConversionThread(const std::filesystem::path& file, int slot, IWaitWindow* window,
                           const ExportReaders& readers, const ExportContext& context);
  ~TChannelConversionThread() override;
  int32_t Prepare(std::string& message) override;
  void DiscardFiles() override { file_.Discard(); }
  void SetOptions(const ConversionOptions& options);

  // Lines 1 to 3 and one row (used by Execute; public for the cell tests).
  std::string HeaderText() const;
  // Quillon's files: the column-title line alone, without the experiment and identifier lines.
  void SetTitleLineOnly(bool on) { titleLineOnly_ = on; }
  void FormDataLine(std::string& row, const HeldRecord& record) const;

 protected:
  const char* ThreadName() const override { return "export-channel"; }
  uint64_t ProgressTotal() const override;  // the channel's records
  int32_t Execute() override;

 private:
  std::filesystem::path path_;
  int slot_;
  ConversionOptions options_;
  TDirectAccess* reader_;
  ChannelConfig config_;
  ExportContext context_;
  std::array<int32_t, kSensorCount> precision_{};
  OutputFile file_;
  bool titleLineOnly_ = false;
};

// "CommonData.txt" of every slot with a reader (and at least one present sensor).
class TCommonConversionThread : public ExportThread {
 public:
  TCommonConversionThread(const std::filesystem::path& file, IWaitWindow* window,
                          const ExportReaders& readers, int slotCount, const ExportContext& context);
  ~TCommonConversionThread() override;
  int32_t Prepare(std::string& message) override;
  void DiscardFiles() override { file_.Discard(); }
  void SetOptions(const ConversionOptions& options);

 protected:
  const char* ThreadName() const override { return "export-common"; }
  uint64_t ProgressTotal() const override;  // about the largest channel's records (the grid's rows)
  int32_t Execute() override;

 private:
  using Channel = GridChannel;
  // Appends the channel's part of the three header lines; the first channel starts them.
  void FormHeaderLines(const Channel& c, bool first);
  void FormDataLine(const Channel& c, const HeldRecord* record);
  int32_t Advance(Channel& c, int& endedCount);

  int32_t Convert();  // the merge itself; Execute adds the release of the readers

  std::filesystem::path path_;
  int slotCount_ = 0;
  ConversionOptions options_;
  std::vector<Channel> channels_;
  ExportContext context_;
  std::string lines_[3];
  std::string row_;
  OutputFile file_;
};

// WAV files (one per present sensor) and "$Info.txt" under the output folder.
class TConversionToPCM_Thread : public ExportThread {
 public:
  TConversionToPCM_Thread(const std::filesystem::path& outputFolder, bool standardPlacement,
                          IWaitWindow* window, const ExportReaders& readers, int slotCount,
                          const ExportContext& context);
  ~TConversionToPCM_Thread() override;
  int32_t Prepare(std::string& message) override;
  void DiscardFiles() override;

  // The 44-byte header of a file of n samples at the grid step.
  static std::array<uint8_t, 44> WaveHeader(uint64_t n, double gridStep);
  // Writes the header of a file of n samples at the export's grid step at the offset (appended
  // when the offset is the file's end). 0 or the system error code.
  int32_t WriteWaveHeader(OutputFile& file, uint64_t offset, uint64_t n) const;
  // The channel folder of a slot: "Adapter<n>", or "Decoder<n>_" and the decoder type's name.
  static std::string ChannelFolderName(int slot, const ChannelConfig& config, bool standardPlacement);
  // "Sensor<k>_<name>.wav".
  static std::string WaveFileName(int sensor, const ChannelConfig& config);

  // The grid points from the earliest first record to the latest last record: the samples of the
  // longest file (each file's header says what it holds).
  uint64_t SampleCount() const { return n_; }
  double GridStep() const { return step_; }

 protected:
  const char* ThreadName() const override { return "export-pcm"; }
  uint64_t ProgressTotal() const override { return n_; }  // the grid points
  int32_t Execute() override;

 private:
  struct Channel : GridChannel {
    std::array<std::unique_ptr<OutputFile>, kSensorCount> files;
    std::vector<std::pair<int, OutputFile*>> written;  // the present sensors and their files
  };
  int32_t WriteInfoFile();
  void MakeFolders(const std::filesystem::path& dir);
  void WriteSamples(Channel& c, const HeldRecord* record);
  void WriteRun(Channel& c, const LevelRecordRun& run, uint32_t count);
  uint32_t RunOnGrid(const LevelRecordRun& run, uint64_t j, uint64_t j1) const;
  // The channel's samples for grid points j0..j1-1. 0 or kRetFailed (a read error).
  int32_t WriteGridPoints(Channel& c, uint64_t j0, uint64_t j1);
  // Each WAV header announces the samples its file holds; on code 0 the files are made final,
  // otherwise left as ".part". The final code (a failed flush, header or rename gives 3).
  int32_t Finish(int32_t code);

  std::filesystem::path folder_;
  bool standard_;
  std::vector<Channel> channels_;
  ExportContext context_;
  double start_ = 0, end_ = 0, step_ = 0;
  uint64_t n_ = 0;
  OutputFile info_;
  std::vector<std::filesystem::path> madeFolders_;  // folders Prepare created, innermost last
};

}  // namespace exporting
