// demo_hive [--channels N] [--remote K PORT] <registry file> <archive folder>: seeds the demo
// configuration of scripts/run.sh (two simulated channels, or N from 1 to 8) into a registry
// file that has none yet; an existing configuration is left as it is. With --remote, channel K
// of a newly seeded configuration is a remote channel served at 127.0.0.1, base port PORT,
// server channel 1 (the walk points it at a port nobody serves). Exit status 0 when the file
// holds a configuration afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "channels/recording/config_store.h"
#include "decoders/decoder_codes.h"

int main(int argc, char** argv) {
  int channels = 2;
  int remote = 0;
  long remotePort = 0;
  int first = 1;
  bool usage = false;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    if (std::strcmp(argv[first], "--channels") == 0 && first + 1 < argc) {
      channels = std::atoi(argv[first + 1]);
      first += 2;
    } else if (std::strcmp(argv[first], "--remote") == 0 && first + 2 < argc) {
      remote = std::atoi(argv[first + 1]);
      remotePort = std::atol(argv[first + 2]);
      first += 3;
    } else {
      usage = true;
      break;
    }
  }
  if (usage || argc - first != 2 || channels < 1 || channels > 8 || remote < 0 || remote > channels ||
      (remote > 0 && (remotePort < 1 || remotePort > 65000))) {
    std::fprintf(stderr,
                 "usage: demo_hive [--channels 1..8] [--remote <channel> <base port>] <registry file> "
                 "<archive folder>\n");
    return 2;
  }
  platform::RegistryHive hive{std::filesystem::path(argv[first])};
  switch (SeedDemoConfiguration(hive, argv[first + 1], channels)) {
    case DemoSeed::Seeded: {
      if (remote > 0) {
        const platform::RegStatus st = hive.Update([&](platform::RegistryData& data) {
          platform::RegistryData::Key& channel = data.CreateKey(ChannelKey(remote));
          platform::RegistryData::SetValue(channel, "DecoderType", uint32_t{kTypeRemote});
          platform::RegistryData::SetValue(channel, "ServerAddress", std::string("127.0.0.1"));
          platform::RegistryData::SetValue(channel, "ServerBasePortNumber", uint32_t(remotePort));
          platform::RegistryData::SetValue(channel, "ServerChannelNumber", uint32_t{1});
          return true;
        });
        if (st != platform::RegStatus::Ok) break;
      }
      std::printf("Demo configuration written to %s\n", argv[first]);
      return 0;
    }
    case DemoSeed::AlreadyConfigured:
      return 0;
    case DemoSeed::Failed:
      break;
  }
  std::fprintf(stderr, "demo_hive: cannot write %s or create %s\n", argv[first], argv[first + 1]);
  return 1;
}
