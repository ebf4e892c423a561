// The settings store's file (the registry export text) as its reader takes it: parsed, printed
// and parsed again (what the store writes it must read back the same), and read through the
// store's key-at-a-time view as the programs read their settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry.h"

namespace {

volatile size_t registrySink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegistryData parsed;
  if (parsed.Parse(text)) {
    const std::string printed = parsed.Print();
    platform::RegistryData again;
    if (!again.Parse(printed) || again.Print() != printed) __builtin_trap();
  }
  // The same bytes as the hive file of a store.
  const auto file = fuzzsupport::Scratch::Folder() / "fuzz.reg";
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  platform::RegistryHive hive(file);
  platform::RegistryData snapshot;
  if (hive.Snapshot(snapshot) != platform::RegStatus::Ok) return 0;
  for (const auto& key : snapshot.keys()) {
    std::vector<std::string> names;
    hive.ValueNames(key.path, names);
    hive.SubKeyNames(key.path, names);
    for (const auto& value : key.values) {
      uint32_t dword = 0;
      std::string string;
      std::vector<uint8_t> binary;
      hive.ReadDword(key.path, value.name, dword);
      hive.ReadString(key.path, value.name, string);
      hive.ReadBinary(key.path, value.name, binary);
      registrySink = registrySink + dword + string.size() + binary.size();
    }
    platform::TRegistry reg(hive);
    if (reg.OpenKeyReadOnly(key.path)) {
      for (const auto& value : key.values) {
        int32_t integer = 0;
        double number = 0;
        bool flag = false;
        reg.ReadInteger(value.name, integer);
        reg.ReadFloat(value.name, number);
        reg.ReadBool(value.name, flag);
      }
    }
  }
  return 0;
}
