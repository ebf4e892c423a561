/*
 * Tests the udev rules installer from the rule texts up to the command line. Install and Remove
 * work on a temporary rules folder and send their commands to the recording runner of FakeHost, so
 * the results can be compared as files, command lists and messages. The command-line tests pass
 * the same fake environment to RunCommandLine and read its status and two output streams. The last
 * tests leave the fake and start real processes, then ask the host's own probe and paths.
 */
#include "hemlix/udev_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "hemlix/command_line.h"
#include "tests/hemlix/hemlix_fixture.h"
#include "tests/support/eventually.h"

namespace {

using hemlix::Family;
using hemlix::Outcome;
using hemlixtest::FakeHost;
using hemlixtest::kReload;
using testsupport::ReadFile;

TEST(HemlixRules, GoldenTextOfEachFamily) {
  // Begins with the quote that closes the product ID, so a rule is its prefix, the four hex digits
  // and this tail.
  const std::string tail = "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
  auto usb = [&](const char* pid) {
    return "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"" + std::string(pid) + tail;
  };
  // D34 is the one family with a hidraw rule: its product 003f is a HID device and needs access to
  // the hidraw node besides the usb one. The texts are written out in full, so a change of one
  // character in a rule shows here.
  struct Case {
    Family family;
    std::string file;
    std::string text;
  } cases[] = {
      {Family::D34, "70-transducer-d34.rules",
       "# Transducer suite, written by Hemlix (Hemlix --remove d34 deletes it).\n"
       "# D34 decoders: WinUSB-class 0052 and HID 003f\n" +
           usb("0052") + usb("003f") +
           "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"003f" + tail},
      {Family::D38, "70-transducer-d38.rules",
       "# Transducer suite, written by Hemlix (Hemlix --remove d38 deletes it).\n"
       "# D38 decoders, D31 and D43 indicators with USB: WinUSB-class 0053\n" +
           usb("0053")},
      {Family::D24, "70-transducer-d24.rules",
       "# Transducer suite, written by Hemlix (Hemlix --remove d24 deletes it).\n"
       "# D24 and D14 decoders: classic bulk 0012 and 0011\n" +
           usb("0012") + usb("0011")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hemlix::RulesText(c.family), c.text) << c.file;
    EXPECT_EQ(hemlix::Row(c.family).fileName, c.file);
  }
}

TEST(HemlixInstaller, WritesFileRunsFixedCommandsAndAsksForTheDevice) {
  FakeHost host;
  host.plugged = {0x003f};  // the HID D34 counts for its family
  hemlix::UdevRulesInstaller installer(host.Env());
  hemlix::Result r = installer.Install(Family::D34);
  EXPECT_EQ(r.outcome, Outcome::Installed);
  const auto file = installer.RulesFile(Family::D34);
  EXPECT_EQ(ReadFile(file), hemlix::RulesText(Family::D34));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the test
  // also fails if one of those is set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(host.commands, kReload);
  EXPECT_EQ(hemlix::ResultMessage(r), "USB Декодер D34 - Установка драйвера прошла успешно");
  // No temporary file is left beside it.
  EXPECT_EQ(hemlixtest::FileNames(file.parent_path()), std::vector<std::string>{"70-transducer-d34.rules"});

  // A second run finds the identical file: nothing written, nothing run.
  host.commands.clear();
  // The comparison is by content, not by the file's presence: the identical file gives
  // AlreadyInstalled, while the altered one further down is written anew.
  r = installer.Install(Family::D34);
  EXPECT_EQ(r.outcome, Outcome::AlreadyInstalled);
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(hemlix::ResultMessage(r), "USB Декодер D34 - Драйвер был установлен раньше");

  // A changed file is put right.
  testsupport::WriteFile(file, "SUBSYSTEM==\"usb\", RUN+=\"/tmp/x\"\n");
  EXPECT_EQ(installer.Install(Family::D34).outcome, Outcome::Installed);
  EXPECT_EQ(ReadFile(file), hemlix::RulesText(Family::D34));
}

TEST(HemlixInstaller, NoDeviceGivesRegistered) {
  FakeHost host;
  hemlix::UdevRulesInstaller installer(host.Env());
  // With no product plugged in, the file is still written and the commands still run; only the
  // outcome changes from Installed to Registered.
  hemlix::Result r = installer.Install(Family::D24);
  EXPECT_EQ(r.outcome, Outcome::Registered);
  EXPECT_EQ(hemlix::ResultMessage(r),
            "USB Декодер D24/D14 - Драйвер зарегистрирован и готов к установке.\nПри подключении декодера "
            "установка драйвера может быть выполнена в атоматическом режиме");
}

TEST(HemlixInstaller, FailuresGiveTheErrorBoxText) {
  {  // The rules folder lies below a regular file.
    FakeHost host;
    hemlix::InstallerEnv env = host.Env();
    testsupport::WriteFile(host.dir / "plain", "x");
    // Replaces the folder that Env() has already created. A path through a regular file cannot be
    // created, even by root, so the failure does not depend on who runs the test.
    env.rulesDir = host.dir / "plain" / "rules.d";
    hemlix::UdevRulesInstaller installer(env);
    hemlix::Result r = installer.Install(Family::D38);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    // ENOTDIR is 20, printed in hexadecimal as 00000014. The file named is the one that was to be
    // written, not the folder that failed.
    EXPECT_EQ(hemlix::ResultMessage(r), "ErrorCode=00000014\nText=Not a directory\nFile=" +
                                            (env.rulesDir / "70-transducer-d38.rules").string());
    EXPECT_TRUE(host.commands.empty());
  }
  {  // udevadm fails after the file is written.
    FakeHost host;
    // Every command gets this answer; its code and text go unchanged into the ErrorCode and Text
    // lines.
    host.answer = {1, "/usr/bin/udevadm control --reload-rules: ended with status 1"};
    hemlix::UdevRulesInstaller installer(host.Env());
    hemlix::Result r = installer.Install(Family::D38);
    EXPECT_EQ(hemlix::ResultMessage(r),
              "ErrorCode=00000001\nText=/usr/bin/udevadm control --reload-rules: ended with status 1\nFile=" +
                  installer.RulesFile(Family::D38).string());
    EXPECT_EQ(host.commands.size(), 1u);  // the trigger is not run after a failed reload
  }
}

TEST(HemlixInstaller, RemoveTwice) {
  FakeHost host;
  hemlix::UdevRulesInstaller installer(host.Env());
  ASSERT_EQ(installer.Install(Family::D24).outcome, Outcome::Registered);
  host.commands.clear();
  hemlix::Result r = installer.Remove(Family::D24);
  EXPECT_EQ(r.outcome, Outcome::Removed);
  EXPECT_FALSE(std::filesystem::exists(installer.RulesFile(Family::D24)));
  // Removal needs the same reload and trigger as an installation, so that udev drops the rule and
  // applies the change to devices already plugged in.
  EXPECT_EQ(host.commands, kReload);
  host.commands.clear();
  r = installer.Remove(Family::D24);
  // A missing file is an outcome of its own and not a failure; nothing has changed, so no command
  // is run.
  EXPECT_EQ(r.outcome, Outcome::NotInstalled);
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(hemlix::ResultMessage(r), "USB Декодер D24/D14 - Правила доступа не были установлены");
}

TEST(HemlixCommandLine, FamilyLists) {
  // The result has the fixed order D34, D38, D24 whatever was typed: "d24,D34" gives D34, D24.
  // Case is ignored, d14 is another name for the D24 family, and a repeated name counts once. An
  // empty item, as in "d34,", rejects the whole list.
  struct Case {
    std::string list;
    bool ok;
    std::vector<Family> families;
  } cases[] = {
      {"all", true, {Family::D34, Family::D38, Family::D24}},
      {"ALL", true, {Family::D34, Family::D38, Family::D24}},
      {"d24,D34", true, {Family::D34, Family::D24}},
      {"d14", true, {Family::D24}},
      {"d38,d38", true, {Family::D38}},
      {"", false, {}},
      {"d35", false, {}},
      {"d34,", false, {}},
      {",d34", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<Family> out;
    EXPECT_EQ(hemlix::ParseFamilies(c.list, out), c.ok) << c.list;
    // After a refusal the content of the output list is left open, so callers must look at the
    // return value first.
    if (c.ok) {
      EXPECT_EQ(out, c.families) << c.list;
    }
  }
}

struct CliRun {
  int status;
  std::string out, err;
};

// The program path has a space on purpose: the sudo line shown to the user must quote it. Each
// call has its own streams, so the output of an earlier run does not mix in.
CliRun RunCli(FakeHost& host, std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = hemlix::RunCommandLine(args, host.Env(), "/opt/my suite/bin/Hemlix", out, err);
  return {status, out.str(), err.str()};
}

TEST(HemlixCommandLine, DryRunPrintsFilesAndCommandsAndChangesNothing) {
  FakeHost host;
  // A dry run needs no root rights, as it only prints.
  host.root = false;
  CliRun run = RunCli(host, {"--dry-run", "--install", "all"});
  EXPECT_EQ(run.status, 0);
  const auto dir = host.dir.path() / "rules.d";
  std::string expected;
  // The rules text ends with a newline of its own, so the added one leaves a blank line between
  // files.
  for (Family f : {Family::D34, Family::D38, Family::D24})
    expected +=
        "--- " + (dir / std::string(hemlix::Row(f).fileName)).string() + "\n" + hemlix::RulesText(f) + "\n";
  // The commands are printed once after all files, whereas a real installation of three families
  // runs the pair three times.
  expected +=
      "--- then\n/usr/bin/udevadm control --reload-rules\n"
      "/usr/bin/udevadm trigger --action=change --subsystem-match=usb --subsystem-match=hidraw\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_TRUE(hemlixtest::FileNames(dir).empty());
  EXPECT_TRUE(host.commands.empty());

  // Also covers the "--remove=" spelling and the flag standing after the action.
  run = RunCli(host, {"--remove=d38", "--dry-run"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "--- remove " + (dir / "70-transducer-d38.rules").string());
  EXPECT_TRUE(host.commands.empty());
}

TEST(HemlixCommandLine, NotRootChangesNothingAndGivesTheCommand) {
  FakeHost host;
  host.root = false;
  CliRun run = RunCli(host, {"--install", "d38,d34"});
  EXPECT_EQ(run.status, 1);
  // The suggested command lists the families in the fixed order, d34,d38, though they were typed
  // the other way round. Status 1 marks this refusal; wrong usage gives 2.
  EXPECT_NE(run.err.find("\nВыполните:\nsudo '/opt/my suite/bin/Hemlix' --install d34,d38\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(hemlixtest::FileNames(host.dir.path() / "rules.d").empty());
  EXPECT_TRUE(host.commands.empty());
}

TEST(HemlixCommandLine, InstallAndRemoveAsRoot) {
  FakeHost host;
  CliRun run = RunCli(host, {"--install", "all"});
  EXPECT_EQ(run.status, 0);
  // FileNames returns the names sorted, so d24 comes first here although it is installed last.
  EXPECT_EQ(hemlixtest::FileNames(host.dir.path() / "rules.d"),
            (std::vector<std::string>{"70-transducer-d24.rules", "70-transducer-d34.rules",
                                      "70-transducer-d38.rules"}));
  EXPECT_EQ(host.commands.size(), 6u);
  run = RunCli(host, {"--remove", "all"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(hemlixtest::FileNames(host.dir.path() / "rules.d").empty());
  // Removal reports follow the family order again, one line each on the standard stream.
  EXPECT_EQ(run.out,
            "USB Декодер D34 - Правила доступа удалены\n"
            "USB Декодер D38, индикаторы D31(USB), D43(USB) - Правила доступа удалены\n"
            "USB Декодер D24/D14 - Правила доступа удалены\n");
}

TEST(HemlixCommandLine, UsageErrors) {
  // The cases are a flag without an action, an action without a list, an unknown family, two
  // actions at once and a stray argument. Each must be refused before a command runs.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--dry-run"},
                                             {"--install"},
                                             {"--install", "d99"},
                                             {"--install", "all", "--remove", "all"},
                                             {"C:\\Program Files\\Transducer"}}) {
    FakeHost host;
    CliRun run = RunCli(host, args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_NE(run.err.find("Usage: Hemlix"), std::string::npos);
    EXPECT_TRUE(host.commands.empty());
  }
}

TEST(HemlixRunCommand, ForkExecWithoutShell) {
  testsupport::TempDir dir;
  // A shell would split this name at the space and the semicolon and expand the $(x); passed as
  // one argument, it names exactly one file.
  const std::string odd = (dir / "a;b $(x)").string();
  EXPECT_EQ(hemlix::RunCommand({"/usr/bin/touch", odd}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(odd));  // one argument, not a shell line
  EXPECT_EQ(hemlix::RunCommand({"/bin/true"}).code, 0);
  hemlix::RunResult r = hemlix::RunCommand({"/bin/false"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.text, "/bin/false: ended with status 1");
  // A program that cannot be started gives the errno value as its code, in the same field that
  // holds the exit status of one that ran.
  EXPECT_EQ(hemlix::RunCommand({(dir / "missing").string()}).code, ENOENT);
}

TEST(HemlixRunCommand, HangingCommandIsKilledAfterTheLimit) {
  testsupport::ScopedTimeouts timeouts([](Timeouts& t) { t.helperCommandMs = 50; });
  // The child would sleep for 30 seconds against a limit of 50 ms, and would end with status 0 if
  // it were waited for, so ETIMEDOUT can only come from the limit.
  hemlix::RunResult r = hemlix::RunCommand({"/bin/sleep", "30"});
  EXPECT_EQ(r.code, ETIMEDOUT);
}

TEST(HemlixHost, ProbeFindsNoDecoderInTheTestMachine) {
  // The host probe runs (no decoder is plugged into the build machine); udevadm is looked up
  // only in the system folders.
  EXPECT_FALSE(hemlix::UdevDevicePresent(hemlix::kVendorId, 0x0052));
  // A result of 0 means that the path starts with a slash; an empty path would give npos and fail.
  EXPECT_EQ(hemlix::FindUdevadm().rfind('/', 0), 0u);
  EXPECT_EQ(hemlix::InstallerEnv::Host().rulesDir, std::filesystem::path("/etc/udev/rules.d"));
}

}  // namespace
