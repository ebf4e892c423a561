// remote_serve <base port> <channel 1..8> <type 4|14> <averaging factor>
// Serves one simulated channel to remote clients (request port base + channel, data port
// base + channel + 10) until its standard input closes or it is killed. Prints "ready" once the
// server listens, "failed" when it cannot.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "decoders/decoder.h"
#include "decoders/decoder_params.h"
#include "decoders/simulator/simulator_factory.h"
#include "platform/sync.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: remote_serve <base port> <channel> <type> <averaging factor>\n");
    return 2;
  }
  DecoderParams params;
  params.ServerMode = 1;
  params.ServerBasePortNumber = static_cast<uint32_t>(std::atoi(argv[1]));
  const uint32_t channel = static_cast<uint32_t>(std::atoi(argv[2]));
  const int type = std::atoi(argv[3]);
  params.DecoderType = static_cast<uint8_t>(type);
  params.AveragingFactor = static_cast<uint16_t>(std::atoi(argv[4]));
  params.SpeedMeasurementPeriod = 1000;
  std::unique_ptr<TDecoder> decoder = CreateSimulatorDecoder(type, channel, 0, &params);
  if (!decoder || decoder->ServerOpenResult != 0) {
    std::printf("failed\n");
    std::fflush(stdout);
    return 1;
  }
  decoder->Open(platform::PerformanceCounter(), 1);
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  decoder->Close();
  decoder->CloseServerConnector();
  return 0;
}
