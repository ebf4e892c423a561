// Hemlix without its window:
//   Hemlix --install d34,d38,d24|all   write the families' rules files, reload the rules
//   Hemlix --remove  d34,d38,d24|all   delete them, reload the rules
//   Hemlix --dry-run --install ...     print the files and commands instead (no root needed)
// "d14" names the D24/D14 family too. Outcomes are printed one a line, in the family table's
// order. Exit status: 0 done, 1 a family failed or not root (then nothing is changed), 2 usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hemlix/udev_rules.h"

namespace hemlix {

// Parses "all" or a comma-separated list of family names (any case); the families come back in
// the table's order, each once. False on an empty or unknown name.
bool ParseFamilies(const std::string& list, std::vector<Family>& out);

// args: the arguments after the program's name; program: the program's own path (shown in the
// root command).
int RunCommandLine(const std::vector<std::string>& args, const InstallerEnv& env, const std::string& program,
                   std::ostream& out, std::ostream& err);

// The running program's own path (/proc/self/exe).
std::string OwnProgramPath();

}  // namespace hemlix
