// The archive's catalog "Contents.ini" (Windows-1251 ini text) as the programs read it: the
// sections, those of a date and of the last date, each entry's keys read as the browser reads
// them, the next local number of the day; the text codec alone with its round trip; and a
// recording's mark "Recording.ini" read back into a catalog entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/ini_file.h"
#include "channels/recording/interrupted_recording.h"
#include "fuzz/fuzz_support.h"

namespace {

volatile double contentsSink = 0;

void ReadEntry(TIniFile& ini, const std::string& section) {
  contentsSink = contentsSink + ini.ReadFloat(section, "Date", 0) + ini.ReadFloat(section, "TimeStart", 0) +
                 ini.ReadFloat(section, "TimeStop", 0) + ini.ReadFloat(section, "PreciseTime", 0) +
                 ini.ReadInteger(section, "LocalNumber", 0) +
                 (ini.ReadBool(section, "Merging", false) ? 1 : 0);
  const std::string name = ini.ReadString(section, "ExperimentName", "");
  if (const auto date = DateWithDotsToDateTime(ini.ReadString(section, "Date", "")))
    contentsSink = contentsSink + *date;
  ExperimentInfo info;
  archive::SetExperimentName(info, name);
  archive::SetRelativePath(info, section);
  contentsSink =
      contentsSink + archive::GetExperimentName(info).size() + archive::GetRelativePath(info).size();
  for (const std::string& key : ini.ReadSection(section)) contentsSink = contentsSink + key.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    TIniFile ini;
    ini.Parse(text);
    const std::string printed = ini.Serialize();
    TIniFile again;
    again.Parse(printed);
    // What the codec writes it reads back as it wrote it.
    if (again.Serialize() != printed) __builtin_trap();
  }
  ExperimentInfo mark;
  recording_mark::ParseMark(text, mark);

  const std::filesystem::path root = fuzzsupport::Scratch::Folder() / "Archive";
  std::filesystem::create_directories(root);
  fuzzsupport::WriteFile(root / archive::kIndexFileName, std::span<const uint8_t>(data, size));
  TArchiveContents contents(root.string());
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  std::vector<std::string> ofDate;
  contents.ReadSectionsOfLastDate(ofDate);
  contents.ReadSectionsOfDate(46000.0, ofDate);
  for (size_t i = 0; i < sections.size() && i < 64; ++i) ReadEntry(contents.IniFile(), sections[i]);
  contentsSink = contentsSink + contents.GetNextLocalNumber(46000.0);
  return 0;
}
