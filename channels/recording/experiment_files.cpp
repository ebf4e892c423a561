/*
 * Converts an experiment's side files between structs and fixed byte layouts, and reads them back
 * with their lengths checked. The serialisers only build bytes in memory; writing them to disk is
 * left to the caller. Each reader loads a bounded number of bytes through ReadBounded, returns
 * early if that fails, and only then checks the length and parses. ReadBounded goes either through
 * the archive's file seam or straight to POSIX calls, with the same results for the caller.
 */
#include "channels/recording/experiment_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "foundation/byte_image.h"

// Fields are placed one by one at fixed offsets because the struct cannot be copied whole: its
// members fill 22 bytes, but alignment of the double normally pads it to 24.
GlobalParametrsImage SerializeGlobalParametrs(const GlobalParametrs& g) {
  GlobalParametrsImage image{};
  std::span<uint8_t> out(image);
  byte_image::PutLe<uint64_t>(out, 0, std::bit_cast<uint64_t>(g.AxisMax));
  byte_image::PutLe<int32_t>(out, 8, g.KolKan);
  byte_image::PutLe<int32_t>(out, 12, g.IntervObnov);
  byte_image::PutLe<int32_t>(out, 16, g.KUZ);
  image[20] = g.Reserved;
  image[21] = g.AllowableLewelsVisible;
  return image;
}

bool ParseGlobalParametrs(std::span<const uint8_t> image, GlobalParametrs& out) {
  if (image.size() != kGlobalParametrsSize) return false;
  GlobalParametrs g;
  g.AxisMax = std::bit_cast<double>(byte_image::GetLe<uint64_t>(image, 0));
  g.KolKan = byte_image::GetLe<int32_t>(image, 8);
  g.IntervObnov = byte_image::GetLe<int32_t>(image, 12);
  g.KUZ = byte_image::GetLe<int32_t>(image, 16);
  g.Reserved = image[20];
  g.AllowableLewelsVisible = image[21];
  out = g;
  return true;
}

GlobalParametrs MakeGlobalParametrs(const GlobalSettings& settings, uint8_t allowableLevelsVisible,
                                    bool fragment) {
  GlobalParametrs g;
  g.AxisMax = static_cast<double>(settings.AxisMaxInt);
  g.KolKan = settings.KolKan;
  // An IntervObnov of 1 is stored as 5. NaN fails the isfinite test below and so ends up as the
  // largest int32.
  const double interval = static_cast<double>(settings.IntervObnov) / 0.2;
  // Truncated toward zero; a value outside int32 is clamped rather than undefined.
  g.IntervObnov = std::isfinite(interval) && std::fabs(interval) < 2147483647.0
                      ? static_cast<int32_t>(interval)
                      : std::numeric_limits<int32_t>::max();
  // The settings' factor is ignored for a fragment, so a KUZ of 5 there is still stored as 1.
  g.KUZ = fragment ? 1 : settings.KUZ;
  g.Reserved = 0;
  g.AllowableLewelsVisible = allowableLevelsVisible;
  return g;
}

namespace experiment_files {

std::vector<uint8_t> SerializeAdapterEvents(std::span<const SobitieRecord> events) {
  // No cap is applied here, so the caller must pass at most 100 events or ReadAdapterEvents will
  // refuse the file. An empty span gives an empty image.
  std::vector<uint8_t> bytes(events.size() * kSobitieRecordSize);
  for (size_t i = 0; i < events.size(); ++i) {
    SerializeSobitieRecord(events[i], std::span<uint8_t, kSobitieRecordSize>(
                                          bytes.data() + i * kSobitieRecordSize, kSobitieRecordSize));
  }
  return bytes;
}

std::array<uint8_t, kAdapterParametrsSize> SerializeAdapterParametrs(const ChannelConfig& config) {
  // The whole config is serialised and its tail cut off: 1,843 of 1,845 bytes are kept.
  // ReadAdapterParametrs accepts the shorter form.
  const ChannelConfigImage whole = SerializeChannelConfig(config);
  std::array<uint8_t, kAdapterParametrsSize> out{};
  std::copy_n(whole.begin(), kAdapterParametrsSize, out.begin());
  return out;
}

namespace {

// Reads at most limit + 1 bytes through the seam, so a file longer than the limit is seen as such.
ReadResult ReadBoundedThrough(archive::ArchiveFileIo& io, const std::filesystem::path& file, size_t limit,
                              std::vector<uint8_t>& bytes) {
  const int fd = io.Open(file.string(), false);
  if (fd < 0) return ReadResult::kMissing;
  // The extra byte is what exposes a long file: with a limit of 22, a 30-byte file yields 23
  // bytes, which the caller's length check then refuses.
  bytes.assign(limit + 1, 0);
  size_t have = 0;
  ReadResult result = ReadResult::kOk;
  while (have < bytes.size()) {
    // A read may return fewer bytes than asked for, so the loop goes on from offset have until the
    // buffer is full or the file ends. The seam gives errors as negative codes in the result, not
    // in errno.
    const int64_t n = io.ReadAt(fd, bytes.data() + have, bytes.size() - have, have);
    if (n < 0) {
      if (n == -EINTR) continue;
      result = ReadResult::kReadError;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  io.Close(fd);
  // After a read error this still leaves the partial bytes, so callers must look at the result
  // before parsing.
  bytes.resize(have);
  return result;
}

// Reads at most limit + 1 bytes, so a file longer than the limit is seen as such.
ReadResult ReadBounded(const std::filesystem::path& file, size_t limit, std::vector<uint8_t>& bytes,
                       archive::ArchiveFileIo* io) {
  if (io != nullptr) return ReadBoundedThrough(*io, file, limit, bytes);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Every failure to open counts as kMissing, a refused permission as much as an absent file.
  if (fd < 0) return ReadResult::kMissing;
  bytes.assign(limit + 1, 0);
  size_t have = 0;
  ReadResult result = ReadResult::kOk;
  while (have < bytes.size()) {
    // Unlike the seam's ReadAt, read moves the file position itself, so no offset is passed.
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      result = ReadResult::kReadError;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
  return result;
}

}  // namespace

ReadResult ReadGlobalParametrs(const std::filesystem::path& file, GlobalParametrs& out,
                               archive::ArchiveFileIo* io) {
  std::vector<uint8_t> bytes;
  const ReadResult r = ReadBounded(file, kGlobalParametrsSize, bytes, io);
  if (r != ReadResult::kOk) return r;
  return ParseGlobalParametrs(bytes, out) ? ReadResult::kOk : ReadResult::kBadLength;
}

ReadResult ReadAdapterParametrs(const std::filesystem::path& file, ChannelConfig& out,
                                archive::ArchiveFileIo* io) {
  std::vector<uint8_t> bytes;
  // The limit only bounds the top end; whether a shorter image is acceptable is decided by
  // ParseChannelConfig.
  const ReadResult r = ReadBounded(file, kAdapterParametrsReadLimit, bytes, io);
  if (r != ReadResult::kOk) return r;
  return ParseChannelConfig(bytes, out) ? ReadResult::kOk : ReadResult::kBadLength;
}

ReadResult ReadAdapterDifferences(const std::filesystem::path& file, DecoderDifferences& out,
                                  archive::ArchiveFileIo* io) {
  std::vector<uint8_t> bytes;
  const ReadResult r = ReadBounded(file, kDecoderDifferencesSize, bytes, io);
  if (r != ReadResult::kOk) return r;
  return ParseDecoderDifferences(bytes, out) ? ReadResult::kOk : ReadResult::kBadLength;
}

ReadResult ReadAdapterEvents(const std::filesystem::path& file, std::vector<SobitieRecord>& out,
                             archive::ArchiveFileIo* io) {
  // Has to stay in step with kMaxHandedEvents, a separate constant: if only that one were raised,
  // longer event files would be refused here.
  constexpr size_t kMaxRecords = 100;
  std::vector<uint8_t> bytes;
  const ReadResult r = ReadBounded(file, kMaxRecords * kSobitieRecordSize, bytes, io);
  if (r != ReadResult::kOk) return r;
  // A full file is 14,000 bytes; one byte more already fails the remainder test. An empty file
  // passes and gives kOk with no events.
  if (bytes.size() % kSobitieRecordSize != 0 || bytes.size() > kMaxRecords * kSobitieRecordSize)
    return ReadResult::kBadLength;
  // Records are parsed into a local vector and moved to out at the end, so the caller's list is
  // replaced in one step.
  std::vector<SobitieRecord> events(bytes.size() / kSobitieRecordSize);
  for (size_t i = 0; i < events.size(); ++i) {
    ParseSobitieRecord(std::span<const uint8_t>(bytes.data() + i * kSobitieRecordSize, kSobitieRecordSize),
                       events[i]);
  }
  out = std::move(events);
  return ReadResult::kOk;
}

}  // namespace experiment_files
