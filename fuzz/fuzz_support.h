// What the fuzz programs share: a cursor over the fuzzer's bytes and a private scratch folder
// (HOME, Documents and the registry file of the process point into it, so a parser that logs or
// looks up a setting never touches the user's files). Included by exactly one source per program:
// it defines LLVMFuzzerInitialize.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

namespace fuzzsupport {

// Takes the fuzzer's bytes from the front; what runs out reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  size_t Left() const { return size_ - at_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // Up to n bytes (fewer at the end).
  std::span<const uint8_t> Take(size_t n) {
    const size_t k = n < Left() ? n : Left();
    std::span<const uint8_t> out(data_ + at_, k);
    at_ += k;
    return out;
  }
  std::span<const uint8_t> Rest() { return Take(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The process's scratch folder, made on first use and removed at exit.
class Scratch {
 public:
  static const std::filesystem::path& Folder() { return Instance().folder_; }

 private:
  Scratch() {
    // Memory-backed when there is such a folder: every run writes files.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (!(tmp && *tmp) && ::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/transducer-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "Documents");
    ::setenv("HOME", folder_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (folder_ / "Documents").c_str(), 1);
    ::setenv("TRANSDUCER_REGISTRY", (folder_ / "registry.reg").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  static Scratch& Instance() {
    static Scratch scratch;
    return scratch;
  }
  std::filesystem::path folder_;
};

// Replaces the file with the bytes: a new file each time (a file emptied and written again is
// flushed to the disk at once on ext4, which would cost most of a run's time).
inline void WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fuzzsupport

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Scratch::Folder();
  return 0;
}
