// Hemlix: the udev rules that give users access to the maker's USB decoders. With arguments it
// works on the command line (hemlix/command_line.h); without, it opens its window.
#include <QApplication>
#include <iostream>
#include <memory>

#include "foundation/numbers.h"
#include "hemlix/command_line.h"
#include "hemlix/main_form.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = hemlix::OwnProgramPath();
  if (!args.empty())
    return hemlix::RunCommandLine(args, hemlix::InstallerEnv::Host(), program, std::cout, std::cerr);

  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  hemlix::UdevRulesInstaller installer(hemlix::InstallerEnv::Host());
  // The join at the end: an installation still running ends before the installer goes.
  return platform::RunMainWindow(app, [&installer, &program] {
    return std::make_unique<hemlix::TFMainForm>(installer, QString::fromStdString(program));
  });
}
