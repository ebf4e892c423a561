/*
 * Turns the argument list into one action and a list of families, then prints the plan or carries
 * it out family by family. RunCommandLine reads the arguments and has ParseFamilies check the list
 * before it creates the installer, so a usage error changes nothing. The dry run comes ahead of
 * the root check and so works for an ordinary user.
 */
#include "hemlix/command_line.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace hemlix {

namespace {

// tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char kUsage[] =
    "Usage: Hemlix [--dry-run] --install d34,d38,d24|all\n"
    "       Hemlix [--dry-run] --remove d34,d38,d24|all\n"
    "Without arguments the window opens.\n";

std::string JoinArgv(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += (s.empty() ? "" : " ") + ShellQuote(a);
  return s;
}

}  // namespace

bool ParseFamilies(const std::string& list, std::vector<Family>& out) {
  out.clear();
  // One flag per table row makes repeats harmless and fixes the output order: "d24,d14,D24" sets a
  // single flag.
  std::vector<bool> wanted(FamilyTable().size(), false);
  if (Lower(list) == "all") {
    wanted.assign(wanted.size(), true);
  } else {
    std::stringstream in(list);
    std::string item;
    bool any = false;
    while (std::getline(in, item, ',')) {
      item = Lower(item);
      if (item == "d14") item = "d24";
      auto it = std::find_if(FamilyTable().begin(), FamilyTable().end(),
                             [&](const FamilyRow& row) { return row.option == item; });
      if (it == FamilyTable().end()) return false;
      wanted[size_t(it - FamilyTable().begin())] = true;
      any = true;
    }
    // getline yields no empty item after a final comma, so "d34," needs its own test here; the gap
    // in "d34,,d38" does go through the lookup above.
    if (!any || list.empty() || list.back() == ',') return false;
  }
  for (size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i]) out.push_back(FamilyTable()[i].family);
  return true;
}

int RunCommandLine(const std::vector<std::string>& args, const InstallerEnv& env, const std::string& program,
                   std::ostream& out, std::ostream& err) {
  bool dryRun = false;
  int action = 0;  // 1 install, 2 remove
  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--dry-run") {
      dryRun = true;
      continue;
    }
    int which = 0;
    std::string value;
    for (auto [name, code] : {std::pair{"--install", 1}, std::pair{"--remove", 2}}) {
      const std::string n(name);
      // A bare option takes the next argument whatever it looks like: "--install --dry-run" makes
      // "--dry-run" the list, which ends as a usage error. As the last argument it has no value
      // and which stays 0.
      if (a == n && i + 1 < args.size()) {
        which = code;
        value = args[++i];
      } else if (a.rfind(n + "=", 0) == 0) {
        which = code;
        value = a.substr(n.size() + 1);
      }
    }
    // A second action is refused too, even a repeat of the first.
    if (which == 0 || action != 0) {
      err << kUsage;
      return 2;
    }
    action = which;
    list = value;
  }
  std::vector<Family> families;
  if (action == 0 || !ParseFamilies(list, families)) {
    err << kUsage;
    return 2;
  }

  UdevRulesInstaller installer(env);
  if (dryRun) {
    for (Family f : families) {
      if (action == 1)
        out << "--- " << installer.RulesFile(f).string() << "\n" << RulesText(f) << "\n";
      else
        out << "--- remove " << installer.RulesFile(f).string() << "\n";
    }
    out << "--- then\n";
    for (const auto& argv : installer.ReloadCommands()) out << JoinArgv(argv) << "\n";
    return 0;
  }
  if (!env.root) {
    err << NotRootMessage(RootCommand(program, action == 1, families)) << "\n";
    return 1;
  }
  int status = 0;
  for (Family f : families) {
    Result r = action == 1 ? installer.Install(f) : installer.Remove(f);
    (IsFailure(r) ? err : out) << ResultMessage(r) << "\n";
    // A failure is remembered but does not stop the remaining families.
    if (IsFailure(r)) status = 1;
  }
  return status;
}

std::string OwnProgramPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("Hemlix") : p.string();
}

}  // namespace hemlix
