/*
 * Keeps a parsed copy of one archive root's catalog index and turns dates and numbers into the
 * folder names that double as the index's section names. The read methods go through Refresh,
 * which compares a stamp of the file with the one kept from the last load and parses again when
 * they differ. The changing methods hand a callback to Update, which holds the lock file while it
 * reloads, changes and replaces the index. Both paths share iniFile_, resolvedIndex_ and the stamp
 * with its validity flag, so code that alters the copy in memory must also settle whether that
 * stamp still counts.
 */
#include "archive/archive_contents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>

#include "archive/date_time.h"
#include "foundation/numbers.h"
#include "foundation/timeouts.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/sync.h"

namespace {

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign and nothing else.
std::optional<int> ParseInt(std::string_view s) {
  s = Trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end pointer must reach the end of the text, so "12a" is refused and not read as 12; a
  // number too large for int is refused through res.ec.
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lx = static_cast<unsigned char>(x >= 'a' && x <= 'z' ? x - 32 : x);
    const auto ly = static_cast<unsigned char>(y >= 'a' && y <= 'z' ? y - 32 : y);
    return lx < ly;
  });
}

// The index lock: an exclusive flock on the lock file, tried until the configured time runs out.
class IndexLock {
 public:
  explicit IndexLock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const Timeouts& timeouts = CurrentTimeouts();
    const int64_t deadline = platform::MonotonicMs() + timeouts.archiveIndexLockMs;
    // Tried without blocking because a blocking flock has no time limit. The deadline is looked at
    // after a failed try, so there is at least one attempt even with a timeout of 0.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        return;
      }
      if (platform::MonotonicMs() >= deadline) {
        error_ = ETIMEDOUT;
        return;
      }
      // At least 1 ms, so that a configured pause of 0 does not turn the wait into a busy loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, timeouts.archiveIndexLockRetryMs)));
    }
  }
  // The lock file itself stays on disk: were it deleted, a waiting program could lock the removed
  // file while another locks a newly made one.
  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  int32_t error() const { return error_; }

 private:
  int fd_ = -1;
  int32_t error_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dates

std::string DateTimeToDateWithDots(double dateTime) {
  archive::DateParts d;
  archive::DecodeDate(dateTime, d);
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u", static_cast<unsigned>(d.day),
                static_cast<unsigned>(d.month), static_cast<unsigned>(d.year));
  return text;
}

std::optional<double> DateWithDotsToDateTime(std::string_view text) {
  int parts[3] = {0, 0, 0};  // year, month, day; a part not found stays 0
  std::string_view rest = text;
  // Taken apart from the right, so the year comes first: "05.01.2026" gives 2026, then 1, and
  // leaves "05" for the day below.
  for (int i = 0; i < 2; ++i) {
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = ParseInt(rest.substr(dot + 1));
    if (!value) return std::nullopt;
    parts[i] = *value;
    rest = rest.substr(0, dot);
  }
  // An empty day stays 0, which TryEncodeDate refuses.
  if (!rest.empty()) {
    const auto value = ParseInt(rest);
    if (!value) return std::nullopt;
    parts[2] = *value;
  }
  double out = 0;
  if (!archive::TryEncodeDate(parts[0], parts[1], parts[2], out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Folder names

namespace archive {

std::string MonthFolderName(double date) {
  DateParts d;
  DecodeDate(date, d);
  const std::string year = std::to_string(d.year);
  const std::string yy = year.size() > 2 ? year.substr(2, 2) : std::string();
  return std::string(d.month >= 1 && d.month <= 12 ? kMonths[d.month - 1] : "???") + "-" + yy;
}

std::string DayFolderName(double date) {
  DateParts d;
  DecodeDate(date, d);
  // Adding 100 keeps the leading zero: day 5 becomes "105", whose last two characters are "05".
  const std::string text = std::to_string(d.day + 100);
  // Appended rather than added up: GCC 12 at -O3 takes "D" + std::string for overlapping copies
  // (-Wrestrict).
  std::string name("D");
  name.append(text, text.size() - 2, 2);
  return name;
}

std::string ExperimentFolderName(int32_t number) {
  char text[32];
  // The precision sets a minimum of three digits: 7 gives "007", while 1234 keeps all four.
  std::snprintf(text, sizeof text, "Experiment.%.03d", number);
  return text;
}

std::string AdapterFolderName(int32_t channel) {
  return "Adapter" + std::to_string(channel);
}

std::string DatePrefix(double date) {
  return MonthFolderName(date) + "\\" + DayFolderName(date);
}

std::string ExperimentRelativePath(double date, int32_t number) {
  return DatePrefix(date) + "\\" + ExperimentFolderName(number);
}

std::filesystem::path ResolveArchivePath(const std::filesystem::path& root, std::string_view relativePath) {
  std::filesystem::path path = root;
  size_t pos = 0;
  // Each name is looked up in the folder found by the round before. The last round sets pos to one
  // past the size, which ends the loop.
  while (pos <= relativePath.size()) {
    size_t end = relativePath.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = relativePath.size();
    const std::string name(relativePath.substr(pos, end - pos));
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    path = platform::FindCaseInsensitive(path, name);
  }
  return path;
}

std::string CleanExperimentName(std::string_view utf8) {
  std::string out(utf8);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

void SetExperimentName(ExperimentInfo& info, std::string_view utf8) {
  platform::PutCp1251Field(CleanExperimentName(utf8), info.ExperimentName, sizeof info.ExperimentName);
}

std::string GetExperimentName(const ExperimentInfo& info) {
  // A field filled without its terminator still gives at most 99 bytes.
  return platform::GetCp1251Field(info.ExperimentName, sizeof info.ExperimentName - 1);
}

void SetRelativePath(ExperimentInfo& info, std::string_view path) {
  // A path with a four-digit number, such as "JAN-26\D05\Experiment.1234", takes 26 bytes and fits
  // with its terminator. Line breaks are replaced because the path becomes a section name.
  platform::PutCp1251Field(CleanExperimentName(path), info.RelativePath, sizeof info.RelativePath);
}

std::string GetRelativePath(const ExperimentInfo& info) {
  return platform::GetCp1251Field(info.RelativePath, sizeof info.RelativePath - 1);
}

}  // namespace archive

// ---------------------------------------------------------------------------------------------
// TArchiveContents

bool TArchiveContents::FileStamp::operator==(const FileStamp& other) const {
  // Device and inode take part because a replacement by rename brings in another file, which could
  // have the same size and time as the earlier one.
  return present == other.present && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// Each initializer uses members declared before it, so the order of the fields in the class
// matters.
TArchiveContents::TArchiveContents(std::string rootPath)
    : rootPath_(std::move(rootPath)),
      indexFileName_((std::filesystem::path(rootPath_) / archive::kIndexFileName).string()),
      iniFile_(std::make_unique<TIniFile>(indexFileName_)),
      resolvedIndex_(indexFileName_) {}

TArchiveContents::~TArchiveContents() = default;

TArchiveContents::FileStamp TArchiveContents::StampOf(const std::filesystem::path& path) const {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.present = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

void TArchiveContents::Refresh() {
  // The stamp is taken before the file is read. If the index is replaced between the two, new
  // content is kept with an old stamp and the next call simply loads again; the other order could
  // pair old content with a new stamp and hide the change.
  FileStamp now = StampOf(resolvedIndex_);
  if (!now.present) {
    // Perhaps written elsewhere under another case ("CONTENTS.INI").
    resolvedIndex_ = platform::FindCaseInsensitive(rootPath_, archive::kIndexFileName);
    now = StampOf(resolvedIndex_);
  }
  if (loadedValid_ && now == loaded_) return;
  iniFile_->SetFileName(resolvedIndex_);
  if (LoadIndex() == 0) {
    loaded_ = now;
    loadedValid_ = true;
  } else {
    loadedValid_ = false;  // an unreadable index reads as empty and is tried again next time
  }
}

int32_t TArchiveContents::LoadIndex() {
  if (io_ == nullptr) return iniFile_->Load();
  // Through the file operations given: the recorder's reads of the index wait for its disk as
  // its writes do.
  std::string bytes;
  const int fd = io_->Open(resolvedIndex_.string(), false);
  // A missing index counts as an empty one, so that the first entry of a new archive can be
  // written; other failures become positive error codes.
  int32_t rc = fd == -ENOENT ? 0 : fd < 0 ? -fd : 0;
  if (fd >= 0) {
    const int64_t size = io_->Size(fd);
    if (size < 0) {
      rc = static_cast<int32_t>(-size);
    } else {
      bytes.resize(static_cast<size_t>(size));
      const int64_t got = io_->ReadAt(fd, bytes.data(), bytes.size(), 0);
      if (got < 0) rc = static_cast<int32_t>(-got);
      bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    io_->Close(fd);
  }
  // Cleared on failure too, so entries of an earlier load do not outlive an index that could not
  // be read.
  iniFile_->Clear();
  if (rc == 0) iniFile_->Parse(bytes);
  return rc;
}

int32_t TArchiveContents::Update(const std::function<int32_t(TIniFile&)>& change) {
  IndexLock lock(std::filesystem::path(rootPath_) / archive::kIndexLockFileName);
  if (lock.error() != 0) return lock.error();
  // Looked up again under the lock, since another program may have created the index under a
  // differently cased name.
  resolvedIndex_ = platform::FindCaseInsensitive(rootPath_, archive::kIndexFileName);
  iniFile_->SetFileName(resolvedIndex_);
  // Dropped before anything is changed: if the callback or the write fails, the copy in memory may
  // differ from the file, and the next Refresh must load it again.
  loadedValid_ = false;
  int32_t rc = LoadIndex();
  // Stopping here keeps the result of a failed read from being written over a full index.
  if (rc != 0) return rc;
  rc = change(*iniFile_);
  if (rc != 0) return rc;
  rc = io_ != nullptr
           ? archive::ReplaceFileThrough(*io_, resolvedIndex_.string(), iniFile_->Serialize(), true)
           : iniFile_->Save();
  if (rc != 0) return rc;
  // Stamped while the lock is still held, so the stamp belongs to the content just written and the
  // next read needs no new parse.
  loaded_ = StampOf(resolvedIndex_);
  loadedValid_ = loaded_.present;
  return 0;
}

void archive::WriteCatalogEntry(TIniFile& ini, const ExperimentInfo& info) {
  const std::string section = archive::GetRelativePath(info);
  ini.WriteString(section, "Date", DateTimeToDateWithDots(info.Date));
  ini.WriteInteger(section, "LocalNumber", info.LocalNumber);
  ini.WriteString(section, "TimeStart", archive::TimeToLongTimeText(info.TimeStart));
  ini.WriteString(section, "TimeStop", archive::TimeToLongTimeText(info.TimeStop));
  ini.WriteString(section, "ExperimentName", archive::CleanExperimentName(archive::GetExperimentName(info)));
  ini.WriteFloat(section, "PreciseTime", info.PreciseTime, UserFormatSettings().decimalSeparator);
}

int32_t TArchiveContents::AddExperiment(const ExperimentInfo& info) {
  const std::string section = archive::GetRelativePath(info);
  if (Trimmed(section).empty()) return EINVAL;
  return Update([&](TIniFile& ini) {
    archive::WriteCatalogEntry(ini, info);
    return 0;
  });
}

int32_t TArchiveContents::WriteExperimentName(const ExperimentInfo& info) {
  const std::string section = archive::GetRelativePath(info);
  return Update([&](TIniFile& ini) {
    // Returning ENOENT ends Update before the write, so a new name does not bring back an entry
    // erased meanwhile.
    if (!ini.SectionExists(section)) return ENOENT;
    ini.WriteString(section, "ExperimentName",
                    archive::CleanExperimentName(archive::GetExperimentName(info)));
    return 0;
  });
}

int32_t TArchiveContents::EraseExperiment(std::string_view section) {
  return Update([&](TIniFile& ini) {
    ini.EraseSection(section);
    return 0;
  });
}

void TArchiveContents::ReadSections(std::vector<std::string>& list) {
  Refresh();
  list = iniFile_->ReadSections();
}

void TArchiveContents::ReadSection(std::string_view section, std::vector<std::string>& list) {
  Refresh();
  list = iniFile_->ReadSection(section);
}

std::string TArchiveContents::ReadString(std::string_view section, std::string_view key,
                                         std::string_view def) {
  Refresh();
  return iniFile_->ReadString(section, key, def);
}

void TArchiveContents::ReadSectionsOfDate(double date, std::vector<std::string>& list) {
  Refresh();
  const std::string prefix = archive::DatePrefix(date);
  for (size_t i = 0; i < iniFile_->SectionCount(); ++i) {
    const std::string& name = iniFile_->SectionName(i);
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size()) list.push_back(name);
  }
}

void TArchiveContents::ReadSectionsOfLastDate(std::vector<std::string>& list) {
  list.clear();
  Refresh();
  const size_t count = iniFile_->SectionCount();
  if (count == 0) return;
  // Ten characters are the length of a date prefix such as "JAN-26\D05"; a shorter name is taken
  // whole.
  const std::string prefix = iniFile_->SectionName(count - 1).substr(0, 10);
  // Walks from the last section towards the first and stops at another date, so an earlier,
  // separate run of the same date is left out.
  for (size_t i = count; i-- > 0;) {
    const std::string& name = iniFile_->SectionName(i);
    if (name.substr(0, 10) != prefix) break;
    list.push_back(name);
  }
  std::stable_sort(list.begin(), list.end(), LessNoCase);
}

int32_t TArchiveContents::GetNextLocalNumber() {
  return GetNextLocalNumber(archive::NowDateTime());
}

int32_t TArchiveContents::GetNextLocalNumber(double today) {
  std::vector<std::string> sections;
  ReadSectionsOfDate(today, sections);
  int32_t highest = 0;
  for (const std::string& name : sections) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    // At most six digits are taken, so the value always fits in 32 bits. For
    // "JAN-26\D05\Experiment.007" the dot is at 21, the digits end at 25 and the value is 7; with
    // no digits from_chars fails and the name is skipped.
    size_t end = dot + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - dot <= 6) ++end;
    int32_t value = 0;
    const auto res = std::from_chars(name.data() + dot + 1, name.data() + end, value);
    if (res.ec == std::errc() && value > highest) highest = value;
  }
  int32_t next = highest + 1;
  // A folder left by a recording that never reached the index is not written over.
  while (next < archive::kLastLocalNumber) {
    std::error_code ec;
    const auto folder = archive::ResolveArchivePath(rootPath_, archive::ExperimentRelativePath(today, next));
    // With the error code overload a folder that cannot be examined counts as free and nothing is
    // thrown. With entries up to 3 and a stray Experiment.004 on disk, the result is 5.
    if (!std::filesystem::exists(folder, ec)) break;
    ++next;
  }
  return next;
}
