/*
 * Works out folders from the environment through chains of fallbacks, and joins or looks up file
 * names. DocumentsFolder goes from its variable to the user-dirs file under ConfigHome and then to
 * a folder under Home; FileDialogFolder adds the check that the result exists. Nothing is cached,
 * so a changed environment counts from the next call.
 */
#include "platform/paths.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to the callers, and both lead to the
  // fallback.
  return v ? std::string(v) : std::string();
}

fs::path Home() {
  std::string h = Env("HOME");
  return h.empty() ? fs::path("/tmp") : fs::path(h);
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: "$HOME/Documents" or an absolute path.
std::string UserDirsDocuments() {
  std::ifstream in(ConfigHome() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With HOME=/home/u, "$HOME/Documents" loses its first 5 characters and becomes
    // "/home/u/Documents".
    if (v.rfind("$HOME", 0) == 0) v = Home().string() + v.substr(5);
    return v;
  }
  return {};
}

}  // namespace

fs::path ConfigHome() {
  std::string x = Env("XDG_CONFIG_HOME");
  return x.empty() ? Home() / ".config" : fs::path(x);
}

fs::path DocumentsFolder() {
  std::string d = Env("XDG_DOCUMENTS_DIR");
  if (d.empty()) d = UserDirsDocuments();
  return d.empty() ? Home() / "Documents" : fs::path(d);
}

fs::path FileDialogFolder() {
  const fs::path documents = DocumentsFolder();
  std::error_code ec;
  return fs::is_directory(documents, ec) ? documents : Home();
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path FindCaseInsensitive(const fs::path& folder, const std::string& name) {
  const fs::path exact = folder / name;
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact;
  // The error_code overloads make an unreadable or absent folder end the loop instead of throwing.
  // Among names that differ only by case, directory order decides.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (strcasecmp(candidate.c_str(), name.c_str()) == 0) return it->path();
  }
  return exact;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace platform
