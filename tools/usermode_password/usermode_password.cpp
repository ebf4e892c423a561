// usermode_password administrator|calibrator        reads the new password from stdin (one line)
// usermode_password administrator|calibrator --reset the built-in password applies again
//
// Writes Software\Kadren\Transducer\UserModes in the current user's store ($TRANSDUCER_REGISTRY
// when set).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "channels/recording/user_modes.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: usermode_password administrator|calibrator [--reset]\n");
  return 2;
}

// Returns one line without its line ending. The prompt goes to stderr and echo is switched off
// only when stdin is a terminal, so piped input is read with neither.
std::string ReadPassword() {
  const bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::fprintf(stderr, "New password: ");
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // When input ends before any text, getline leaves this empty, and main refuses it just as it
  // refuses a blank line.
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // With echo off the user's Enter does not show, so the line break is printed here.
    std::fprintf(stderr, "\n");
  }
  // getline drops '\n' but keeps the '\r' of a CRLF ending: "abc\r\n" arrives as "abc\r", and the
  // '\r' would otherwise become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  const std::string who = argv[1];
  UserMode mode;
  if (who == "administrator")
    mode = UserMode::Administrator;
  else if (who == "calibrator")
    mode = UserMode::Calibrator;
  else
    return Usage();
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  if (argc == 3) {
    if (std::string(argv[2]) != "--reset") return Usage();
    const platform::RegStatus st = ResetUserModePassword(mode, hive);
    // Missing counts as success here, though not when a password is set below.
    if (st != platform::RegStatus::Ok && st != platform::RegStatus::Missing) {
      std::fprintf(stderr, "cannot write %s\n", hive.path().c_str());
      return 1;
    }
    return 0;
  }
  const std::string password = ReadPassword();
  if (password.empty()) {
    std::fprintf(stderr, "empty password refused\n");
    return 1;
  }
  if (SetUserModePassword(mode, password, hive) != platform::RegStatus::Ok) {
    std::fprintf(stderr, "cannot write %s\n", hive.path().c_str());
    return 1;
  }
  return 0;
}
