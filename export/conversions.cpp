#include "export/conversions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decoders/decoder_codes.h"
#include "export/cells.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "platform/cp1251.h"

namespace exporting {

namespace {

constexpr size_t kTextBuffer = 1 << 20;       // bytes per text file written in one block
constexpr size_t kWaveBuffer = 1 << 16;       // per WAV file; up to 64 files at once
constexpr uint64_t kFailureCheckStep = 4096;  // WAV grid points between two looks for a failed write
constexpr uint32_t kRunPiece = 128;           // WAV samples gathered per append
constexpr char kPcmTag[] = "TConversionToPCM_Thread::Execute";

// Grid comparisons allow for the rounding of stored times and of the mean period: a record one
// whole step away from a grid point does not fall on it, and a grid point that meets a fragment's
// start (up to rounding) is not inside the gap before it.
constexpr double kGridTolerance = 1e-9;
bool OnGridPoint(double recordTime, double t, double step) {
  return std::fabs(recordTime - t) < step * (1.0 - kGridTolerance);
}
bool BeforeTime(double t, double time, double step) {
  return t < time - step * kGridTolerance;
}

// The reader also answers "end of data" on a record whose time equals the table's end time (the
// experiment's stop), though a channel stopped after it holds records beyond: the export takes the
// channel to its own last record. The answer to a move, with that end read as a record.
int32_t OwnEnd(const TDirectAccess& reader, int32_t answer) {
  if (answer != TDirectAccess::kEndOfData) return answer;
  const LevelRecordView at = reader.CurrentRecord(0);
  return at.Valid() && at.Number() < reader.RecordsPerLevel(0) - 1 ? TDirectAccess::kDone : answer;
}

// Into the held record in place: a copy through a temporary made the next loads of the record
// wait on the stores of its parts.
void Copy(const LevelRecordView& view, HeldRecord& r) {
  r.Raw.fill(0);
  if (!view.Valid()) {
    r.Time = 0;
    return;
  }
  r.Time = view.Time();
  const uint32_t slots = std::min<uint32_t>(view.Slots(), kSensorCount);
  for (uint32_t k = 0; k < slots; ++k) r.Raw[k] = byte_image::GetU32(view.Data() + 8 + 4 * k);
}

std::string SensorTitle(const ChannelConfig& c, int k, int number) {
  std::string name = c.Sensors[k].ShortName();
  if (name.empty()) name = "Channel" + std::to_string(k + 1);
  return std::to_string(number) + "." + name;
}

std::string OpenErrorText(const std::filesystem::path& path) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, kErrorOpeningDataFile, path.string().c_str());
  return buf;
}

// The smallest positive mean sample period, the earliest first record and the latest last record
// over the channels whose level 0 holds records; step 0 when none does. The times are the
// records' own: the table's start and end are the experiment's, the same for every channel,
// while the channels start and stop one after another. Leaves the readers anywhere on level 0.
struct Span {
  double step = 0, start = 0, end = 0;
};
Span GridOf(const ExportReaders& readers, const std::vector<int>& slots) {
  Span s;
  bool any = false;
  for (int slot : slots) {
    TDirectAccess* r = readers.Reader(slot);
    const double period = r->Table().Header.MeanSamplePeriod;
    const int32_t records = r->RecordsPerLevel(0);
    if (records <= 0 || !(period > 0) || !std::isfinite(period)) continue;
    if (r->First(0) != TDirectAccess::kDone) continue;
    const double first = r->CurrentRecord(0).Time();
    if (r->GoToRecord(0, records - 1) != TDirectAccess::kDone) continue;
    const double last = r->CurrentRecord(0).Time();
    if (!any) {
      s = {period, first, last};
      any = true;
    } else {
      s.step = std::min(s.step, period);
      s.start = std::min(s.start, first);
      s.end = std::max(s.end, last);
    }
  }
  return s;
}

}  // namespace

int32_t GridChannel::Start(const char* tag) {
  ended = false;
  hasHeld = false;
  breakInfo = BreakInfo{};
  if (reader->First(0) == TDirectAccess::kReadError) {
    DbgPrintText(1, tag, "First: Ошибка чтения архивных данных");
    return kRetFailed;
  }
  if (reader->RecordsPerLevel(0) <= 0)
    ended = true;
  else
    Copy(reader->CurrentRecord(0), current);
  return 0;
}

int32_t GridChannel::Advance(const char* tag) {
  return Moved(reader->Next(0, &breakInfo), tag);
}

int32_t GridChannel::Moved(int32_t next, const char* tag) {
  next = OwnEnd(*reader, next);
  if (next == TDirectAccess::kDone || next == TDirectAccess::kFragmentEnd) {
    Copy(reader->CurrentRecord(0), current);
  } else if (next == TDirectAccess::kEndOfData) {
    ended = true;
  } else if (next == TDirectAccess::kReadError) {
    DbgPrintText(1, tag, "Next: Ошибка чтения архивных данных");
    return kRetFailed;
  }
  return 0;
}

bool GridChannel::InGap(double t, double step) {
  BreakInfo& b = breakInfo;
  if (b.BreakKind != 1 || current.Time == b.FragmentEnd) return false;
  if (BeforeTime(t, b.NextStart, step)) return true;
  b.BreakKind = 0;
  return false;
}

float HeldRecord::Value(int k) const {
  return std::bit_cast<float>(Raw[k]);
}

// ---------------------------------------------------------------- Data.txt

TChannelConversionThread::TChannelConversionThread(const std::filesystem::path& file, int slot,
                                                   IWaitWindow* window, const ExportReaders& readers,
                                                   const ExportContext& context)
    : ExportThread(window),
      path_(file),
      slot_(slot),
      reader_(readers.Reader(slot)),
      context_(context),
      file_(kTextBuffer, context.Io) {
  if (reader_) CopyChannelConfig(readers.Config(slot), config_);
  for (int k = 0; k < kSensorCount; ++k) precision_[k] = SensorRoundPower(config_, k);
}

uint64_t TChannelConversionThread::ProgressTotal() const {
  return reader_ != nullptr ? uint64_t(std::max(0, reader_->RecordsPerLevel(0))) : 0;
}

TChannelConversionThread::~TChannelConversionThread() {
  RequestStop();
  Join();
}

void TChannelConversionThread::SetOptions(const ConversionOptions& options) {
  options_ = options;
  SetReportsProgress(options.reportProgress);
  file_.SetFailuresToStderr(options.writeFailuresToStderr);
}

int32_t TChannelConversionThread::Prepare(std::string& message) {
  if (reader_ == nullptr || file_.Create(path_) != 0) {
    message = OpenErrorText(path_);
    file_.Discard();
    return kRetFailed;
  }
  return 0;
}

std::string TChannelConversionThread::HeaderText() const {
  std::string text;
  if (!titleLineOnly_) {
    text = ExperimentLine(context_.Experiment, context_.Format);
    text += "Transducer ID:\t" + config_.IdText() + kCrLf;
  }
  text += "Time(sec)\t";
  int number = 0;
  for (int k = 0; k < kSensorCount; ++k)
    if (SensorPresent(config_, k)) text += SensorTitle(config_, k, ++number) + "\t";
  text += kCrLf;
  return platform::Utf8ToCp1251(text);
}

void TChannelConversionThread::FormDataLine(std::string& row, const HeldRecord& record) const {
  AppendTimeCell(row, record.Time, context_.Format.decimalSeparator);
  for (int k = 0; k < kSensorCount; ++k)
    if (SensorPresent(config_, k)) AppendValueCell(row, record.Value(k), precision_[k], context_.Format);
  row += kCrLf;
}

int32_t TChannelConversionThread::Execute() {
  constexpr char kTag[] = "TChannelConversionThread::Execute";
  int32_t rc = kRetDone;
  std::string row;
  row.reserve(256);
  if (reader_->First(0) == TDirectAccess::kReadError) {
    DbgPrintText(1, kTag, "First: Ошибка чтения архивных данных");
    rc = kRetFailed;
  } else {
    const bool hasRecords = reader_->RecordsPerLevel(0) > 0;
    HeldRecord record;
    Copy(reader_->CurrentRecord(0), record);
    for (uint64_t i = 0;; ++i) {
      if (StopRequested()) {
        rc = kRetInterrupted;
        break;
      }
      Progress(i);
      if (i == 0) {
        if (!file_.Append(HeaderText())) {
          rc = kRetFailed;
          break;
        }
        if (!hasRecords) break;  // the header alone
      }
      row.clear();
      FormDataLine(row, record);
      if (!file_.Append(row)) {
        rc = kRetFailed;
        break;
      }
      const int32_t r = OwnEnd(*reader_, reader_->Next(0));
      if (r == TDirectAccess::kEndOfData) break;
      if (r == TDirectAccess::kReadError) {
        DbgPrintText(1, kTag, "Next: Ошибка чтения архивных данных");
        rc = kRetFailed;
        break;
      }
      Copy(reader_->CurrentRecord(0), record);
    }
  }
  if (rc == kRetDone) {
    if (file_.Commit() != 0) rc = kRetFailed;
  } else {
    file_.Abandon();
  }
  if (options_.closeReaders && options_.closeReaders->Reader(slot_) == reader_) {
    options_.closeReaders->Close(slot_);
    reader_ = nullptr;
  }
  DbgPrintText(1, kTag, "Завершение потока ChannelConversionThread");
  return rc;
}

// ---------------------------------------------------------------- CommonData.txt

TCommonConversionThread::TCommonConversionThread(const std::filesystem::path& file, IWaitWindow* window,
                                                 const ExportReaders& readers, int slotCount,
                                                 const ExportContext& context)
    : ExportThread(window),
      path_(file),
      slotCount_(std::clamp(slotCount, 0, kSlotCount)),
      context_(context),
      file_(kTextBuffer, context.Io) {
  for (int s = 0; s < slotCount_; ++s) {
    // A channel without a present sensor has no column and takes no part.
    if (!readers.Has(s) || PresentSensorCount(readers.Config(s)) == 0) continue;
    Channel c;
    c.slot = s;
    c.reader = readers.Reader(s);
    c.config = &readers.Config(s);
    channels_.push_back(c);
  }
  row_.reserve(1024);
}

uint64_t TCommonConversionThread::ProgressTotal() const {
  int32_t most = 0;
  for (const Channel& c : channels_)
    if (c.reader != nullptr) most = std::max(most, c.reader->RecordsPerLevel(0));
  return uint64_t(most);
}

TCommonConversionThread::~TCommonConversionThread() {
  RequestStop();
  Join();
}

void TCommonConversionThread::SetOptions(const ConversionOptions& options) {
  options_ = options;
  SetReportsProgress(options.reportProgress);
  file_.SetFailuresToStderr(options.writeFailuresToStderr);
}

int32_t TCommonConversionThread::Execute() {
  const int32_t rc = Convert();
  if (options_.closeReaders) {
    for (int s = 0; s < slotCount_; ++s) options_.closeReaders->Close(s);
    for (Channel& c : channels_) c.reader = nullptr;
  }
  return rc;
}

int32_t TCommonConversionThread::Prepare(std::string& message) {
  if (file_.Create(path_) != 0) {
    message = OpenErrorText(path_);
    file_.Discard();
    return kRetFailed;
  }
  return 0;
}

void TCommonConversionThread::FormHeaderLines(const Channel& c, bool first) {
  if (first) {
    lines_[0] = ExperimentLine(context_.Experiment, context_.Format, true);
    lines_[1] = std::string(kTransducerId) + "\t";
    lines_[2] = " Time(sec)\t";
  }
  lines_[1] += c.config->IdText();
  int number = 0;
  for (int k = 0; k < kSensorCount; ++k) {
    if (!SensorPresent(*c.config, k)) continue;
    lines_[1] += "\t";
    lines_[2] += SensorTitle(*c.config, k, ++number) + "\t";
  }
}

void TCommonConversionThread::FormDataLine(const Channel& c, const HeldRecord* record) {
  for (int k = 0; k < kSensorCount; ++k) {
    if (!SensorPresent(*c.config, k)) continue;
    if (record)
      AppendValueCell(row_, record->Value(k), SensorRoundPower(*c.config, k), context_.Format);
    else
      row_ += kBlankCell;
  }
}

int32_t TCommonConversionThread::Advance(Channel& c, int& endedCount) {
  const bool ended = c.ended;
  const int32_t rc = c.Advance("TCommonConversionThread::Execute");
  if (c.ended && !ended) ++endedCount;
  return rc;
}

int32_t TCommonConversionThread::Convert() {
  constexpr char kTag[] = "TCommonConversionThread::Execute";
  int32_t rc = kRetDone;
  int endedCount = 0;
  const int taking = static_cast<int>(channels_.size());
  double step = 0;
  for (Channel& c : channels_) {
    if (c.Start(kTag) != 0) {
      rc = kRetFailed;
      break;
    }
    if (c.ended) {
      ++endedCount;
      continue;
    }
    const double p = c.reader->Table().Header.MeanSamplePeriod;
    if (p > 0 && std::isfinite(p)) step = step > 0 ? std::min(step, p) : p;
  }
  double start = 0;
  bool haveStart = false;
  for (const Channel& c : channels_)
    if (!c.ended && (!haveStart || c.current.Time < start)) {
      start = c.current.Time;
      haveStart = true;
    }
  if (rc == kRetDone && (endedCount >= taking || !(step > 0))) {
    DbgPrintText(1, kTag, kNoDataText);
    rc = kRetFailed;
  }
  bool headerPending = false;
  for (uint64_t j = 0; rc == kRetDone; ++j) {
    if (StopRequested()) {
      rc = kRetInterrupted;
      break;
    }
    Progress(j);
    const double t = start + static_cast<double>(j) * step;
    row_.clear();
    AppendTimeCell(row_, t, context_.Format.decimalSeparator);
    bool matched = false;
    for (size_t i = 0; i < channels_.size() && rc == kRetDone; ++i) {
      Channel& c = channels_[i];
      if (j == 0) {
        FormHeaderLines(c, i == 0);
        headerPending = true;
      }
      if (c.ended) {
        FormDataLine(c, nullptr);
        continue;
      }
      if (c.InGap(t, step)) {
        FormDataLine(c, nullptr);
        continue;
      }
      if (OnGridPoint(c.current.Time, t, step)) {
        FormDataLine(c, &c.current);
        matched = true;
        c.held = c.current;
        c.hasHeld = true;
        rc = Advance(c, endedCount);
      } else if (c.current.Time > t) {
        // Nothing recorded yet before the channel's first record: blank, not zeros.
        FormDataLine(c, c.hasHeld ? &c.held : nullptr);
      } else {
        // Behind the grid: catch up; a record that then falls on this grid point is shown here.
        do {
          c.held = c.current;
          c.hasHeld = true;
          rc = Advance(c, endedCount);
        } while (rc == kRetDone && !c.ended && c.current.Time < t && !OnGridPoint(c.current.Time, t, step));
        if (rc == kRetDone && !c.ended && OnGridPoint(c.current.Time, t, step)) {
          FormDataLine(c, &c.current);
          matched = true;
          c.held = c.current;
          rc = Advance(c, endedCount);
        } else {
          FormDataLine(c, &c.held);
        }
      }
    }
    if (rc != kRetDone) break;
    if (matched) {
      if (headerPending) {
        headerPending = false;
        const std::string header = platform::Utf8ToCp1251(lines_[0] + lines_[1] + kCrLf + lines_[2] + kCrLf);
        if (!file_.Append(header)) {
          rc = kRetFailed;
          break;
        }
      }
      row_ += kCrLf;
      if (!file_.Append(row_)) {
        rc = kRetFailed;
        break;
      }
    }
    if (endedCount >= taking) break;
  }
  if (rc == kRetDone) {
    if (file_.Commit() != 0) rc = kRetFailed;
  } else {
    file_.Abandon();
  }
  return rc;
}

// ---------------------------------------------------------------- WAV

TConversionToPCM_Thread::TConversionToPCM_Thread(const std::filesystem::path& outputFolder,
                                                 bool standardPlacement, IWaitWindow* window,
                                                 const ExportReaders& readers, int slotCount,
                                                 const ExportContext& context)
    : ExportThread(window),
      folder_(outputFolder),
      standard_(standardPlacement),
      context_(context),
      info_(4096, context.Io) {
  std::vector<int> slots;
  for (int s = 0; s < std::min(slotCount, kSlotCount); ++s) {
    // A channel that recorded nothing has no samples to give: no files (the caller names it).
    if (!readers.Has(s) || readers.Reader(s)->RecordsPerLevel(0) <= 0) continue;
    slots.push_back(s);
    Channel c;
    c.slot = s;
    c.reader = readers.Reader(s);
    c.config = &readers.Config(s);
    channels_.push_back(std::move(c));
  }
  const Span span = GridOf(readers, slots);
  step_ = span.step;
  start_ = span.start;
  end_ = span.end;
  if (step_ > 0) {
    // The grid points up to the one of the latest last record.
    const double n = std::floor((end_ - start_) / step_ + kGridTolerance) + 1;
    n_ = n > 0 && std::isfinite(n) ? (n < 1e18 ? static_cast<uint64_t>(n) : uint64_t{1} << 60) : 0;
  }
}

TConversionToPCM_Thread::~TConversionToPCM_Thread() {
  RequestStop();
  Join();
}

std::array<uint8_t, 44> TConversionToPCM_Thread::WaveHeader(uint64_t n, double gridStep) {
  std::array<uint8_t, 44> h{};
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(4 * n, 0xFFFFFFFFull - 36));
  const double rate = gridStep > 0 ? 1.0 / gridStep : 0.0;
  auto clamp32 = [](double v) { return v > 0 && v < 4294967295.0 ? static_cast<uint32_t>(v) : 0u; };
  std::copy_n("RIFF", 4, h.begin());
  byte_image::PutU32(&h[4], 36 + data);
  std::copy_n("WAVE", 4, h.begin() + 8);
  std::copy_n("fmt ", 4, h.begin() + 12);
  byte_image::PutU32(&h[16], 16);
  byte_image::PutU16(&h[20], 3);  // IEEE float: the samples are the recorded 32-bit floats
  byte_image::PutU16(&h[22], 1);
  byte_image::PutU32(&h[24], clamp32(rate));
  byte_image::PutU32(&h[28], clamp32(4.0 * rate));
  byte_image::PutU16(&h[32], 4);
  byte_image::PutU16(&h[34], 32);
  std::copy_n("data", 4, h.begin() + 36);
  byte_image::PutU32(&h[40], data);
  return h;
}

int32_t TConversionToPCM_Thread::WriteWaveHeader(OutputFile& file, uint64_t offset, uint64_t n) const {
  const auto header = WaveHeader(n, step_);
  if (offset == file.Size()) return file.Append(header.data(), header.size()) ? 0 : kRetFailed;
  return file.WriteAt(offset, header.data(), header.size());
}

std::string TConversionToPCM_Thread::ChannelFolderName(int slot, const ChannelConfig& config,
                                                       bool standardPlacement) {
  if (standardPlacement) return "Adapter" + std::to_string(slot + 1);
  const char* type = DecoderTypeName(config.DecoderType);
  const std::string name = type ? std::string(type) : std::to_string(config.DecoderType);
  return SanitizedName("Decoder" + std::to_string(slot + 1) + "_" + name);
}

std::string TConversionToPCM_Thread::WaveFileName(int sensor, const ChannelConfig& config) {
  return SanitizedName("Sensor" + std::to_string(sensor + 1) + "_" + config.Sensors[sensor].ShortName() +
                       ".wav");
}

int32_t TConversionToPCM_Thread::Prepare(std::string& message) {
  const std::filesystem::path infoPath = folder_ / kInfoFileName;
  if (!(step_ > 0)) {
    DbgPrintText(1, "TConversionToPCM_Thread::Execute", kNoDataText);
    message = kNoDataText;
    return kRetFailed;
  }
  if (36 + 4 * n_ > 0xFFFFFFFFull) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, kTooLargeText, folder_.string().c_str());
    message = buf;
    return kRetFailed;
  }
  MakeFolders(folder_);
  if (info_.Create(infoPath) != 0) {
    DbgPrintText(1, "TConversionToPCM_Thread::Execute", "Ошибка открытия инфо файла");
    message = OpenErrorText(infoPath);
    DiscardFiles();
    return kRetFailed;
  }
  for (Channel& c : channels_) {
    const std::filesystem::path dir = folder_ / ChannelFolderName(c.slot, *c.config, standard_);
    MakeFolders(dir);
    c.written.clear();
    for (int k = 0; k < kSensorCount; ++k) {
      if (!SensorPresent(*c.config, k)) continue;
      const std::filesystem::path path = dir / WaveFileName(k, *c.config);
      auto file = std::make_unique<OutputFile>(kWaveBuffer, context_.Io);
      const bool created = file->Create(path) == 0;
      c.files[k] = std::move(file);
      c.written.emplace_back(k, c.files[k].get());
      if (!created || WriteWaveHeader(*c.files[k], 0, n_) != 0) {
        DbgPrintText(1, "TConversionToPCM_Thread::Execute", "Ошибка открытия файла данных");
        message = OpenErrorText(path);
        DiscardFiles();
        return kRetFailed;
      }
    }
  }
  return 0;
}

void TConversionToPCM_Thread::MakeFolders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) madeFolders_.push_back(*it);
}

void TConversionToPCM_Thread::DiscardFiles() {
  info_.Discard();
  for (Channel& c : channels_) {
    c.written.clear();
    for (auto& f : c.files)
      if (f) {
        f->Discard();
        f.reset();
      }
  }
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
    std::error_code ec;
    std::filesystem::remove(*it, ec);  // only when empty
  }
  madeFolders_.clear();
}

int32_t TConversionToPCM_Thread::WriteInfoFile() {
  return info_.Append(platform::Utf8ToCp1251(ExperimentLine(context_.Experiment, context_.Format)))
             ? 0
             : kRetFailed;
}

void TConversionToPCM_Thread::WriteSamples(Channel& c, const HeldRecord* record) {
  for (const auto& [k, file] : c.written) {
    uint8_t bytes[4];
    byte_image::PutU32(bytes, record ? record->Raw[static_cast<size_t>(k)] : 0u);
    file->Append(bytes, 4);
  }
}

// The samples of the run's first count records: room for a piece of samples in every file first,
// then one pass over the piece's records, each record's four stored bytes per sensor straight into
// that sensor's file buffer. A sensor beyond the stored slots gets zeros; a file that has failed
// gets nothing more (Execute sees it).
void TConversionToPCM_Thread::WriteRun(Channel& c, const LevelRecordRun& run, uint32_t count) {
  const size_t stride = run.Stride;
  for (uint32_t first = 0; first < count; first += kRunPiece) {
    const uint32_t piece = std::min<uint32_t>(count - first, kRunPiece);
    std::array<char*, kSensorCount> out{};
    std::array<size_t, kSensorCount> at{};  // the value's offset within a record
    size_t taken = 0;
    for (const auto& [k, file] : c.written) {
      char* room = file->AppendInPlace(4 * size_t(piece));
      if (room == nullptr) continue;
      if (uint32_t(k) >= run.Slots) {
        std::memset(room, 0, 4 * size_t(piece));
        continue;
      }
      out[taken] = room;
      at[taken] = 8 + 4 * size_t(k);
      ++taken;
    }
    const uint8_t* record = run.Data + size_t(first) * stride;
    for (size_t i = 0; i < piece; ++i, record += stride)
      for (size_t s = 0; s < taken; ++s) std::memcpy(out[s] + 4 * i, record + at[s], 4);
  }
}

// How many of the run's records, from its first (on grid point j), lie each on the next grid point
// before j1: the test of OnGridPoint on each, with the grid point's time as the one-by-one path
// computes it (the index converted as a signed number, which needs no test of the sign).
uint32_t TConversionToPCM_Thread::RunOnGrid(const LevelRecordRun& run, uint64_t j, uint64_t j1) const {
  if (run.Count == 0) return 0;
  const uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(run.Count, j1 - j));
  const double start = start_, step = step_;
  const size_t stride = run.Stride;
  const uint8_t* record = run.Data + stride;
  uint32_t count = 1;
  for (; count < most; ++count, record += stride) {
    const double t = start + static_cast<double>(static_cast<int64_t>(j + count)) * step;
    if (!OnGridPoint(byte_image::GetF64(record), t, step)) break;
  }
  return count;
}

int32_t TConversionToPCM_Thread::WriteGridPoints(Channel& c, uint64_t j0, uint64_t j1) {
  int32_t rc = kRetDone;
  for (uint64_t j = j0; j < j1 && rc == kRetDone; ++j) {
    if (c.ended) break;  // the channel's files end with its last record
    const double t = start_ + static_cast<double>(j) * step_;
    if (c.InGap(t, step_)) {
      WriteSamples(c, nullptr);  // inside a gap the channel has nothing to give
      continue;
    }
    if (OnGridPoint(c.current.Time, t, step_)) {
      if (c.breakInfo.BreakKind != 1) {
        // The records that follow on the next grid points, straight from the reader's block: the
        // same samples as one by one (each record on its grid point is written, held, and the
        // reader moves on), without copying each record.
        const LevelRecordRun run = c.reader->CurrentRun(0);
        const uint32_t count = RunOnGrid(run, j, j1);
        if (count > 1) {
          WriteRun(c, run, count);
          c.hasHeld = true;
          Copy(run[count - 1], c.held);
          rc = c.Moved(c.reader->Forward(0, count, &c.breakInfo), kPcmTag);
          j += count - 1;
          continue;
        }
      }
      WriteSamples(c, &c.current);
      c.hasHeld = true;
      c.held = c.current;
      rc = c.Advance(kPcmTag);
    } else if (c.current.Time > t) {
      WriteSamples(c, c.hasHeld ? &c.held : nullptr);
    } else {
      WriteSamples(c, &c.current);
      c.hasHeld = true;
      // Catch up until the channel is no longer behind the grid (a record beyond a gap may
      // lie more than one step ahead).
      do {
        c.held = c.current;
        rc = c.Advance(kPcmTag);
      } while (rc == kRetDone && !c.ended && c.current.Time < t - step_ * (1.0 - kGridTolerance));
    }
  }
  return rc;
}

int32_t TConversionToPCM_Thread::Finish(int32_t code) {
  // Every file announces the samples it holds: a channel's files end with its last record, and a
  // file left unfinished ends where the export stopped.
  for (Channel& c : channels_)
    for (auto& f : c.files) {
      if (!f) continue;
      if (f->Flush() != 0 && code == kRetDone) code = kRetFailed;
      const uint64_t bytes = f->Size() > 44 ? f->Size() - 44 : 0;
      // The header written first announced every grid point; it stands when the file holds them.
      if (bytes / 4 == n_ && !f->Failed()) continue;
      if (WriteWaveHeader(*f, 0, bytes / 4) != 0 && code == kRetDone) code = kRetFailed;
    }
  if (code == kRetDone) {
    if (info_.Commit() != 0) code = kRetFailed;
    for (Channel& c : channels_)
      for (auto& f : c.files)
        if (f && f->Commit() != 0) code = kRetFailed;
  }
  if (code != kRetDone) {
    info_.Abandon();
    for (Channel& c : channels_)
      for (auto& f : c.files)
        if (f) f->Abandon();
  }
  return code;
}

int32_t TConversionToPCM_Thread::Execute() {
  int32_t rc = WriteInfoFile();
  for (Channel& c : channels_) {
    if (rc != kRetDone) break;
    rc = c.Start(kPcmTag);
  }
  // Each channel writes a block of grid points at a time: every file is one channel's, so the
  // order in which the channels take their turns does not show in the files. The blocks go on
  // until every channel has given its last record (each channel's files end there), at most one
  // grid point past the span: a record that had to wait for its point behind an earlier one (times
  // a little closer than the step) is written one point late.
  auto allEnded = [this] {
    return std::all_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.ended; });
  };
  const uint64_t limit = n_ + 1;
  for (uint64_t j0 = 0; j0 < limit && rc == kRetDone && !allEnded(); j0 += kFailureCheckStep) {
    if (StopRequested()) {
      rc = kRetInterrupted;
      break;
    }
    const uint64_t j1 = std::min(limit, j0 + kFailureCheckStep);
    for (uint64_t j = (j0 + kProgressStep - 1) / kProgressStep * kProgressStep; j < j1; j += kProgressStep)
      Progress(j);
    for (Channel& c : channels_) {
      rc = WriteGridPoints(c, j0, j1);
      if (rc != kRetDone) break;
    }
    // A failed write is seen once per block of grid points; the samples after it are not
    // written meanwhile.
    if (rc == kRetDone) {
      for (const Channel& c : channels_)
        for (const auto& f : c.files)
          if (f && f->Failed()) rc = kRetFailed;
    }
  }
  return Finish(rc);
}

}  // namespace exporting
