// Recordings that never reached their stop (the program was killed or crashed, the machine lost
// power) and their completion, so that what reached the disk is listed and opens like any
// experiment.
//
// While a recording runs, its experiment folder holds the mark "Recording.ini": the catalog entry
// it will get (ini text, one section named by the relative path), locked by the recording
// process (flock) for as long as it records. A mark that no process holds belongs to an
// interrupted recording. Completing it: each channel's files are completed from their journal
// (archive::CompleteInterruptedChannel), ending not before the channel's last event; its
// AdapterParametrs gets the extremes of the level-0 records kept; a channel so completed gets a
// stop event "Запись прервана" at its end in its AdapterEvents (none after a stop or a saved
// fragment's end); the catalog gets the entry (its stop the start plus the longest channel),
// unless it has it already; the mark goes last.
// A completion killed half-way is simply done again.
//
// Nothing recorded is removed. A channel whose files cannot be completed is left as it is and
// named in the result; the mark is then kept only when trying again may help (a write that
// failed), so a lasting fault is reported once. A channel whose journal the completion refuses
// (damaged, or another channel's) is completed from its level 0 alone, with the components its
// events tell (a saved fragment's or a recording's) and the breaks they tell (a pause, a
// transducer or a decoder that dropped out), and named in the result with the reason. A channel
// killed while its files were made is completed from what level 0 holds (its files made anew,
// empty, when not all of them were there); one left without a sample is named. Temporary files of
// the recorder's are removed from every channel, completed or not.
//
// An experiment that kept no sample at all (killed while its recording waited for its devices, or
// before any channel wrote) is not listed: its files are removed, and the result says so. So is one
// whose mark was renamed to archive::kDiscardedMarkFileName (a fragment save that failed, killed
// before it had removed itself).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "archive/direct_access.h"

namespace recording_mark {

inline constexpr const char* kFileName = archive::kRecordingMarkFileName;
// The stop event of a channel whose recording was interrupted.
inline constexpr char kInterruptedText[] = "Запись прервана";

// The mark's bytes (Windows-1251 ini text) for the entry.
std::string MarkText(const ExperimentInfo& info);
// The entry a mark holds; false when the text holds none (no section, or no valid date).
bool ParseMark(std::string_view text, ExperimentInfo& info);

}  // namespace recording_mark

// What the completion of one experiment found and did.
struct ExperimentCompletion {
  enum class Status {
    kCompleted,  // listed in the catalog now (channels named in problems excepted)
    kBusy,       // a recording in progress holds it: left alone
    kFailed,     // nothing could be completed (see problem)
    kRemoved,    // nothing of it was to stay (see problem): its files removed, not listed
  };
  Status status = Status::kFailed;
  std::filesystem::path folder;
  std::string relativePath;  // "MMM-yy\Ddd\Experiment.nnn"
  std::string name;          // UTF-8
  double seconds = 0;        // the recording's length: the largest end time of its channels
  std::vector<std::pair<int32_t, archive::ChannelCompletionResult>> channels;
  std::string problem;    // UTF-8, empty when all went well; names the channels left as they were
  bool markKept = false;  // the mark stays for another attempt
};

// Experiment folders (root/month/day/experiment) that hold a mark (or a mark renamed when the
// recording was given up), in path order. A recording in progress is among them; the completion
// tells it apart.
std::vector<std::filesystem::path> FindInterruptedExperiments(const std::filesystem::path& root);

// Removes through io what the recorder makes in an experiment folder: each channel folder's files
// (level files, table, journal, the channel's records, their temporary files), then the
// experiment's own (GlobalParametrs, the reserve and the other temporary files), the marks last,
// then the folders left empty. A file of any other name is left, and its folder with it.
void RemoveExperimentFiles(const std::filesystem::path& folder, archive::ArchiveFileIo& io);

// Completes the experiment of `folder` below `root`. io: the operations on its files and on the
// catalog (null: the real files).
ExperimentCompletion CompleteInterruptedExperiment(const std::filesystem::path& root,
                                                   const std::filesystem::path& folder,
                                                   archive::ArchiveFileIo* io = nullptr);

// Finds and completes every interrupted experiment below the root; recordings in progress are
// left out of the result. stop (may be empty) is asked before each experiment: once it says true
// the rest keep their marks for the next start (the program is closing; an experiment is never
// left half completed for it).
std::vector<ExperimentCompletion> CompleteInterruptedExperiments(const std::filesystem::path& root,
                                                                 archive::ArchiveFileIo* io = nullptr,
                                                                 const std::function<bool()>& stop = {});

// The line for the work protocol or a box: "Запись прервана: …".
std::string CompletionText(const ExperimentCompletion& completion);
