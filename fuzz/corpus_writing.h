// What both seed writers (fuzz_make_corpus, fuzz_make_program_corpus) write seeds with: a seed
// file under the output folder, a file read whole, and a file framed with its 16-bit length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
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

}  // namespace corpus
