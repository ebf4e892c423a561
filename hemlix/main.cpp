// Hemlix: the udev rules that give users access to the maker's USB decoders. With arguments it
// works on the command line (hemlix/command_line.h); without, it opens its window.
#include <QApplication>
#include <iostream>

#include "foundation/numbers.h"
#include "hemlix/command_line.h"
#include "hemlix/main_form.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = hemlix::OwnProgramPath();
  if (!args.empty())
    return hemlix::RunCommandLine(args, hemlix::InstallerEnv::Host(), program, std::cout, std::cerr);

  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  hemlix::UdevRulesInstaller installer(hemlix::InstallerEnv::Host());
  int rc = 0;
  {
    hemlix::TFMainForm form(installer, QString::fromStdString(program));
    form.show();
    rc = app.exec();
  }
  platform::TRequestRunner::JoinRetired();  // an installation still running ends before the installer goes
  return rc;
}
