/*
 * Runs a server program as a child process, with pipes on its standard input and output. Start
 * spawns it and waits for its ready line. The destructor ends the child's input first and kills
 * only after a wait, whereas Kill does so at once.
 */
#include "devicesim/remote_serve_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace devicesim {

RemoteServeProcess::~RemoteServeProcess() {
  if (input_ >= 0) ::close(input_);  // the server closes itself at the end of its input
  input_ = -1;
  if (pid_ > 0) {
    // waitpid gives 0 while the child still runs; 500 polls 10 ms apart allow it about 5 s.
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill();
}

bool RemoteServeProcess::Start(uint32_t base, int channel, int type, int averaging) {
  // Ends a child left from an earlier Start, whose pid and pipes would otherwise be overwritten.
  Kill();
  int toChild[2];
  int fromChild[2];
  // Close-on-exec, so that no later child holds this one's input open.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 do not inherit close-on-exec, so the child keeps these two while
  // the originals close.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::string args[] = {program_, std::to_string(base), std::to_string(channel), std::to_string(type),
                        std::to_string(averaging)};
  // argv points into args, which must therefore outlive the spawn call.
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
  const int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  input_ = toChild[1];
  output_ = ::fdopen(fromChild[0], "r");
  if (rc != 0) {
    // A failed spawn leaves pid_ unspecified; -1 keeps Kill from signalling it.
    pid_ = -1;
    Release();
    return false;
  }
  char line[64] = {};
  // Blocks without a time limit, but a child that exits early ends the read. After a false result
  // here the child may still run until Kill, another Start or the destructor.
  return output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr &&
         std::string(line) == "ready\n";
}

void RemoteServeProcess::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  Release();
}

void RemoteServeProcess::Release() {
  // fclose also closes the pipe descriptor beneath the stream.
  if (output_) std::fclose(output_);
  output_ = nullptr;
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

}  // namespace devicesim
