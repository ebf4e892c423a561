/*
 * Builds one udev rules file per decoder family and installs or deletes it in the rules folder.
 * The family table feeds every step: rules text, file name and message caption all come from the
 * row that Row finds. Install compares the generated text with the file on disk, replaces the file
 * if they differ, has udev reload, and then probes for a plugged-in device; Remove deletes and
 * reloads. System call errors travel as errno values inside a Result, which ResultMessage turns
 * into the text for the user.
 */
#include "hemlix/udev_rules.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/timeouts.h"

namespace hemlix {

namespace fs = std::filesystem;

const std::vector<FamilyRow>& FamilyTable() {
  static const std::vector<FamilyRow> table = {
      {Family::D34,
       "d34",
       "CBDecoderD34",
       "USB Декодер D34",
       "70-transducer-d34.rules",
       {{kVendorId, 0x0052, false}, {kVendorId, 0x003f, true}}},
      {Family::D38,
       "d38",
       "CBDecoderD38",
       "USB Декодер D38, индикаторы D31(USB), D43(USB)",
       "70-transducer-d38.rules",
       {{kVendorId, 0x0053, false}}},
      {Family::D24,
       "d24",
       "CBDecoderD24",
       "USB Декодер D24/D14",
       "70-transducer-d24.rules",
       {{kVendorId, 0x0012, false}, {kVendorId, 0x0011, false}}},
  };
  return table;
}

const FamilyRow& Row(Family family) {
  for (const FamilyRow& row : FamilyTable())
    if (row.family == family) return row;
  // A value outside the table gets the first row, so callers use the reference without a check.
  return FamilyTable().front();
}

namespace {

// Pads to four lower-case digits as sysfs shows them, because udev compares ATTRS values as text:
// 0x52 must become "0052".
std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", unsigned(v));
  return buf;
}

std::string Comment(Family family) {
  switch (family) {
    case Family::D34:
      return "D34 decoders: WinUSB-class 0052 and HID 003f";
    case Family::D38:
      return "D38 decoders, D31 and D43 indicators with USB: WinUSB-class 0053";
    case Family::D24:
      return "D24 and D14 decoders: classic bulk 0012 and 0011";
  }
  return {};
}

// Serves error texts only; RunCommand hands the unquoted argv to the system.
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (!s.empty()) s += ' ';
    s += ShellQuote(a);
  }
  return s;
}

Result Failure(Family family, int error, std::string text, const fs::path& file) {
  return Result{family, Outcome::Failed, error, std::move(text), file.string()};
}

// Writes text to file through a temporary file beside it and a rename; errno on failure.
int WriteAtomically(const fs::path& file, const std::string& text) {
  // The temporary file lies in the same folder because rename is atomic only within one file
  // system. Its name, such as ".70-transducer-d34.rules.XXXXXX", does not end in ".rules", so udev
  // ignores it while it is being written.
  std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from the bytes already done.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += size_t(n);
  }
  // mkstemp creates the file with mode 0600; fchmod sets 0644 whatever the umask is.
  if (!err && fchmod(fd, 0644) != 0) err = errno;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmpl.c_str(), file.c_str()) != 0) err = errno;
  // After an error the temporary file is still there under its own name; the rules file has not
  // been touched.
  if (err) unlink(tmpl.c_str());
  return err;
}

// 0 and the contents, ENOENT when missing, or another errno.
int ReadWhole(const fs::path& file, std::string& out) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return 0;
}

}  // namespace

// Install compares this text byte for byte with the installed file, so any change in wording here
// makes existing files count as different and be rewritten.
std::string RulesText(Family family) {
  const FamilyRow& row = Row(family);
  std::string s = "# Transducer suite, written by Hemlix (Hemlix --remove " + std::string(row.option) +
                  " deletes it).\n# " + Comment(family) + "\n";
  // Starts with the quote that closes the idProduct value. Of the families in the table, D34 gets
  // two usb lines and one hidraw line, the last for 003f.
  const std::string tail = "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
  for (const UsbId& id : row.ids)
    s += "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"" + Hex4(id.vendor) + "\", ATTRS{idProduct}==\"" +
         Hex4(id.product) + tail;
  for (const UsbId& id : row.ids)
    if (id.hid)
      s += "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" + Hex4(id.vendor) + "\", ATTRS{idProduct}==\"" +
           Hex4(id.product) + tail;
  return s;
}

std::string FindUdevadm() {
  for (const char* p : {"/usr/bin/udevadm", "/bin/udevadm", "/usr/sbin/udevadm", "/sbin/udevadm"})
    if (access(p, X_OK) == 0) return p;
  // With no udevadm found, the usual path is still returned, so that the later run fails with a
  // text naming it.
  return "/usr/bin/udevadm";
}

// Any libudev failure counts as "not present"; Install then reports Registered instead of an
// error.
bool UdevDevicePresent(uint16_t vendor, uint16_t product) {
  udev* u = udev_new();
  if (!u) return false;
  bool found = false;
  if (udev_enumerate* e = udev_enumerate_new(u)) {
    udev_enumerate_add_match_subsystem(e, "usb");
    // Leaves out the interfaces, which are also in the usb subsystem but do not carry the IDs
    // themselves.
    udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
    if (udev_enumerate_scan_devices(e) >= 0) {
      const std::string v = Hex4(vendor), p = Hex4(product);
      udev_list_entry* entry;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        // A device may have been unplugged since the scan.
        if (!d) continue;
        const char* dv = udev_device_get_sysattr_value(d, "idVendor");
        const char* dp = udev_device_get_sysattr_value(d, "idProduct");
        // dv and dp point into d, so they are compared before d is released.
        if (dv && dp && strcasecmp(dv, v.c_str()) == 0 && strcasecmp(dp, p.c_str()) == 0) found = true;
        udev_device_unref(d);
        if (found) break;
      }
    }
    udev_enumerate_unref(e);
  }
  udev_unref(u);
  return found;
}

// argv[0] must be a path, because posix_spawn does not search PATH.
RunResult RunCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return {EINVAL, std::strerror(EINVAL)};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A fixed environment: nothing of the caller's (LD_PRELOAD, PATH, ...) reaches the command.
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char lang[] = "LC_ALL=C";
  char* envp[] = {path, lang, nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno.
  int err = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp);
  if (err != 0) return {err, argv[0] + ": " + std::strerror(err)};

  // Bounded wait through a pidfd; without one (old kernel) a plain wait.
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  // A pidfd becomes readable when the process ends, so poll can wait for it with a time limit.
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, CurrentTimeouts().helperCommandMs);
    while (n < 0 && errno == EINTR);
    close(pidfd);
    if (n == 0) {
      // The killed child still has to be collected by waitpid, or it would remain as a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return {ETIMEDOUT, CommandLine(argv) + ": " + std::strerror(ETIMEDOUT)};
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {errno, CommandLine(argv) + ": " + std::strerror(errno)};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // Death by a signal is reported as the shell does it: SIGKILL, number 9, gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, CommandLine(argv) + ": ended with status " + std::to_string(code)};
}

InstallerEnv InstallerEnv::Host() {
  InstallerEnv env;
  env.udevadm = FindUdevadm();
  env.present = UdevDevicePresent;
  env.run = RunCommand;
  env.root = geteuid() == 0;
  return env;
}

UdevRulesInstaller::UdevRulesInstaller(InstallerEnv env) : env_(std::move(env)) {}

fs::path UdevRulesInstaller::RulesFile(Family family) const {
  return env_.rulesDir / std::string(Row(family).fileName);
}

// The order matters: the trigger replays change events for devices already plugged in, and these
// must meet the reloaded rules.
std::vector<std::vector<std::string>> UdevRulesInstaller::ReloadCommands() const {
  return {{env_.udevadm, "control", "--reload-rules"},
          {env_.udevadm, "trigger", "--action=change", "--subsystem-match=usb", "--subsystem-match=hidraw"}};
}

// Takes the result to report on success and passes it through; the first command that fails ends
// the run and turns it into a failure for the same file.
Result UdevRulesInstaller::RunReload(Result r) {
  for (const auto& argv : ReloadCommands()) {
    RunResult run = env_.run ? env_.run(argv) : RunResult{ENOSYS, std::strerror(ENOSYS)};
    if (run.code != 0) return Failure(r.family, run.code, run.text, r.file);
  }
  return r;
}

Result UdevRulesInstaller::Install(Family family) {
  const fs::path file = RulesFile(family);
  const std::string text = RulesText(family);
  std::string old;
  int err = ReadWhole(file, old);
  if (err == 0 && old == text) return Result{family, Outcome::AlreadyInstalled, 0, {}, file.string()};
  // A file that exists but cannot be read is not overwritten.
  if (err != 0 && err != ENOENT) return Failure(family, err, std::strerror(err), file);
  if ((err = WriteAtomically(file, text)) != 0) return Failure(family, err, std::strerror(err), file);

  Result r = RunReload(Result{family, Outcome::Registered, 0, {}, file.string()});
  if (r.outcome == Outcome::Failed) return r;
  // The probe only chooses between Installed and Registered; the rules are in force either way.
  for (const UsbId& id : Row(family).ids)
    if (env_.present && env_.present(id.vendor, id.product)) {
      r.outcome = Outcome::Installed;
      break;
    }
  return r;
}

Result UdevRulesInstaller::Remove(Family family) {
  const fs::path file = RulesFile(family);
  if (unlink(file.c_str()) != 0) {
    int err = errno;
    // Deleting without looking first leaves no gap between check and deletion; a missing file is
    // an ordinary outcome, and udev is not reloaded for it.
    if (err == ENOENT) return Result{family, Outcome::NotInstalled, 0, {}, file.string()};
    return Failure(family, err, std::strerror(err), file);
  }
  return RunReload(Result{family, Outcome::Removed, 0, {}, file.string()});
}

bool IsFailure(const Result& result) {
  return result.outcome == Outcome::Failed;
}

std::string ResultMessage(const Result& result) {
  const std::string caption(Row(result.family).caption);
  switch (result.outcome) {
    case Outcome::Installed:
      return caption + " - Установка драйвера прошла успешно";
    case Outcome::AlreadyInstalled:
      return caption + " - Драйвер был установлен раньше";
    case Outcome::Registered:
      return caption +
             " - Драйвер зарегистрирован и готов к установке.\nПри подключении декодера установка драйвера "
             "может быть выполнена в атоматическом режиме";
    case Outcome::Removed:
      return caption + " - Правила доступа удалены";
    case Outcome::NotInstalled:
      return caption + " - Правила доступа не были установлены";
    // Leaves the switch for the error lines below; error 13 gives "ErrorCode=0000000d".
    case Outcome::Failed:
      break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "%.08x", unsigned(result.error));
  return "ErrorCode=" + std::string(code) + "\nText=" + result.errorText + "\nFile=" + result.file;
}

std::string ShellQuote(std::string_view arg) {
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-=,:+", c))) plain = false;
  if (plain) return std::string(arg);
  std::string s = "'";
  // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'. An empty argument becomes ''.
  for (char c : arg) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

std::string RootCommand(const std::string& program, bool install, const std::vector<Family>& families) {
  std::string list;
  for (Family f : families) {
    if (!list.empty()) list += ',';
    // Option names come from the table and are plain letters and digits, so the list needs no
    // quoting.
    list += Row(f).option;
  }
  return "sudo " + ShellQuote(program) + (install ? " --install " : " --remove ") + list;
}

// The command is inserted as it is, so it must arrive already quoted, as RootCommand returns it.
std::string NotRootMessage(const std::string& command) {
  return "Правила доступа к устройствам USB может изменить только администратор (root); ничего не "
         "изменено.\nВыполните:\n" +
         command;
}

}  // namespace hemlix
