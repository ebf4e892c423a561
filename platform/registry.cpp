/*
 * Keeps a tree of registry keys and typed values in a text file in .reg format, shared by threads
 * and programs. Reads use a cached snapshot, refreshed when the file may have changed, with the
 * queued changes applied on top. A write takes writeMu and then the lock file, reads the file
 * afresh, applies its change and renames a complete new file into place. Deferred changes wait in
 * a queue for one writer thread that runs the same transaction. A cursor over one open key, a
 * batch of writes and the lookup of serial port devices build on this.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/thread_name.h"
#include "platform/utf8.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Print writes this line first, and Parse compares the first line that is neither blank nor a
// comment with it exactly, case included.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr size_t kHexColumns = 80;                // hex lines end before this column, "\" included
constexpr size_t kMaxHiveBytes = 64u << 20;       // larger files are not a registry of ours
constexpr int64_t kLockWaitMs = 10'000;           // wait for another program's transaction
constexpr int kLockRecheckMs = 50;                // re-try the lock at least this often
constexpr int64_t kRacyMarginNs = 3'000'000'000;  // coarsest file-time step we allow for (FAT: 2 s)

// ---- Text helpers --------------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The fold is done by hand on ASCII letters, so the result does not depend on the locale; other
// bytes must match exactly.
bool AsciiStartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

// Gives -1 for anything but a hex digit, which the callers here take as malformed data.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are not part of a well-formed UTF-8 sequence come back above the code space, so
// they only ever match themselves.
constexpr uint32_t kRawByte = 0x110000;

// The code point of the UTF-8 sequence at s[i], advancing i; a byte that begins no well-formed
// sequence comes back as kRawByte + byte.
uint32_t NextNameCodePoint(std::string_view s, size_t& i) {
  // The byte is read first because DecodeUtf8 gets i by reference, and s[i] may be another byte
  // afterwards.
  const auto c = static_cast<unsigned char>(s[i]);
  char32_t cp = 0;
  return DecodeUtf8(s, i, cp) ? static_cast<uint32_t>(cp) : kRawByte + c;
}

// Case fold of ASCII and Cyrillic (А..Я, Ѐ..Џ with Ё); an upper and a lower letter take the same
// number of UTF-8 bytes, so folded-equal texts have equal lengths.
uint32_t Fold(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // These letters lie 0x20 below their lower-case forms, so U+0410 becomes U+0430; the next range
  // lies 0x50 below, so U+0401 becomes U+0451.
  if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;
  if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;
  return cp;
}

// Compares key and value names without regard to the case of the letters Fold knows. Names of
// different byte length cannot be equal, as folding keeps the length; DeleteKey relies on this
// when it cuts a path to the length of another before comparing.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = a[i], cb = b[j];
    if (ca < 0x80 && cb < 0x80) {  // the common case: plain ASCII
      if (ca != cb && Fold(ca) != Fold(cb)) return false;
      ++i, ++j;
      continue;
    }
    if (Fold(NextNameCodePoint(a, i)) != Fold(NextNameCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

// UTF-16LE registry string data up to its first zero unit; a trailing odd byte is ignored and
// unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
    if (u == 0) break;
    // A high surrogate in the last unit has no partner to look at; the bound sends it on to the
    // replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint32_t low = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low surrogate just used; the loop's own step passes the high one.
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

// Registry string data in UTF-16LE with its terminating zero; malformed UTF-8 becomes U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
  std::vector<uint8_t> out;
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    char32_t cp = NextCodePoint(s, i);
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16LeToUtf8: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and whose low ten bits give DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  // An empty text still gives these two zero bytes, and Utf16LeToUtf8 stops at them when the value
  // is read back.
  unit(0);
  return out;
}

// A line break in a name would split it over two lines of the file, which Parse reads line by
// line. The explicit length 3 keeps the zero byte in the set; a view made from the bare literal
// would end before it.
bool ValidName(std::string_view name) {
  return name.find_first_of(std::string_view("\r\n\0", 3)) == name.npos;
}

// "a\\\\b\\" -> "a\\b": separators trimmed and doubled ones collapsed.
std::string NormalizePath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // find gives npos after the last separator; min turns that into the end of the text, and i =
    // end + 1 then ends the loop.
    const size_t end = std::min(path.find('\\', i), path.size());
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

// A path without a separator has the empty path, the root, as its parent; this is how SubKeyNames
// finds the top level.
std::string_view ParentOf(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == path.npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LeafOf(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == path.npos ? path : path.substr(slash + 1);
}

// Escapes just the two characters that ParseQuoted unescapes. Line breaks pass through unchanged,
// so Print must send strings that hold one through hex instead.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Reads a quoted text at s[pos] (which is '"'); pos ends after the closing quote. Only \\ and \"
// are escapes; any other backslash stands for itself.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    // Steps over the backslash so that the character after it is taken as text; an escaped quote
    // therefore does not end the value.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    out += s[i];
  }
  // There was no closing quote: pos keeps its old value, while out holds what was read so far.
  return false;
}

// Comma-separated bytes of hex data; a trailing comma is allowed.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  text = Trim(text);
  // No bytes at all is a valid empty binary value, which Print writes as hex: with nothing after
  // it.
  if (text.empty()) return true;
  size_t i = 0;
  while (true) {
    const size_t end = std::min(text.find(',', i), text.size());
    const std::string_view item = Trim(text.substr(i, end - i));
    // So 1,2, is accepted, while a lone comma and 1,,2 are refused.
    if (item.empty()) return end == text.size() && !out.empty();  // only after a last comma
    if (item.size() > 2) return false;
    int v = 0;
    for (char c : item) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(v));
    if (end == text.size()) return true;
    i = end + 1;
  }
}

// Appends type and bytes to line and moves each full line, ended with a backslash, to out. The
// last part stays in line for the caller to write, so out must already hold all that comes before
// this value.
void AppendHex(std::string& line, std::string& out, std::string_view type,
               const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line += type;
  for (size_t k = 0; k < bytes.size(); ++k) {
    const bool last = k + 1 == bytes.size();
    // Room for the two digits, the comma and the continuation mark.
    if (line.size() + 4 > kHexColumns) {
      // A continued line starts with 2 columns and takes 3 for a byte and its comma, so it breaks
      // after 25 bytes at column 77, or 78 with the backslash.
      out += line;
      out += "\\\n";
      line = "  ";
    }
    line += kDigits[bytes[k] >> 4];
    line += kDigits[bytes[k] & 15];
    if (!last) line += ',';
  }
}

// Splits text into lines (LF or CRLF).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    // The test is > and not >=, so text that ends in a newline gives one more, empty line, and so
    // does an empty text. Parse skips such lines.
    if (pos_ > text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == text_.npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Reads what follows the equals sign. It takes the line reader too, because hex data may go on
// over further lines; those are consumed here, and the caller's loop resumes after them. value is
// set only on success.
bool ParseData(std::string_view data, LineReader& lines, RegValue& value) {
  if (!data.empty() && data.front() == '"') {
    size_t pos = 0;
    std::string s;
    if (!ParseQuoted(data, pos, s) || !Trim(data.substr(pos)).empty()) return false;
    value = std::move(s);
    return true;
  }
  if (AsciiStartsWithNoCase(data, "dword:")) {
    const std::string_view digits = Trim(data.substr(6));
    // Up to eight digits fit 32 bits without overflow; fewer are fine, so dword:1f is 31.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    value = v;
    return true;
  }
  if (!AsciiStartsWithNoCase(data, "hex")) return false;
  data.remove_prefix(3);
  unsigned type = 3;  // binary
  if (!data.empty() && data.front() == '(') {
    const size_t close = data.find(')');
    // A close at 1 means empty brackets, and a close at 9 means eight digits, the most that type
    // can hold.
    if (close == data.npos || close == 1 || close > 9) return false;
    type = 0;
    for (char c : data.substr(1, close - 1)) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      type = type * 16 + static_cast<unsigned>(d);
    }
    data.remove_prefix(close + 1);
  }
  if (data.empty() || data.front() != ':') return false;
  data.remove_prefix(1);
  std::string joined;
  std::string_view piece = Trim(data);
  // A trailing backslash promises another line, and a text that ends there is malformed. The
  // commas stay in the pieces, so 01, and a continued 02 join to 01,02.
  while (!piece.empty() && piece.back() == '\\') {
    piece.remove_suffix(1);
    joined.append(piece);
    std::string_view next;
    if (!lines.Next(next)) return false;
    piece = Trim(next);
  }
  joined.append(piece);
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(joined, bytes)) return false;
  switch (type) {
    case 1:  // REG_SZ
    case 2:  // REG_EXPAND_SZ
      // Both string types become the same std::string, so Print writes either as quoted text, or
      // as hex(1) when it holds a line break.
      value = Utf16LeToUtf8(bytes);
      return true;
    case 4:  // REG_DWORD
      // The low byte comes first: 01,02,00,00 is 0x201, or 513.
      if (bytes.size() != 4) return false;
      value = static_cast<uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                    (static_cast<uint32_t>(bytes[3]) << 24));
      return true;
    default:  // binary, and the types this registry does not model, kept as their bytes
      value = std::move(bytes);
      return true;
  }
}

// Checks the whole tree after a change, since a change works on the RegistryData directly and may
// have brought in names that no other check has seen. A line break in a name would give a file
// that no longer parses to the same tree.
bool Writable(const RegistryData& data) {
  for (const RegistryData::Key& key : data.keys()) {
    if (!ValidName(key.path)) return false;
    for (const RegistryData::Value& v : key.values) {
      if (!ValidName(v.name)) return false;
    }
  }
  return true;
}

// ---- Files ---------------------------------------------------------------------------------

int64_t RealtimeNs() {
  // The real-time clock is used, not a steady one, because the result is compared with time stamps
  // of files.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Owns one file descriptor, with -1 for none, and closes it on Reset and destruction. It cannot be
// copied: two owners would close the same number twice, and the second close could hit a file
// opened since.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it, so that ReplaceFile can call close itself and look
  // at the result.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Missing and Unreadable are kept apart because a missing hive counts as an empty registry and may
// be created, while an unreadable one fails reads and is never replaced.
enum class FileState { Missing, Unreadable, Present };

// Tells whether the hive may have changed without reading it: a file renamed over it normally
// brings another inode, and a write in place another size or time stamp.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

FileState StatHive(const fs::path& file, FileId& id) {
  struct stat st;
  // Only ENOENT means there is no file. Any other error, such as a denied permission, must not
  // pass for an empty registry.
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  if (!S_ISREG(st.st_mode)) return FileState::Unreadable;
  id = IdOf(st);
  return FileState::Present;
}

// The result of one reading. id and mode are filled in only at its successful end, and text may
// hold a part of the file after a failure, so look at state first.
struct FileContents {
  FileState state = FileState::Missing;
  FileId id;
  mode_t mode = 0;
  std::string text;
};

// Reads the whole hive. Only regular files are read (a FIFO or a device in its place would
// block or never end), and never more than kMaxHiveBytes.
FileContents ReadHiveFile(const fs::path& file) {
  FileContents r;
  // O_NONBLOCK keeps the open itself from waiting for a writer when a FIFO stands there; the file
  // type is checked afterwards on the open descriptor, so it is that of the file really read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    r.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    return r;
  }
  // From here an early return reports Unreadable; the state becomes Present only once the end of
  // the file has been reached.
  r.state = FileState::Unreadable;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxHiveBytes) {
    return r;
  }
  r.text.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  while (true) {
    // The size from fstat is a first guess. A full buffer grows by up to 4096 bytes so that a read
    // of 0 can confirm the end, even if the file has grown meanwhile; a buffer full at
    // kMaxHiveBytes counts as unreadable.
    if (have == r.text.size()) {
      if (r.text.size() >= kMaxHiveBytes) return r;
      r.text.resize(std::min(kMaxHiveBytes, r.text.size() + 4096));
    }
    const ssize_t n = ::read(fd.get(), r.text.data() + have, r.text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return r;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  r.text.resize(have);
  r.state = FileState::Present;
  // This is the fstat made before the reading, so a change made during it shows as a difference
  // later instead of being taken for part of this text.
  r.id = IdOf(st);
  r.mode = st.st_mode & 07777;
  return r;
}

// write may take only a part of the data, so the loop goes on with the rest, and it starts again
// when a signal interrupts it.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes text into a temporary file beside the hive, flushes it to the disk and renames it over
// the hive, so that readers see either the old or the new file, never a part of one.
bool ReplaceFile(const fs::path& file, std::string_view text, mode_t mode, FileId& id) {
  // The temporary file must lie in the hive's own directory, because rename cannot move a file
  // across file systems.
  std::string temp = file.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  // mkostemp gives the file mode 0600, which stays for a new hive (mode 0); otherwise the old
  // hive's permission bits are copied. The fsync must precede the rename, or a crash could leave
  // the hive's name on data that never reached the disk. The fstat comes after the writing, so it
  // has the final size and time stamp.
  bool ok = WriteAll(fd.get(), text) && (mode == 0 || ::fchmod(fd.get(), mode) == 0) &&
            ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0;
  // close stands before ok so that it runs after a failure too; an error it reports counts as a
  // failed write.
  ok = ::close(fd.Release()) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  id = IdOf(st);
  return true;
}

// The cross-process write lock: flock() on "<hive>.lock", held while the file descriptor is
// open. A waiter watches the lock file for the holder's close and tries again at once, so that a
// program writing in a loop does not starve another; it gives up after kLockWaitMs.
class HiveLock {
 public:
  // The lock is on a file of its own because ReplaceFile puts a new inode in the hive's place: a
  // lock on the old hive would not exclude a program that opens the new one.
  bool Acquire(const fs::path& lockFile) {
    fd_.Reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd_.get() < 0) return false;
    if (TryLock()) return true;
    // The watch is set up before the loop tries the lock again, so a release between the first try
    // and the watch is not missed. The lock file is opened for writing, which is why its close
    // raises IN_CLOSE_WRITE.
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() >= 0 && ::inotify_add_watch(watch.get(), lockFile.c_str(), IN_CLOSE_WRITE) < 0)
      watch.Reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while (true) {
      if (TryLock()) return true;
      // TryLock leaves errno from flock. EWOULDBLOCK means that someone else holds the lock;
      // waiting would not cure another error.
      if (errno != EWOULDBLOCK) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // With 8000 ms left this waits 50, with 30 left it waits 30, so the lock is tried again even
      // when no close event arrives.
      const int wait = static_cast<int>(std::min<int64_t>(left.count(), kLockRecheckMs));
      if (watch.get() >= 0) {
        pollfd p{watch.get(), POLLIN, 0};
        if (::poll(&p, 1, wait) > 0) {
          char events[4096];
          // The events serve only to wake the waiter. They are read until none is left, or the
          // next poll would return at once; the descriptor is non-blocking, so the last read fails
          // instead of waiting.
          while (::read(watch.get(), events, sizeof events) > 0) {
          }
        }
      } else {
        // Nothing can wake this sleep early, so it is kept to 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 5)));
      }
    }
  }

 private:
  bool TryLock() {
    while (true) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

// ---- RegistryData --------------------------------------------------------------------------

bool RegistryData::Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The text is parsed into a separate tree, so a malformed one leaves this object as it was.
  RegistryData out;
  LineReader lines(text);
  std::string_view raw;
  bool header = false;
  Key* key = nullptr;
  std::string name;
  while (lines.Next(raw)) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      std::string_view path = line.substr(1, line.size() - 2);
      if (!AsciiStartsWithNoCase(path, kRoot)) return false;
      path.remove_prefix(kRoot.size());
      // The root name must end at a separator or at the bracket, so HKEY_CURRENT_USERX is refused.
      if (!path.empty() && path.front() != '\\') return false;
      if (!ValidName(path)) return false;
      // A section that appears twice goes on filling the same key, as CreateKey returns the
      // existing one. This is the one place in the loop that adds keys, and it sets the pointer
      // anew each time.
      key = &out.CreateKey(path);
      continue;
    }
    if (!key) return false;
    // The position after the name: 1 behind @, which stands for the default value with its empty
    // name; for a quoted name ParseQuoted moves it behind the closing quote.
    size_t pos = 1;
    if (line.front() == '@') {
      name.clear();
    } else if (line.front() == '"') {
      pos = 0;
      if (!ParseQuoted(line, pos, name) || !ValidName(name)) return false;
    } else {
      return false;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=') return false;
    RegValue value;
    // The deletion form of .reg files, a minus sign after the equals sign, is not accepted here
    // and fails the whole parse.
    if (!ParseData(Trim(rest.substr(1)), lines, value)) return false;
    SetValue(*key, name, std::move(value));
  }
  // A text with nothing but blank and comment lines gets here without a header and counts as an
  // empty registry.
  keys_ = std::move(out.keys_);
  return true;
}

// Gives one fixed text for a tree, in stored order. Modify compares it with the bytes of the file
// to see whether anything changed, so a new layout here would rewrite a hive even on a change that
// alters nothing. Comment lines of a parsed file are not kept in the tree and vanish with the next
// write.
std::string RegistryData::Print() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kHeader);
  out += "\n\n";
  for (const Key& key : keys_) {
    out += '[';
    out += kRoot;
    if (!key.path.empty()) {
      out += '\\';
      out += key.path;
    }
    out += "]\n";
    for (const Value& v : key.values) {
      std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
      line += '=';
      if (const uint32_t* d = std::get_if<uint32_t>(&v.data)) {
        line += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) line += kDigits[(*d >> shift) & 15];
      } else if (const std::string* s = std::get_if<std::string>(&v.data)) {
        const std::string_view text(s->c_str());  // a registry string ends at its first zero
        // Parse reads by lines, so a string with a line break cannot stand in quotes and goes out
        // as UTF-16 bytes.
        if (text.find_first_of("\r\n") == text.npos) {
          line += Quote(text);
        } else {
          AppendHex(line, out, "hex(1):", Utf8ToUtf16Le(text));
        }
      } else {
        AppendHex(line, out, "hex:", std::get<std::vector<uint8_t>>(v.data));
      }
      out += line;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

RegistryData::Key* RegistryData::FindKey(std::string_view path) {
  // This object is not const, so the const may be cast away from the result, and the search is
  // written just once.
  return const_cast<Key*>(static_cast<const RegistryData*>(this)->FindKey(path));
}

const RegistryData::Key* RegistryData::FindKey(std::string_view path) const {
  const std::string norm = NormalizePath(path);
  for (const Key& key : keys_) {
    if (SameName(key.path, norm)) return &key;
  }
  return nullptr;
}

RegistryData::Key& RegistryData::CreateKey(std::string_view path) {
  const std::string norm = NormalizePath(path);
  // The root has an entry, with an empty path, only after something asked for it here; readers
  // must cope with its absence.
  if (norm.empty()) {
    if (Key* root = FindKey(norm)) return *root;
    keys_.push_back(Key{});
    return keys_.back();
  }
  // Walk down from the top so that a new key takes the spelling of its existing parents.
  std::string current;
  size_t i = 0;
  Key* key = nullptr;
  while (i <= norm.size()) {
    const size_t end = std::min(norm.find('\\', i), norm.size());
    std::string candidate = current.empty() ? std::string() : current + '\\';
    candidate.append(norm, i, end - i);
    key = FindKey(candidate);
    // Each missing level gets an entry of its own, parents first. SubKeyNames depends on this, as
    // it finds children only among stored keys.
    if (!key) {
      keys_.push_back(Key{candidate, {}});
      key = &keys_.back();
    }
    // With Software stored, a call for software\App finds it in the first step, and the new key
    // becomes Software\App.
    current = key->path;
    i = end + 1;
  }
  return *key;
}

bool RegistryData::DeleteKey(std::string_view path) {
  const std::string norm = NormalizePath(path);
  if (norm.empty()) return false;
  const size_t before = keys_.size();
  std::erase_if(keys_, [&norm](const Key& key) {
    if (key.path.size() < norm.size()) return false;
    const std::string_view head = std::string_view(key.path).substr(0, norm.size());
    // The key goes with all that lies under it. The byte after the prefix must be a separator, so
    // deleting a\b takes a\b\c but leaves a\bc.
    return SameName(head, norm) && (key.path.size() == norm.size() || key.path[norm.size()] == '\\');
  });
  return keys_.size() != before;
}

// Gives direct children only, in stored order. An unknown path yields an empty list and no error,
// so RegistryHive looks for the key first.
std::vector<std::string> RegistryData::SubKeyNames(std::string_view path) const {
  const std::string norm = NormalizePath(path);
  std::vector<std::string> names;
  for (const Key& key : keys_) {
    if (key.path.empty()) continue;
    if (SameName(ParentOf(key.path), norm)) names.emplace_back(LeafOf(key.path));
  }
  return names;
}

const RegistryData::Value* RegistryData::FindValue(const Key& key, std::string_view name) {
  for (const Value& v : key.values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

// An existing value keeps its place and the spelling of its name; only the data changes, and its
// type with it.
void RegistryData::SetValue(Key& key, std::string_view name, RegValue data) {
  for (Value& v : key.values) {
    if (SameName(v.name, name)) {
      v.data = std::move(data);
      return;
    }
  }
  key.values.push_back(Value{std::string(name), std::move(data)});
}

bool RegistryData::DeleteValue(Key& key, std::string_view name) {
  return std::erase_if(key.values, [name](const Value& v) { return SameName(v.name, name); }) != 0;
}

// ---- RegistryHive --------------------------------------------------------------------------

struct RegistryHive::Impl {
  explicit Impl(fs::path f) : file(std::move(f)) {}
  // The changes still queued are written first.
  ~Impl() {
    {
      std::lock_guard lock(pendingMu);
      stopWriter = true;
    }
    pendingCv.notify_all();
    // The writer leaves only when its queue is empty, so this can last for several transactions,
    // each of which may wait up to kLockWaitMs for the lock.
    if (writer.joinable()) writer.join();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A change queued for the writer thread.
  struct Pending {
    std::string key;  // coalesce key; empty: never merged
    // Shared, because readers apply the change to their copies while the writer runs it on the
    // file's data. It may therefore be called many times and from several threads at once, and
    // must give the same result each time.
    std::shared_ptr<const std::function<bool(RegistryData&)>> change;
    std::function<void(RegStatus)> done;
  };

  // What a change did: commit it (or leave the file alone), and the result for the caller.
  struct Outcome {
    bool commit;
    RegStatus status;
  };

  const fs::path file;
  std::mutex writeMu;  // one transaction at a time in this process; taken before cacheMu

  std::mutex cacheMu;  // guards the snapshot below
  // While false, the next Refresh must look at the file's content whatever its identity says.
  bool cached = false;
  FileState state = FileState::Missing;
  // True for a missing file as well, so that Read serves it as an empty registry instead of
  // reporting CannotOpen.
  bool parsed = false;  // a present file parsed as a hive
  FileId id;
  int64_t readAtNs = 0;  // when the snapshot's bytes were taken
  // Kept to compare with a later reading, which saves parsing when the bytes are the same.
  std::string text;
  RegistryData data;

  // The writer thread and its queue. The change being written stays at the front of the queue
  // until its transaction is done, so reads see it all along. Lock order: cacheMu before pendingMu;
  // the writer holds neither while it writes.
  mutable std::mutex pendingMu;
  std::condition_variable pendingCv;  // a change was queued, one was written, or the end came
  std::deque<Pending> pending;        // guarded by pendingMu
  bool frontWriting = false;          // the front is being written (guarded by pendingMu)
  bool stopWriter = false;            // guarded by pendingMu
  std::thread writer;                 // started by the first UpdateLater
  // SetReadSeam's seam: a reader calls its own copy, so the seam may change meanwhile.
  std::mutex seamMu;
  std::shared_ptr<const std::function<void(const fs::path&)>> readSeam;  // guarded by seamMu

  // Adds a change to the queue or merges it into a waiting one with the same key. A merged change
  // takes the earlier one's place, so it runs before changes with other keys that were queued in
  // between.
  void Queue(std::string key, std::function<bool(RegistryData&)> change,
             std::function<void(RegStatus)> done) {
    auto shared = std::make_shared<const std::function<bool(RegistryData&)>>(std::move(change));
    {
      std::lock_guard lock(pendingMu);
      // The last one of the same key, unless it is the one being written.
      auto same = pending.end();
      if (!key.empty()) {
        for (auto it = pending.begin(); it != pending.end(); ++it)
          if (it->key == key) same = it;
        // The writer has already taken the function of the entry it is writing; a change merged
        // into that entry would be lost when it is popped.
        if (same == pending.begin() && frontWriting) same = pending.end();
      }
      if (same != pending.end()) {
        // One transaction of both, in order; each one's done hears its result.
        same->change = std::make_shared<const std::function<bool(RegistryData&)>>(
            [first = same->change, second = std::move(shared)](RegistryData& d) {
              // Each is called in a statement of its own, since a || of the two calls would skip
              // the second when the first returns true.
              const bool a = (*first)(d);
              const bool b = (*second)(d);
              return a || b;
            });
        if (done) {
          same->done = [first = std::move(same->done), second = std::move(done)](RegStatus st) {
            if (first) first(st);
            second(st);
          };
        }
      } else {
        pending.push_back({std::move(key), std::move(shared), std::move(done)});
      }
      // Started under the lock, so two callers cannot both start a writer.
      if (!writer.joinable()) writer = std::thread([this] { WriteQueued(); });
    }
    pendingCv.notify_all();
  }

  void WriteQueued() {
    SetCurrentThreadName("registry-write");
    std::unique_lock lock(pendingMu);
    for (;;) {
      // A stop request alone does not end the thread: the loop goes on until nothing is pending.
      pendingCv.wait(lock, [this] { return stopWriter || !pending.empty(); });
      if (pending.empty()) return;  // the end, with nothing left to write
      frontWriting = true;
      const std::shared_ptr<const std::function<bool(RegistryData&)>> change = pending.front().change;
      // done may be moved out because Queue leaves the front entry alone once frontWriting is set;
      // the change is only copied, as readers still take it from the queue.
      std::function<void(RegStatus)> done = std::move(pending.front().done);
      lock.unlock();
      // pendingMu is free during the transaction, so others can read and queue changes while this
      // waits for the disk or for another program's lock.
      const RegStatus st = Modify([&](RegistryData& d) { return Outcome{(*change)(d), RegStatus::Ok}; });
      // Runs on this thread while the entry is still queued. It may queue further changes, but a
      // Flush in it would wait forever for the entry it belongs to.
      if (done) done(st);
      lock.lock();
      // The entry goes only after the new snapshot is stored, so no reader misses the change. A
      // read in between applies it a second time on top of its own result, so a change must bear
      // being repeated.
      pending.pop_front();
      frontWriting = false;
      pendingCv.notify_all();
    }
  }

  // The queued changes applied to a copy of the snapshot; called with cacheMu held. Null when
  // nothing is queued.
  std::unique_ptr<RegistryData> WithPending(const RegistryData& snapshot) const {
    // The functions are collected under pendingMu but run after its release, so a slow change does
    // not hold up Queue.
    std::vector<std::shared_ptr<const std::function<bool(RegistryData&)>>> changes;
    {
      std::lock_guard lock(pendingMu);
      for (const Pending& p : pending) changes.push_back(p.change);
    }
    if (changes.empty()) return nullptr;
    auto out = std::make_unique<RegistryData>(snapshot);
    for (const auto& change : changes) {
      // A change may have altered the tree before it returned false, so each one gets a copy that
      // can be dropped.
      RegistryData trial = *out;
      if ((*change)(trial)) *out = std::move(trial);  // an abandoned change leaves it alone
    }
    return out;
  }

  void Store(FileState st, const FileId& fid, std::string bytes, bool ok, RegistryData d, int64_t atNs) {
    // An unreadable file never counts as cached, so the next Refresh tries it again.
    cached = st != FileState::Unreadable;
    state = st;
    id = fid;
    text = std::move(bytes);
    parsed = ok;
    data = std::move(d);
    readAtNs = atNs;
  }

  // Brings the snapshot up to date; called with cacheMu held. A file whose identity is unchanged
  // is trusted only when it was already old enough at the time of reading that a later change
  // must have a different time stamp; until then its bytes are compared again.
  void Refresh() {
    std::shared_ptr<const std::function<void(const fs::path&)>> seam;
    {
      std::lock_guard lock(seamMu);
      seam = readSeam;
    }
    // Called before the stat, so whatever it does to the file is seen by this same refresh.
    // cacheMu is held, so it must not read or write through this hive.
    if (seam) (*seam)(file);
    // The time is taken before the file is looked at: a later one could make a file that has just
    // changed seem old enough to be trusted.
    const int64_t now = RealtimeNs();
    FileId fid;
    const FileState st = StatHive(file, fid);
    if (st == FileState::Missing) {
      if (!cached || state != FileState::Missing) Store(st, {}, {}, true, {}, now);
      return;
    }
    if (st == FileState::Unreadable) {
      Store(st, {}, {}, false, {}, now);
      return;
    }
    // A file stamped at 100 s and read at 101.5 s is inside the 3 s margin: another write might
    // have got the same stamp, so its bytes are read again. Read at 104 s, it is old enough, and
    // an equal identity will do.
    if (cached && state == FileState::Present && fid == id && readAtNs - id.mtimeNs > kRacyMarginNs) return;
    FileContents r = ReadHiveFile(file);
    if (r.state != FileState::Present) {
      Store(r.state, {}, {}, r.state == FileState::Missing, {}, now);
      return;
    }
    // The parsed tree is still right, so only the identity and the time move on; once the time
    // passes the margin, the check above spares the reading too.
    if (cached && state == FileState::Present && r.text == text) {
      id = r.id;
      readAtNs = now;
      return;
    }
    RegistryData d;
    // A text that does not parse is stored as well, with parsed false, so it is not parsed again
    // until its bytes change.
    const bool ok = d.Parse(r.text);
    Store(FileState::Present, r.id, std::move(r.text), ok, std::move(d), now);
  }

  // Runs fn on the current snapshot; CannotOpen when the hive cannot be read.
  template <typename Fn>
  RegStatus Read(Fn&& fn) {
    std::lock_guard lock(cacheMu);
    Refresh();
    // Tested before the queued changes come in: they could not be written over such a hive and
    // must not hide the error.
    if (state == FileState::Unreadable || !parsed) return RegStatus::CannotOpen;
    if (const std::unique_ptr<RegistryData> queued = WithPending(data))
      return fn(static_cast<const RegistryData&>(*queued));
    return fn(static_cast<const RegistryData&>(data));
  }

  // All changes to the hive pass through here. change gets what the file holds now, read under the
  // lock, and not the snapshot, so what another program wrote since the last read is kept.
  RegStatus Modify(const std::function<Outcome(RegistryData&)>& change) {
    std::lock_guard writeLock(writeMu);
    std::error_code ec;
    if (!file.parent_path().empty()) {
      // The directory must exist before the lock file can be created in it.
      fs::create_directories(file.parent_path(), ec);
      if (ec) return RegStatus::WriteFailed;
    }
    HiveLock lock;
    if (!lock.Acquire(fs::path(file.string() + ".lock"))) return RegStatus::WriteFailed;

    const int64_t now = RealtimeNs();
    FileContents r = ReadHiveFile(file);
    RegistryData d;
    const bool ok = r.state != FileState::Present || d.Parse(r.text);
    // What was read under the lock is the newest known state, so it goes into the snapshot even
    // when nothing is written.
    auto remember = [&](const RegistryData& snapshot) {
      std::lock_guard cacheLock(cacheMu);
      Store(r.state, r.id, r.text, ok, snapshot, now);
    };
    if (r.state == FileState::Unreadable || !ok) {
      remember(d);
      return RegStatus::WriteFailed;  // never replace a file we could not understand
    }
    const Outcome outcome = change(d);
    if (!outcome.commit || !Writable(d)) {
      // d may hold half of an abandoned change or a name that cannot be written, so the snapshot
      // is parsed again from the file's own text.
      RegistryData fresh;
      if (r.state == FileState::Present) fresh.Parse(r.text);
      remember(fresh);
      return outcome.commit ? RegStatus::WriteFailed : outcome.status;
    }
    std::string out = d.Print();
    // Setting a value to what it already is ends here: the file keeps its time stamp, and other
    // programs need not read it again.
    if (r.state == FileState::Present && out == r.text) {
      remember(d);
      return outcome.status;
    }
    FileId newId;
    if (!ReplaceFile(file, out, r.state == FileState::Present ? r.mode : 0, newId)) {
      std::lock_guard cacheLock(cacheMu);
      // The snapshot is dropped, so the next read goes by what the file really holds.
      cached = false;
      return RegStatus::WriteFailed;
    }
    std::lock_guard cacheLock(cacheMu);
    // The new file is so young that Refresh goes on comparing its bytes until about three seconds
    // have passed.
    Store(FileState::Present, newId, std::move(out), true, std::move(d), RealtimeNs());
    return outcome.status;
  }

  // Sets one value, creating its key when missing.
  RegStatus WriteValue(std::string_view key, std::string_view name, RegValue value) {
    if (!ValidName(key) || !ValidName(name)) return RegStatus::WriteFailed;
    return Modify([&](RegistryData& d) {
      // value may be moved because Modify calls its change at most once.
      RegistryData::SetValue(d.CreateKey(key), name, std::move(value));
      return Outcome{true, RegStatus::Ok};
    });
  }
};

// impl_ is built from file_, so file_ must be declared before it in the class.
RegistryHive::RegistryHive(fs::path file) : file_(std::move(file)), impl_(std::make_shared<Impl>(file_)) {}

RegistryHive& RegistryHive::CurrentUser() {
  // The path is settled on the first call; a later change of the environment has no effect by
  // itself.
  static RegistryHive hive(DefaultPath());
  return hive;
}

fs::path RegistryHive::DefaultPath() {
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("TRANSDUCER_REGISTRY"); env && *env) return fs::path(env);
  return ConfigHome() / "Kadren" / "registry.reg";
}

void RegistryHive::SetCurrentUserPath(const fs::path& file) {
  // The object is assigned in place, so references from CurrentUser stay valid and lead to the new
  // file. The exchange is not guarded, so no other thread may use the hive meanwhile.
  CurrentUser() = RegistryHive(file.empty() ? DefaultPath() : file);
}

RegStatus RegistryHive::KeyStatus(std::string_view key) const {
  const std::string path = NormalizePath(key);
  return impl_->Read([&](const RegistryData& d) {
    // The root exists even when the hive has no entry for it.
    return path.empty() || d.FindKey(path) ? RegStatus::Ok : RegStatus::Missing;
  });
}

namespace {

// Looks a value up and hands it to take when it holds a T.
template <typename T, typename Take>
RegStatus ReadTyped(const RegistryData& d, std::string_view key, std::string_view name, Take&& take) {
  const RegistryData::Key* k = d.FindKey(key);
  if (!k) return RegStatus::Missing;
  const RegistryData::Value* v = RegistryData::FindValue(*k, name);
  if (!v) return RegStatus::Missing;
  const T* data = std::get_if<T>(&v->data);
  if (!data) return RegStatus::WrongType;
  // Reached only for a value of the wanted type, so the caller's variable keeps its content on
  // Missing and WrongType.
  take(*data);
  return RegStatus::Ok;
}

}  // namespace

RegStatus RegistryHive::ReadDword(std::string_view key, std::string_view name, uint32_t& out) const {
  return impl_->Read(
      [&](const RegistryData& d) { return ReadTyped<uint32_t>(d, key, name, [&](uint32_t v) { out = v; }); });
}

RegStatus RegistryHive::ReadString(std::string_view key, std::string_view name, std::string& out) const {
  return impl_->Read([&](const RegistryData& d) {
    return ReadTyped<std::string>(d, key, name, [&](const std::string& v) { out = v; });
  });
}

RegStatus RegistryHive::ReadBinary(std::string_view key, std::string_view name,
                                   std::vector<uint8_t>& out) const {
  return impl_->Read([&](const RegistryData& d) {
    return ReadTyped<std::vector<uint8_t>>(d, key, name, [&](const std::vector<uint8_t>& v) { out = v; });
  });
}

RegStatus RegistryHive::ValueNames(std::string_view key, std::vector<std::string>& out) const {
  const std::string path = NormalizePath(key);
  return impl_->Read([&](const RegistryData& d) {
    const RegistryData::Key* k = d.FindKey(path);
    // A root without an entry is not an error; it simply has no values.
    if (!k && !path.empty()) return RegStatus::Missing;
    out.clear();
    if (k) {
      for (const RegistryData::Value& v : k->values) out.push_back(v.name);
    }
    return RegStatus::Ok;
  });
}

RegStatus RegistryHive::SubKeyNames(std::string_view key, std::vector<std::string>& out) const {
  const std::string path = NormalizePath(key);
  return impl_->Read([&](const RegistryData& d) {
    if (!path.empty() && !d.FindKey(path)) return RegStatus::Missing;
    out = d.SubKeyNames(path);
    return RegStatus::Ok;
  });
}

void RegistryHive::SetReadSeam(std::function<void(const fs::path&)> seam) {
  auto shared =
      seam ? std::make_shared<const std::function<void(const fs::path&)>>(std::move(seam)) : nullptr;
  std::lock_guard lock(impl_->seamMu);
  impl_->readSeam = std::move(shared);
}

RegStatus RegistryHive::Snapshot(RegistryData& out) const {
  // The copy comes from a single read, so its values belong together; separate reads could have a
  // write between them.
  return impl_->Read([&](const RegistryData& d) {
    out = d;
    return RegStatus::Ok;
  });
}

RegStatus RegistryHive::CreateKey(std::string_view key) {
  const std::string path = NormalizePath(key);
  // The root needs no entry, so nothing is written; just a hive that cannot be read makes this
  // fail.
  if (path.empty()) return KeyStatus(path) == RegStatus::CannotOpen ? RegStatus::WriteFailed : RegStatus::Ok;
  if (!ValidName(path)) return RegStatus::WriteFailed;
  return impl_->Modify([&](RegistryData& d) {
    d.CreateKey(path);
    return Impl::Outcome{true, RegStatus::Ok};
  });
}

RegStatus RegistryHive::WriteDword(std::string_view key, std::string_view name, uint32_t value) {
  return impl_->WriteValue(key, name, value);
}

RegStatus RegistryHive::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  // Cuts at the first zero, as Print does; otherwise the snapshot kept after the write would hold
  // more than the file. Without a zero, npos takes the whole text.
  return impl_->WriteValue(key, name, std::string(value.substr(0, value.find('\0'))));
}

RegStatus RegistryHive::WriteBinary(std::string_view key, std::string_view name, const void* data,
                                    size_t size) {
  // A null pointer with size 0 is accepted and writes an empty binary value.
  if (size != 0 && data == nullptr) return RegStatus::WriteFailed;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return impl_->WriteValue(key, name, std::vector<uint8_t>(bytes, bytes + size));
}

RegStatus RegistryHive::DeleteValue(std::string_view key, std::string_view name) {
  return impl_->Modify([&](RegistryData& d) {
    RegistryData::Key* k = d.FindKey(key);
    if (!k || !RegistryData::DeleteValue(*k, name)) return Impl::Outcome{false, RegStatus::Missing};
    return Impl::Outcome{true, RegStatus::Ok};
  });
}

RegStatus RegistryHive::DeleteKey(std::string_view key) {
  if (NormalizePath(key).empty()) return RegStatus::WriteFailed;  // HKEY_CURRENT_USER itself stays
  return impl_->Modify([&](RegistryData& d) {
    return d.DeleteKey(key) ? Impl::Outcome{true, RegStatus::Ok} : Impl::Outcome{false, RegStatus::Missing};
  });
}

RegStatus RegistryHive::Update(const std::function<bool(RegistryData&)>& change) {
  // A change that returns false leaves the file alone, and the result is still Ok, so a caller who
  // needs to tell must note it in the change. It runs under writeMu and must not write to this
  // hive itself.
  return impl_->Modify([&](RegistryData& d) { return Impl::Outcome{change(d), RegStatus::Ok}; });
}

void RegistryHive::UpdateLater(std::string coalesceKey, std::function<bool(RegistryData&)> change,
                               std::function<void(RegStatus)> done) {
  impl_->Queue(std::move(coalesceKey), std::move(change), std::move(done));
}

// Also waits for changes that others queue meanwhile. An entry is popped after its done has run,
// so those callbacks are over when this returns.
void RegistryHive::Flush() {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.pendingMu);
  impl.pendingCv.wait(lock, [&] { return impl.pending.empty(); });
}

size_t RegistryHive::PendingWrites() const {
  std::lock_guard lock(impl_->pendingMu);
  // Counts the change being written too, and merged changes as one.
  return impl_->pending.size();
}

// ---- RegistryWrites ------------------------------------------------------------------------

RegistryWrites::RegistryWrites(std::string_view key) : key_(NormalizePath(key)) {}

// Only collects: nothing reaches the hive before Queue. A name given twice is applied twice in
// order, so the later value wins.
RegistryWrites& RegistryWrites::WriteDword(std::string_view name, uint32_t value) {
  values_.push_back({std::string(name), RegValue(value)});
  return *this;
}

// The bit pattern is kept: -1 is stored as ffffffff, and ReadInteger turns it back.
RegistryWrites& RegistryWrites::WriteInteger(std::string_view name, int32_t value) {
  return WriteDword(name, static_cast<uint32_t>(value));
}

RegistryWrites& RegistryWrites::WriteBool(std::string_view name, bool value) {
  return WriteDword(name, value ? 1 : 0);
}

RegistryWrites& RegistryWrites::WriteString(std::string_view name, std::string_view value) {
  values_.push_back({std::string(name), RegValue(std::string(value))});
  return *this;
}

RegistryWrites& RegistryWrites::WriteBinaryData(std::string_view name, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  values_.push_back({std::string(name), RegValue(std::vector<uint8_t>(bytes, bytes + size))});
  return *this;
}

RegistryWrites& RegistryWrites::WriteFloat(std::string_view name, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  // The low byte goes first whatever the machine's byte order: 1.0 gives six zero bytes, then f0
  // and 3f.
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(bits >> (8 * k));
  return WriteBinaryData(name, bytes, sizeof bytes);
}

void RegistryWrites::Queue(RegistryHive& hive, std::function<void(RegStatus)> done) const {
  // The path doubles as the coalesce key, so batches waiting for the same key become one write; a
  // batch for the root has an empty path and is never merged.
  hive.UpdateLater(
      key_,
      [key = key_, values = values_](RegistryData& data) {
        RegistryData::Key& k = data.CreateKey(key);
        // The captured values are copied, not moved, as reads may run this change too before it is
        // written.
        for (const RegistryData::Value& v : values) RegistryData::SetValue(k, v.name, v.data);
        return true;
      },
      std::move(done));
}

// ---- TRegistry -----------------------------------------------------------------------------

TRegistry::TRegistry(RegistryHive& hive) : hive_(hive) {}

std::string TRegistry::Resolve(std::string_view key) const {
  // A leading separator means a path from the root. With Software\App open, Sub gives
  // Software\App\Sub, while \Sub gives Sub.
  if (!key.empty() && key.front() == '\\') return NormalizePath(key);
  if (!open_ || current_.empty()) return NormalizePath(key);
  if (key.empty()) return current_;
  return NormalizePath(current_ + '\\' + std::string(key));
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  // The path counts from the root even while another key is open, unlike in KeyExists and
  // DeleteKey, which use Resolve.
  const std::string path = NormalizePath(key);
  RegStatus st = hive_.KeyStatus(path);
  if (st == RegStatus::Missing && canCreate) st = hive_.CreateKey(path);
  status_ = st;
  if (st != RegStatus::Ok) return false;  // the key open before, if any, stays open
  current_ = path;
  open_ = true;
  // Lifts the mark of an earlier read-only opening; OpenKeyReadOnly sets it again after this call.
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) {
  if (!OpenKey(key, false)) return false;
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  // With an empty path, reads and writes of values go to the root key.
  current_.clear();
  open_ = false;
  readOnly_ = false;
}

bool TRegistry::KeyExists(std::string_view key) const {
  return hive_.KeyStatus(Resolve(key)) == RegStatus::Ok;
}

bool TRegistry::ValueExists(std::string_view name) const {
  std::vector<std::string> names;
  if (hive_.ValueNames(current_, names) != RegStatus::Ok) return false;
  return std::any_of(names.begin(), names.end(), [name](const std::string& n) { return SameName(n, name); });
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  if (hive_.ValueNames(current_, names) != RegStatus::Ok) names.clear();
  return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  if (hive_.SubKeyNames(current_, names) != RegStatus::Ok) names.clear();
  return names;
}

bool TRegistry::ReadDword(std::string_view name, uint32_t& out) const {
  return hive_.ReadDword(current_, name, out) == RegStatus::Ok;
}

bool TRegistry::ReadInteger(std::string_view name, int32_t& out) const {
  uint32_t v;
  if (!ReadDword(name, v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool TRegistry::ReadBool(std::string_view name, bool& out) const {
  uint32_t v;
  if (!ReadDword(name, v)) return false;
  out = v != 0;
  return true;
}

bool TRegistry::ReadString(std::string_view name, std::string& out) const {
  return hive_.ReadString(current_, name, out) == RegStatus::Ok;
}

bool TRegistry::ReadBinary(std::string_view name, std::vector<uint8_t>& out) const {
  return hive_.ReadBinary(current_, name, out) == RegStatus::Ok;
}

bool TRegistry::ReadBinaryData(std::string_view name, void* out, size_t size) const {
  std::vector<uint8_t> bytes;
  // The stored size must match exactly; otherwise the caller's buffer stays untouched.
  if (!ReadBinary(name, bytes) || bytes.size() != size) return false;
  if (size != 0) std::memcpy(out, bytes.data(), size);
  return true;
}

bool TRegistry::ReadFloat(std::string_view name, double& out) const {
  uint8_t bytes[8];
  if (!ReadBinaryData(name, bytes, sizeof bytes)) return false;
  uint64_t bits = 0;
  // Goes from the last byte to the first, the reverse of WriteFloat, so the byte order of the
  // machine plays no part.
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | bytes[k];
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

bool TRegistry::WriteDword(std::string_view name, uint32_t value) {
  // A key opened read-only refuses before the hive is touched.
  return !readOnly_ && hive_.WriteDword(current_, name, value) == RegStatus::Ok;
}

bool TRegistry::WriteInteger(std::string_view name, int32_t value) {
  return WriteDword(name, static_cast<uint32_t>(value));
}

bool TRegistry::WriteBool(std::string_view name, bool value) {
  return WriteDword(name, value ? 1 : 0);
}

bool TRegistry::WriteString(std::string_view name, std::string_view value) {
  return !readOnly_ && hive_.WriteString(current_, name, value) == RegStatus::Ok;
}

bool TRegistry::WriteBinaryData(std::string_view name, const void* data, size_t size) {
  return !readOnly_ && hive_.WriteBinary(current_, name, data, size) == RegStatus::Ok;
}

bool TRegistry::WriteFloat(std::string_view name, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(bits >> (8 * k));
  return WriteBinaryData(name, bytes, sizeof bytes);
}

bool TRegistry::DeleteValue(std::string_view name) {
  return !readOnly_ && hive_.DeleteValue(current_, name) == RegStatus::Ok;
}

bool TRegistry::DeleteKey(std::string_view key) {
  return !readOnly_ && hive_.DeleteKey(Resolve(key)) == RegStatus::Ok;
}

// ---- Serial ports --------------------------------------------------------------------------

namespace {

// The number of a value named "COM<n>" (any case), or 0.
int ComNumberOf(std::string_view name) {
  // At least one digit is needed and a leading zero is refused, so each number has one spelling,
  // the one ComDevicePath builds when it looks the value up.
  if (name.size() < 4 || !AsciiStartsWithNoCase(name, "COM") || name[3] == '0') return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    // n is tested before the next digit joins it, so 999999 is the largest result and a seventh
    // digit is refused.
    if (c < '0' || c > '9' || n > 99'999) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string ComDevicePath(int comNumber, RegistryHive& hive) {
  if (comNumber < 1) return {};
  std::string path;
  // A path in the hive wins. An unreadable hive and a missing, empty or non-string value all lead
  // to the numbered device below, where COM1 is /dev/ttyS0.
  if (hive.ReadString(kPortsKey, "COM" + std::to_string(comNumber), path) == RegStatus::Ok && !path.empty()) {
    return path;
  }
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::vector<int> MappedComNumbers(RegistryHive& hive) {
  std::vector<int> numbers;
  RegistryData data;
  if (hive.Snapshot(data) != RegStatus::Ok) return numbers;
  const RegistryData::Key* key = data.FindKey(kPortsKey);
  if (!key) return numbers;
  for (const RegistryData::Value& v : key->values) {
    const std::string* path = std::get_if<std::string>(&v.data);
    const int n = ComNumberOf(v.name);
    // Values without a usable path are left out, and the numbers come in stored order, not sorted.
    if (n > 0 && path && !path->empty()) numbers.push_back(n);
  }
  return numbers;
}

}  // namespace platform
