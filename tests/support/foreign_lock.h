// Another program's registry transaction: the hive's lock file ("<hive>.lock") held until Release,
// as platform::RegistryHive takes it for every write. Header-only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

class ForeignLock {
 public:
  explicit ForeignLock(const std::filesystem::path& hive) {
    fd_ = ::open((hive.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool Locked() const { return locked_; }
  void Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace testsupport
