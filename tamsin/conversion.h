// One conversion of Tamsin: what the converter window reads from the experiment (GlobalParametrs,
// the channel records and a reader per recorded channel) and hands to the export threads. It
// lives for one conversion only; its readers are closed when it goes, whatever the outcome, so
// the experiment converts again in the same run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/experiment_files.h"
#include "export/export_readers.h"

namespace tamsin {

inline constexpr char kReadFileError[] =
    "Ошибка завершения операции ReadFile в файле %s. KodOsh=%.08x\r\nТекст=%s";
inline constexpr char kErrorOpeningExperimentDataFile[] =
    "Ошибка при открытии файлов эксперимента\r\nКаталог: %s";
inline constexpr char kNotExistCatalog[] = "Не удалось найти указанный каталог архива";

struct ConversionContext {
  ExperimentInfo Experiment;
  std::filesystem::path ExperimentFolder;
  GlobalParametrs Global;
  int SlotCount = 0;  // KolKan, bounded to 1..8
  int32_t LargestRecordCount = 0;
  int ChannelsTakingPart = 0;
  exporting::ExportReaders Readers;
  // The recorded channels whose level 0 holds no record, as the texts name them: their readers
  // are closed, they take no part (ChannelsTakingPart does not count them).
  std::vector<std::string> WithoutSamples;
  // The file operations the experiment is read through (null: the real files; not owned).
  archive::ArchiveFileIo* Io = nullptr;

  ~ConversionContext() { Readers.CloseAll(); }
};

// The channel record of a slot from its "AdapterParametrs" (kMissing: the channel was not
// recorded).
experiment_files::ReadResult ReadChannelRecord(const ConversionContext& ctx, int slot, ChannelConfig& out);

// Reads GlobalParametrs (ReadArchiveFile) and opens a reader for every channel slot with an
// "AdapterParametrs"; a channel without samples is set aside (WithoutSamples). 0, or non-zero with the text
// of the box in message (the readers opened so far are closed).
int32_t OpenExperiment(ConversionContext& ctx, std::string& message);
// GlobalParametrs of the experiment; 0, or non-zero with the box text in message.
int32_t ReadArchiveFile(ConversionContext& ctx, std::string& message);

// The channel folder of a slot: "Adapter<slot + 1>".
std::filesystem::path ChannelFolder(const std::filesystem::path& experimentFolder, int slot);

}  // namespace tamsin
