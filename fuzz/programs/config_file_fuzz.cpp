// The Configurator's configuration file (".ctr") as it reads one a user loads: the bytes as the
// file, read into the editor's settings from its defaults (ReadConfigFromFile), written back into
// the same file in place as the editor saves it (WriteConfigToFile: sections and keys it does not
// write stay), and read again from the defaults. The second reading must give what the first gave:
// what the editor takes from a file, it writes so that it takes the same again.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/ini_file.h"
#include "configurator/config_file.h"
#include "configurator/config_io.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Settings {
  GlobalSettings global;
  configurator::ChannelTable channels;
  int decoders = 0;
};

void ReadFrom(const std::filesystem::path& file, Settings& s) {
  configurator::SetDefaultGlobals(s.global);
  for (ChannelConfig& c : s.channels) configurator::SetDefaultChannelConfig(c);
  s.decoders = 1;
  configurator::ReadConfigFromFile(file, s.global, s.channels, s.decoders);
}

// The settings as the editor writes them into an empty file.
std::string Written(const Settings& s) {
  TIniFile ini;
  configurator::WriteConfigToIni(ini, s.global, s.channels, s.decoders);
  return ini.Serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::Scratch::Folder() / "fuzz.ctr";
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  Settings first;
  ReadFrom(file, first);
  if (configurator::WriteConfigToFile(file, first.global, first.channels, first.decoders) != 0) return 0;
  Settings second;
  ReadFrom(file, second);
  if (second.decoders != first.decoders || Written(second) != Written(first)) __builtin_trap();
  return 0;
}
