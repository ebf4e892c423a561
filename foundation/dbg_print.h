// The debug log "DbgPrint.txt" in <Documents>/<ProgramFolderName>/ and the named events.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sync.h"

// A channel number (NKan) as the log lines print it, with %d.
inline int Nk(uint32_t nKan) {
  return static_cast<int>(nKan);
}

// The process-wide name of the program's folder below the user's Documents folder
// ("Transducer" in the measuring program); set once at start-up.
void SetProgramFolderName(std::string name);
const std::string& ProgramFolderName();

// Appends one log entry when flag is non-zero: "hh:nn:ss.zzz $$<tag>: <message>\r\n", cut into
// lines of at most 100 characters. The format takes the pointed-to 32-bit values in the manner of
// printf; with no value given the format is written as it stands (a "%" in ready-made text is
// never read as a conversion). Only integer and character conversions consume values; anything
// else is written literally, so no format can read past its arguments. Messages are cut at 999
// characters. The first call with the flag set in a run deletes the previous run's file; the log
// never creates its folder. Lines of concurrent calls never mix.
//
// The call never waits for the disk: it formats the entry (with the time of the call) and queues
// it to the log's one writer thread ("dbg-print", started by the first entry), which appends the
// entries in the order queued. At most kDbgPrintQueueLimit entries wait; while the queue is full
// (a disk that does not answer) further entries are left out and their lines counted, and once
// the writer takes the queue again one line under the tag "DbgPrint" says how many:
// "Не записано строк журнала: <n> (очередь записи была полна)". The writer writes everything
// queued and ends at the process's end (ExitStep::DebugLog, after the other steps, which log);
// an entry logged after that (a static object's destructor) is appended at once by its caller.
void DbgPrint(uint8_t flag, const char* tag, const char* format, const int32_t* a1 = nullptr,
              const uint32_t* a2 = nullptr, const int32_t* a3 = nullptr);

// Convenience forms for this code base: ready-made text, and printf-style formatting checked by
// the compiler (bounded to the 1,000-character message buffer).
void DbgPrintText(uint8_t flag, const char* tag, std::string_view text);
void DbgPrintf(uint8_t flag, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The classes' log lines: formats printf-style (bounded like DbgPrintf) and logs under the tag
// "<className>::<operation>". Does nothing, not even the formatting, when flag is 0.
void DbgPrintClassV(uint8_t flag, std::string_view className, const char* operation, const char* format,
                    va_list args) __attribute__((format(printf, 4, 0)));

// Full path of the log file (built on first use).
std::string DbgPrintPath();

// Entries that may wait for the writer before further ones are left out.
inline constexpr size_t kDbgPrintQueueLimit = 8192;

// Waits until every entry queued so far (and the line telling of left-out ones) is in the file:
// for tests and readers of the log in this process. Returns at once on the writer thread itself
// and when no writer runs.
void DbgPrintFlush();

// The seam of the writes (tests): seam(path) is called on the writing thread each time it is about
// to open the log file, before the first entry of a run deletes the old one; a test holds it there
// to play a disk that does not answer. Empty: none.
void SetDbgPrintWriteSeam(std::function<void(const std::string& path)> seam);

// A new auto-reset, non-signalled event named "<base>_<number>_<low 32 bits of the performance
// counter as 8 hex digits>". Never null.
std::unique_ptr<platform::Event> SozdEvent(const char* baseName, int32_t number);

namespace dbgprint_detail {
// Starts a new "run" for tests (after a flush): the next logging call deletes the file again and
// the path is rebuilt.
void ResetForTests();
// Ends the writer as the process's end does (written what was queued; later lines are written by
// their callers at once), for tests in a child process.
void EndWriterForTests();
// The message formatting alone (without prefix and file), for tests.
std::string FormatMessage(const char* format, const int32_t* a1, const uint32_t* a2, const int32_t* a3);
}  // namespace dbgprint_detail
