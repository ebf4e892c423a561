// demo_hive <registry file> <archive folder>: seeds the demo configuration of scripts/run.sh
// (two simulated channels) into a registry file that has none yet; an existing configuration is
// left as it is. Exit status 0 when the file holds a configuration afterwards.
#include <cstdio>
#include <filesystem>

#include "channels/config_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_hive <registry file> <archive folder>\n");
    return 2;
  }
  platform::RegistryHive hive{std::filesystem::path(argv[1])};
  switch (SeedDemoConfiguration(hive, argv[2])) {
    case DemoSeed::Seeded:
      std::printf("Demo configuration written to %s\n", argv[1]);
      return 0;
    case DemoSeed::AlreadyConfigured:
      return 0;
    case DemoSeed::Failed:
      break;
  }
  std::fprintf(stderr, "demo_hive: cannot write %s or create %s\n", argv[1], argv[2]);
  return 1;
}
