// A served simulated channel in a process of its own: the program remote_serve started with
// posix_spawn, ready once it has printed "ready". Kill ends it at once (SIGKILL); the destructor
// lets it close itself (end of its input) and kills it if it does not within 5 s.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace devicesim {

class RemoteServeProcess {
 public:
  explicit RemoteServeProcess(std::string program) : program_(std::move(program)) {}
  ~RemoteServeProcess();
  RemoteServeProcess(const RemoteServeProcess&) = delete;
  RemoteServeProcess& operator=(const RemoteServeProcess&) = delete;

  // Serves channel (1..8) of decoder type (4 or 14) at the averaging factor on base + channel and
  // base + channel + 10; true once it listens.
  bool Start(uint32_t base, int channel, int type = 4, int averaging = 1);
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  void Release();
  const std::string program_;
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

}  // namespace devicesim
