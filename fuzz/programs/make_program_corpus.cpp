// fuzz_make_program_corpus <folder>: writes the seeds of the fuzz programs over the programs' own
// parsers (config_file, setup_answers, tamsin_opening) into <folder>/<name>/, each made by the
// tree's own writers (the Configurator's file writer, Initiator's request builders, the archive
// writer and the recorder's serialisers), framed the way each program takes its input. The
// committed seeds in fuzz/corpus/ come from here and from fuzz_make_corpus.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "archive/ini_file.h"
#include "channels/recording/experiment_files.h"
#include "configurator/config_file.h"
#include "configurator/config_io.h"
#include "fuzz/corpus_writing.h"
#include "initiator/setup_frames.h"

namespace fs = std::filesystem;
using corpus::Bytes;
using corpus::PutSized;
using corpus::ReadAll;
using corpus::Seed;

namespace {

// ---- The Configurator's configuration file ---------------------------------------------------------

// The editor's defaults; two channels (a D31 on COM3 at 115200, a CAN channel at 250 kbit/s with
// sensor axes), and the same two in a file an older version left with a section and a comment of
// its own (kept in place by the editor's writes).
void ConfigFileSeeds() {
  GlobalSettings g;
  configurator::SetDefaultGlobals(g);
  configurator::ChannelTable channels;
  for (ChannelConfig& c : channels) configurator::SetDefaultChannelConfig(c);
  TIniFile defaults;
  configurator::WriteConfigToIni(defaults, g, channels, 1);
  const std::string d = defaults.Serialize();
  Seed("config_file", "defaults", Bytes(d.begin(), d.end()));

  g.KolKan = 2;
  g.KUZ = 4;
  channels[0].DecoderType = 9;
  channels[0].ComPortNumber = 3;
  channels[0].ComPortSpeed = 115200;
  channels[0].SetIdText("a1b2c3d4");
  channels[0].Sensors[0].MaxY = 500;
  channels[0].Sensors[0].MinY = -500;
  channels[1].DecoderType = 15;
  channels[1].CANBaudRate = 250000;
  channels[1].Sensors[1].GraphColor = 0x0000FF;
  TIniFile two;
  configurator::WriteConfigToIni(two, g, channels, 2);
  const std::string t = two.Serialize();
  Seed("config_file", "two-channels", Bytes(t.begin(), t.end()));
  const std::string older = "; written by an older version\r\n[Older]\r\nKey=1\r\n" + t;
  Seed("config_file", "older-file", Bytes(older.begin(), older.end()));
}

// ---- Initiator's set-up answers ----------------------------------------------------------------------

// For every decoder type of the list: the error answer a decoder gives the connection test (the
// answer Initiator looks for), the test echoed (a decoder set to answer normally), and the echo
// of INIT_DEVICE with the new address the fuzz program sends.
void SetupAnswerSeeds() {
  const uint8_t address = 1;
  for (int index = 0; index < initiator::kDecoderTypeCount; ++index) {
    const uint8_t code = initiator::DecoderCodeOfIndex(index);
    const uint8_t test = static_cast<uint8_t>(index << 1);
    const uint8_t init = static_cast<uint8_t>(test | 1);
    const std::string name = std::to_string(code);
    Bytes error{test, address};
    const Bytes errorAnswer = initiator::WithCrc({0x80, 0x01});
    error.insert(error.end(), errorAnswer.begin(), errorAnswer.end());
    Seed("setup_answers", "error-answer-" + name, error);
    Bytes echo{test, address};
    const Bytes echoAnswer = initiator::WithCrc(initiator::TestRequest(code, address));
    echo.insert(echo.end(), echoAnswer.begin(), echoAnswer.end());
    Seed("setup_answers", "test-echoed-" + name, echo);
    initiator::NewParameters p;
    p.address = static_cast<uint8_t>(address + 1);
    Bytes initEcho{init, address};
    const Bytes initAnswer = initiator::WithCrc(initiator::InitDeviceRequest(code, address, p));
    initEcho.insert(initEcho.end(), initAnswer.begin(), initAnswer.end());
    Seed("setup_answers", "init-echoed-" + name, initEcho);
  }
}

// ---- Tamsin's opening of an experiment -------------------------------------------------------------

// A recorded channel of `components` components and `records` level-0 records in two fragments, its
// files in the order the fuzz program takes them (AdapterParametrs, BreakTable, Level0..Level7).
Bytes RecordedChannel(const fs::path& folder, int32_t components, int records) {
  fs::create_directories(folder);
  const std::array<uint8_t, archive::kMaxComponents> kinds{};
  TDirectAccess writer(1, 0);
  if (writer.Open(false, 1, folder.string(), components, kinds.data()) != 0) return {};
  double t = 0;
  for (int fragment = 0; fragment < 2; ++fragment) {
    for (int i = 0; i < records / 2; ++i) {
      SampleRecord s;
      s.Time = t;
      for (int c = 0; c < components; ++c) s.SetValue(c, static_cast<float>(i * (c + 1)) * 0.5f);
      writer.AddRecord(s);
      t += 0.0002;
    }
    if (fragment == 0) {
      writer.Break(1);
      writer.Recovery();
    }
    t += 0.5;
  }
  writer.Close(t);
  ChannelConfig config;
  config.DecoderType = 9;
  for (int c = 0; c < components; ++c) config.Sensors[size_t(c)].InUse = 1;
  const auto parameters = experiment_files::SerializeAdapterParametrs(config);
  Bytes packed;
  PutSized(packed, Bytes(parameters.begin(), parameters.end()));
  PutSized(packed, ReadAll(folder / "BreakTable"));
  for (int level = 0; level < archive::kLevelCount; ++level)
    PutSized(packed, ReadAll(folder / ("Level" + std::to_string(level))));
  return packed;
}

// An experiment of two channels (one component, three) and one of three slots whose second
// channel recorded no sample.
void TamsinOpeningSeeds(const fs::path& work) {
  GlobalParametrs g;
  g.AxisMax = 10;
  g.KUZ = 1;
  g.IntervObnov = 5;
  g.AllowableLewelsVisible = 3;
  for (const int slots : {2, 3}) {
    g.KolKan = slots;
    const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
    Bytes packed{static_cast<uint8_t>(slots)};
    PutSized(packed, Bytes(gi.begin(), gi.end()));
    for (int s = 0; s < slots; ++s) {
      const int records = slots == 3 && s == 1 ? 0 : 120;
      const Bytes channel =
          RecordedChannel(work / ("Experiment" + std::to_string(slots)) / archive::AdapterFolderName(s + 1),
                          s == 0 ? 1 : 3, records);
      packed.insert(packed.end(), channel.begin(), channel.end());
    }
    Seed("tamsin_opening", slots == 2 ? "two-channels" : "channel-without-samples", packed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return corpus::RunWriter(argc, argv, "fuzz-program-corpus", [](const fs::path& work) {
    ConfigFileSeeds();
    SetupAnswerSeeds();
    TamsinOpeningSeeds(work);
  });
}
