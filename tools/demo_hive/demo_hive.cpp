// demo_hive [--channels N] <registry file> <archive folder>: seeds the demo configuration of
// scripts/run.sh (two simulated channels, or N from 1 to 8) into a registry file that has none
// yet; an existing configuration is left as it is. Exit status 0 when the file holds a
// configuration afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "channels/recording/config_store.h"

int main(int argc, char** argv) {
  int channels = 2;
  int first = 1;
  if (argc == 5 && std::strcmp(argv[1], "--channels") == 0) {
    channels = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first != 2 || channels < 1 || channels > 8) {
    std::fprintf(stderr, "usage: demo_hive [--channels 1..8] <registry file> <archive folder>\n");
    return 2;
  }
  platform::RegistryHive hive{std::filesystem::path(argv[first])};
  switch (SeedDemoConfiguration(hive, argv[first + 1], channels)) {
    case DemoSeed::Seeded:
      std::printf("Demo configuration written to %s\n", argv[first]);
      return 0;
    case DemoSeed::AlreadyConfigured:
      return 0;
    case DemoSeed::Failed:
      break;
  }
  std::fprintf(stderr, "demo_hive: cannot write %s or create %s\n", argv[first], argv[first + 1]);
  return 1;
}
