// What both seed writers (fuzz_make_corpus, fuzz_make_program_corpus) write seeds with: a seed
// file under the output folder, a file read whole, a file framed with its 16-bit length, and the
// run of a writer's main in a temporary folder of its own.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/byte_image.h"

namespace corpus {

using Bytes = std::vector<uint8_t>;

// The folder the seeds go to: <it>/<program name>/<seed name>.
inline std::filesystem::path& Out() {
  static std::filesystem::path out;
  return out;
}

inline void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = Out() / target;
  std::filesystem::create_directories(folder);
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's length (16 bits, little-endian), then the file: how the fuzz programs that take
// several files in one input cut it.
inline void PutSized(Bytes& b, const Bytes& file) {
  byte_image::AppendLe<uint16_t>(b, static_cast<uint16_t>(file.size()));
  b.insert(b.end(), file.begin(), file.end());
}

// A seed writer's main: argv[1] is the output folder; the seeds are made in a temporary folder
// that is also HOME and holds the settings store, removed at the end. 0, or 2 on a wrong command
// line, 1 when the folder cannot be made.
inline int RunWriter(int argc, char** argv, const char* workPrefix,
                     const std::function<void(const std::filesystem::path& work)>& write) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  Out() = argv[1];
  std::string pattern = std::string("/tmp/") + workPrefix + "-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) return 1;
  const std::filesystem::path work(made);
  ::setenv("HOME", made, 1);
  ::setenv("XDG_CONFIG_HOME", made, 1);
  ::setenv("TRANSDUCER_REGISTRY", (work / "home.reg").c_str(), 1);
  write(work);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return 0;
}

}  // namespace corpus
