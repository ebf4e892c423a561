/*
 * Writes the bytes to a uniquely named sibling file and renames it over the target as the last
 * step, so a failure anywhere earlier leaves the target untouched.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

int ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, bool durable) {
  static std::atomic<uint32_t> serial{0};  // two writers of one process never share a temporary file
  std::filesystem::path temp = file;
  temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t done = 0;
  int rc = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The flush has to come before the rename: otherwise a power loss could leave the target's name
  // on data that never reached the disk.
  if (rc == 0 && durable && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(temp.c_str(), file.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

}  // namespace platform
