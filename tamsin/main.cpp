// Tamsin: converts recorded experiments of the archive to text files.
#include <QApplication>
#include <memory>

#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"
#include "tamsin/convert_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  SetProgramFolderName(archive::kReviewProgramFolderName);
  // The join at the end: a conversion cut off by the close.
  return platform::RunMainWindow(app, [] { return std::make_unique<tamsin::TFConvert>(); });
}
