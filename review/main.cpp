// Review: replays recorded experiments. It reads no command line.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"
#include "review/main_form.h"

namespace {

// An exception that reaches the event loop is shown, as the class library's exception box does,
// and the program goes on.
class ReviewApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      QMessageBox::critical(activeWindow(), applicationName(), QString::fromUtf8(e.what()));
    } catch (...) {
      QMessageBox::critical(activeWindow(), applicationName(), QString());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ReviewApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  // The log and the history files go where the measuring program keeps its own.
  SetProgramFolderName(archive::kReviewProgramFolderName);
  // The join at the end: the exports cut off by the windows stopped, a completion after a crash
  // ended with its experiment.
  return platform::RunMainWindow(app, [] { return std::make_unique<review::TMainForm>(); });
}
