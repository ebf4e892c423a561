#include "foundation/dbg_print.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/paths.h"

namespace {

constexpr size_t kMessageLimit = 999;  // characters of one formatted message
constexpr size_t kLineChars = 100;     // characters per log line

struct LogState {
  std::mutex mutex;
  bool firstUse = true;
  std::string path;
  std::string programFolder = "Transducer";
};

// Never destroyed: a thread or a static object may still log while the process ends.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

std::string BuildPath(const LogState& s) {
  return (platform::DocumentsFolder() / s.programFolder / "DbgPrint.txt").string();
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

void WriteEntry(const char* tag, const std::string& message) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.firstUse) {
    s.firstUse = false;
    s.path = BuildPath(s);
    std::remove(s.path.c_str());
  }
  FILE* f = std::fopen(s.path.c_str(), "ab");
  if (!f) return;  // the folder does not exist: the log never creates it
  std::string out = TimeText() + " $$" + (tag ? tag : "") + ": ";
  const std::vector<std::string> lines = SplitLines(message);
  for (size_t k = 0; k < lines.size(); ++k) {
    out += lines[k];
    out += "\r\n";
  }
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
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
  if (!s.firstUse) s.path = BuildPath(s);
}

const std::string& ProgramFolderName() {
  return State().programFolder;
}

std::string DbgPrintPath() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.path.empty() ? BuildPath(s) : s.path;
}

namespace dbgprint_detail {

void ResetForTests() {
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
