// The archive folder tree and its catalog index "Contents.ini".
//
// Below the archive root every experiment has the folder MMM-yy/Ddd/Experiment.nnn and one
// folder AdapterK per recorded channel. Inside the index and everywhere else in the programs an
// experiment is named by its relative path with backslashes, "JAN-26\D05\Experiment.007"; on
// disk the path is resolved component by component without regard to case, so an archive copied
// from a Windows machine is found as it stands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file_io.h"
#include "archive/ini_file.h"

// One catalog entry in memory.
struct ExperimentInfo {
  double Date = 0;       // its date part is the experiment's date
  double TimeStart = 0;  // its time part is the start time
  double TimeStop = 0;   // its time part is the stop time
  int32_t LocalNumber = 0;
  char RelativePath[30] = {};     // zero-terminated
  char ExperimentName[100] = {};  // zero-terminated Windows-1251, at most 99 bytes
  double PreciseTime = 0;         // the start as a date-time, 0 when the entry has none
};

// "%02u.%02u.%04u" of day, month and year.
std::string DateTimeToDateWithDots(double dateTime);
// The date of "dd.mm.yyyy" (time of day zero); no value for a text that is not three numbers
// separated by dots or that names an impossible date.
std::optional<double> DateWithDotsToDateTime(std::string_view text);

namespace archive {

constexpr char kIndexFileName[] = "Contents.ini";
constexpr char kIndexLockFileName[] = "Contents.ini.lock";
// In an experiment folder while it is recorded: the catalog entry to be, locked by the recording
// (channels/recording/interrupted_recording.h).
constexpr char kRecordingMarkFileName[] = "Recording.ini";
// The mark renamed when the recording is given up (a fragment save that failed): nothing of it is
// to stay, and whoever finds it so removes the experiment's files.
constexpr char kDiscardedMarkFileName[] = "Recording.discarded";
constexpr int32_t kLastLocalNumber = 9999;  // numbering of a day stops here

std::string MonthFolderName(double date);          // "JAN-26"
std::string DayFolderName(double date);            // "D05"
std::string ExperimentFolderName(int32_t number);  // "Experiment.007"
std::string AdapterFolderName(int32_t channel);    // "Adapter3"
std::string DatePrefix(double date);               // "JAN-26\D05": the first ten characters of a path
std::string ExperimentRelativePath(double date, int32_t number);  // "JAN-26\D05\Experiment.007"

// The folder of a path relative to the root ("\" or "/" between the names), each name found
// without regard to case; names not found are taken as written.
std::filesystem::path ResolveArchivePath(const std::filesystem::path& root, std::string_view relativePath);

// A name as it may enter the catalog: line breaks become blanks.
std::string CleanExperimentName(std::string_view utf8);
// Stores a UTF-8 name in the entry: cleaned, converted, cut to 99 bytes.
void SetExperimentName(ExperimentInfo& info, std::string_view utf8);
std::string GetExperimentName(const ExperimentInfo& info);  // UTF-8
void SetRelativePath(ExperimentInfo& info, std::string_view path);
std::string GetRelativePath(const ExperimentInfo& info);

// The entry's six keys, in their order, into the section of its relative path (as the catalog
// has them: times as long time text, PreciseTime with the user's decimal separator).
void WriteCatalogEntry(TIniFile& ini, const ExperimentInfo& info);

}  // namespace archive

// The catalog index of one archive root. Reads work on a copy of the index that is parsed once
// and parsed again only when the file has changed on disk; every change is one transaction under
// the lock file "Contents.ini.lock" beside the index (read afresh, change, write a temporary
// file, rename it over the index), so the measuring program and the viewer can change the index
// at the same time without losing each other's entries. One object serves one thread.
class TArchiveContents {
 public:
  explicit TArchiveContents(std::string rootPath);
  ~TArchiveContents();
  TArchiveContents(const TArchiveContents&) = delete;
  TArchiveContents& operator=(const TArchiveContents&) = delete;

  const std::string& RootPath() const { return rootPath_; }
  const std::string& IndexFileName() const { return indexFileName_; }
  TIniFile& IniFile() { return *iniFile_; }
  // The file operations the index is read and written with (null: the real files), not owned.
  void SetFileIo(archive::ArchiveFileIo* io) { io_ = io; }

  // Writes Date, LocalNumber, TimeStart, TimeStop, ExperimentName and PreciseTime into the
  // section of the entry's relative path. 0 or the system error code.
  int32_t AddExperiment(const ExperimentInfo& info);
  // The number of the next experiment of today: one above the highest number of today's
  // entries, skipping numbers whose folder already exists.
  int32_t GetNextLocalNumber();
  int32_t GetNextLocalNumber(double today);
  // Removes the section. 0 or the system error code.
  int32_t EraseExperiment(std::string_view section);
  void ReadSections(std::vector<std::string>& list);
  void ReadSection(std::string_view section, std::vector<std::string>& list);
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def);
  // Appends the sections of the date, in file order.
  void ReadSectionsOfDate(double date, std::vector<std::string>& list);
  // Fills the list, sorted without regard to case, with the run of sections at the end of the
  // file that share the last section's date.
  void ReadSectionsOfLastDate(std::vector<std::string>& list);
  // Writes the entry's name into its section. 0, ENOENT when the section no longer exists
  // (another program erased it), or the system error code.
  int32_t WriteExperimentName(const ExperimentInfo& info);

 private:
  void Refresh();
  int32_t LoadIndex();  // the index into iniFile_, through io_ when set
  int32_t Update(const std::function<int32_t(TIniFile&)>& change);

  struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& other) const;
  };
  FileStamp StampOf(const std::filesystem::path& path) const;

  std::string rootPath_;
  std::string indexFileName_;
  std::unique_ptr<TIniFile> iniFile_;
  std::filesystem::path resolvedIndex_;  // the index as found on disk
  FileStamp loaded_;                     // the file the copy in memory was read from
  bool loadedValid_ = false;
  archive::ArchiveFileIo* io_ = nullptr;
};
