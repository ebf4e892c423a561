#include "foundation/dbg_print.h"

#include <pthread.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/process_exit.h"
#include "platform/paths.h"
#include "platform/thread_name.h"

namespace {

constexpr size_t kMessageLimit = 999;  // characters of one formatted message
constexpr size_t kLineChars = 100;     // characters per log line

// One call's entry on its way to the file.
struct Entry {
  std::string path;     // the run's log file at the call
  bool newRun = false;  // the first entry of a run: the previous run's file goes first
  size_t lines = 0;     // lines of text
  std::string text;     // every line of the call, CR LF and all
};

enum class Writer { None, Running, Ended };

struct LogState {
  std::mutex mutex;
  std::condition_variable wake;      // the writer: entries queued, lines dropped, stop
  std::condition_variable progress;  // flushers: entries written, the writer ended
  bool firstUse = true;
  std::string path;  // the run's log file, built on its first entry
  std::string programFolder = "Transducer";
  std::deque<Entry> queue;
  size_t droppedLines = 0;  // lines not queued since the last notice
  uint64_t queued = 0;      // entries queued in this process so far
  uint64_t written = 0;     // of them, written (or found unwritable)
  Writer writer = Writer::None;
  bool stop = false;
  std::thread thread;
  std::thread::id writerId;
  std::function<void(const std::string&)> seam;
  LogState* parent = nullptr;  // in a fork's child: the parent's state, kept (never freed)
};

void ForkPrepare();
void ForkParent();
void ForkChild();

LogState* NewState() {
  pthread_atfork(ForkPrepare, ForkParent, ForkChild);
  return new LogState;
}

// Never destroyed: a thread or a static object may still log while the process ends. A child
// made by fork gets a fresh one (ForkChild).
LogState*& StatePointer() {
  static LogState* state = NewState();
  return state;
}

LogState& State() {
  return *StatePointer();
}

// fork() while another thread holds the lock would leave the child's lock held for ever: the
// lock is taken across fork, and the child starts a log of its own with no writer yet (the
// parent's writer writes what was queued before the fork).
void ForkPrepare() {
  State().mutex.lock();
}

void ForkParent() {
  State().mutex.unlock();
}

void ForkChild() {
  LogState& old = State();  // left as it is: its lock and writer belong to the parent
  auto* fresh = new LogState;
  fresh->firstUse = old.firstUse;
  fresh->path = old.path;
  fresh->programFolder = old.programFolder;
  fresh->seam = old.seam;
  fresh->parent = &old;
  StatePointer() = fresh;
}

std::string BuildPath(const std::string& folder) {
  return (platform::DocumentsFolder() / folder / "DbgPrint.txt").string();
}

std::string TimeText() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

// Cuts text at the last whole UTF-8 character that fits in `limit` characters.
std::string CutCharacters(std::string_view text, size_t limit) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < limit) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

// Splits the message into lines of 100 characters (UTF-8 aware). A message of up to 100
// characters is one line; a longer one is cut into 100-character pieces followed by the
// remainder, which is an empty line when the length is a multiple of 100.
std::vector<std::string> SplitLines(const std::string& message) {
  std::vector<size_t> starts;  // byte offset of every character
  for (size_t i = 0; i < message.size(); ++i)
    if ((static_cast<unsigned char>(message[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= kLineChars) return {message};
  std::vector<std::string> lines;
  for (size_t c = 0; c + kLineChars <= starts.size(); c += kLineChars) {
    const size_t from = starts[c];
    const size_t to = c + kLineChars < starts.size() ? starts[c + kLineChars] : message.size();
    lines.push_back(message.substr(from, to - from));
  }
  const size_t rest = starts.size() % kLineChars;
  lines.push_back(rest ? message.substr(starts[starts.size() - rest]) : std::string());
  return lines;
}

// The entry's text: the time of the call, the tag, the message's lines.
Entry MakeEntry(const char* tag, const std::string& message) {
  Entry e;
  e.text = TimeText() + " $$" + (tag ? tag : "") + ": ";
  const std::vector<std::string> lines = SplitLines(message);
  for (const std::string& line : lines) {
    e.text += line;
    e.text += "\r\n";
  }
  e.lines = lines.size();
  return e;
}

// Takes the entry's place in the run (called with the lock held).
void StampRun(LogState& s, Entry& e) {
  if (s.firstUse) {
    s.firstUse = false;
    s.path = BuildPath(s.programFolder);
    e.newRun = true;
  }
  e.path = s.path;
}

// The line that tells of lines left out while the queue was full (called with the lock held).
void QueueDropNotice(LogState& s) {
  if (s.droppedLines == 0) return;
  Entry notice = MakeEntry("DbgPrint", "Не записано строк журнала: " + std::to_string(s.droppedLines) +
                                           " (очередь записи была полна)");
  s.droppedLines = 0;
  StampRun(s, notice);
  s.queue.push_back(std::move(notice));
  ++s.queued;
}

// Appends the entries to their files, one opening for each run of entries bound for one file.
void WriteEntries(const std::deque<Entry>& entries, const std::function<void(const std::string&)>& seam) {
  for (size_t i = 0; i < entries.size();) {
    const Entry& first = entries[i];
    if (seam) seam(first.path);
    if (first.newRun) std::remove(first.path.c_str());
    std::string out = first.text;
    size_t next = i + 1;
    while (next < entries.size() && !entries[next].newRun && entries[next].path == first.path)
      out += entries[next++].text;
    i = next;
    FILE* f = std::fopen(first.path.c_str(), "ab");
    if (!f) continue;  // the folder does not exist: the log never creates it
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

// The writer thread: writes what is queued, in the order queued, never holding the lock at the
// disk; ends when told to stop and nothing is left.
void WriterLoop(LogState& s) {
  platform::SetCurrentThreadName("dbg-print");
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.queue.empty() || s.droppedLines > 0 || s.stop; });
    QueueDropNotice(s);  // the disk has answered again
    if (s.queue.empty()) {
      s.writer = Writer::Ended;
      s.progress.notify_all();
      return;
    }
    std::deque<Entry> batch;
    batch.swap(s.queue);
    const std::function<void(const std::string&)> seam = s.seam;
    lock.unlock();
    WriteEntries(batch, seam);
    lock.lock();
    s.written += batch.size();
    s.progress.notify_all();
  }
}

// The step of the process's end: every line queued is written, then the writer ends. Later
// calls write their lines at once.
void EndWriter() {
  LogState& s = State();
  std::unique_lock lock(s.mutex);
  if (s.writer != Writer::Running || s.writerId == std::this_thread::get_id()) return;
  s.stop = true;
  s.wake.notify_all();
  s.progress.wait(lock, [&] { return s.writer == Writer::Ended; });
  lock.unlock();
  s.thread.join();
}

// Set on a thread while it writes lines itself (after the writer ended): a line it logs from
// inside that write (the seam) is dropped rather than waiting for itself.
thread_local bool writingDirectly = false;

void WriteEntry(const char* tag, const std::string& message) {
  if (writingDirectly) return;
  Entry e = MakeEntry(tag, message);
  LogState& s = State();
  std::unique_lock lock(s.mutex);
  if (s.writer == Writer::None) {
    // The first line of the process: its writer starts, and ends with the process.
    s.writer = AtProcessExit(ExitStep::DebugLog, EndWriter) ? Writer::Running : Writer::Ended;
    if (s.writer == Writer::Running) {
      try {
        s.thread = std::thread(WriterLoop, std::ref(s));
        s.writerId = s.thread.get_id();
      } catch (const std::system_error&) {
        s.writer = Writer::Ended;  // no thread to be had: its callers write, as at the end
      }
    }
  }
  StampRun(s, e);
  if (s.writer == Writer::Ended) {
    // The process is ending and its writer is gone: written here, one call at a time.
    std::deque<Entry> one;
    one.push_back(std::move(e));
    writingDirectly = true;
    WriteEntries(one, s.seam);
    writingDirectly = false;
    return;
  }
  if (s.queue.size() >= kDbgPrintQueueLimit) {
    s.droppedLines += e.lines;
    return;
  }
  QueueDropNotice(s);
  s.queue.push_back(std::move(e));
  ++s.queued;
  s.wake.notify_one();
}

bool IsLengthModifier(char c) {
  return c == 'h' || c == 'l' || c == 'z' || c == 'j' || c == 't' || c == 'L' || c == 'q';
}

}  // namespace

void SetProgramFolderName(std::string name) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.programFolder = std::move(name);
  s.path.clear();
  if (!s.firstUse) s.path = BuildPath(s.programFolder);
}

const std::string& ProgramFolderName() {
  return State().programFolder;
}

std::string DbgPrintPath() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.path.empty() ? BuildPath(s.programFolder) : s.path;
}

void DbgPrintFlush() {
  if (writingDirectly) return;
  LogState& s = State();
  std::unique_lock lock(s.mutex);
  if (s.writer != Writer::Running || s.writerId == std::this_thread::get_id()) return;
  QueueDropNotice(s);
  s.wake.notify_one();
  const uint64_t target = s.queued;
  s.progress.wait(lock, [&] { return s.written >= target || s.writer != Writer::Running; });
}

void SetDbgPrintWriteSeam(std::function<void(const std::string& path)> seam) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.seam = std::move(seam);
}

namespace dbgprint_detail {

void EndWriterForTests() {
  EndWriter();
}

void ResetForTests() {
  DbgPrintFlush();
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.firstUse = true;
  s.path.clear();
}

std::string FormatMessage(const char* format, const int32_t* a1, const uint32_t* a2, const int32_t* a3) {
  if (!format) return {};
  const std::string_view fmt(format);
  // The values the caller gave, up to the last non-null one (a null one in between reads as 0).
  int64_t values[3] = {0, 0, 0};
  int count = 0;
  if (a3)
    count = 3;
  else if (a2)
    count = 2;
  else if (a1)
    count = 1;
  if (a1) values[0] = *a1;
  if (a2) values[1] = *a2;
  if (a3) values[2] = *a3;
  if (count == 0) return CutCharacters(fmt, kMessageLimit);

  std::string out;
  int next = 0;
  for (size_t i = 0; i < fmt.size() && out.size() < 4 * kMessageLimit;) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i++]);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    size_t j = i + 1;
    std::string conversion = "%";
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos)
      conversion.push_back(fmt[j++]);
    size_t digits = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && digits < 3) {
      conversion.push_back(fmt[j++]);
      ++digits;
    }
    if (j < fmt.size() && fmt[j] == '.') {
      conversion.push_back(fmt[j++]);
      digits = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && digits < 3) {
        conversion.push_back(fmt[j++]);
        ++digits;
      }
    }
    while (j < fmt.size() && IsLengthModifier(fmt[j])) ++j;
    const char conv = j < fmt.size() ? fmt[j] : '\0';
    const bool integer = std::string_view("diuxXoc").find(conv) != std::string_view::npos && conv != '\0';
    if (!integer || next >= count) {
      // Not a conversion of ours, or no value left for it: written as it stands.
      const size_t end = conv == '\0' ? j : j + 1;
      out.append(fmt.substr(i, end - i));
      i = end;
      continue;
    }
    conversion.push_back(conv);
    const int64_t v = values[next++];
    char buf[64];
    if (conv == 'd' || conv == 'i' || conv == 'c')
      std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(static_cast<int32_t>(v)));
    else
      std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<unsigned>(static_cast<uint32_t>(v)));
    out += buf;
    i = j + 1;
  }
  return CutCharacters(out, kMessageLimit);
}

}  // namespace dbgprint_detail

void DbgPrint(uint8_t flag, const char* tag, const char* format, const int32_t* a1, const uint32_t* a2,
              const int32_t* a3) {
  if (flag == 0) return;
  WriteEntry(tag, dbgprint_detail::FormatMessage(format, a1, a2, a3));
}

void DbgPrintText(uint8_t flag, const char* tag, std::string_view text) {
  if (flag == 0) return;
  WriteEntry(tag, CutCharacters(text, kMessageLimit));
}

void DbgPrintf(uint8_t flag, const char* tag, const char* format, ...) {
  if (flag == 0) return;
  char buf[kMessageLimit + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  WriteEntry(tag, CutCharacters(buf, kMessageLimit));
}

void DbgPrintClassV(uint8_t flag, std::string_view className, const char* operation, const char* format,
                    va_list args) {
  if (flag == 0) return;
  char buf[kMessageLimit + 1];
  std::vsnprintf(buf, sizeof buf, format, args);
  std::string tag(className);
  tag.append("::").append(operation ? operation : "");
  WriteEntry(tag.c_str(), CutCharacters(buf, kMessageLimit));
}

std::unique_ptr<platform::Event> SozdEvent(const char* baseName, int32_t number) {
  char name[160];
  std::snprintf(name, sizeof name, "%s_%d_%.08x", baseName ? baseName : "", number,
                static_cast<unsigned>(static_cast<uint64_t>(platform::PerformanceCounter()) & 0xFFFFFFFFu));
  return std::make_unique<platform::Event>(platform::Event::Mode::Auto, false, name);
}
