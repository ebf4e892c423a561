#include "platform/qt/file_dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

namespace platform {

namespace {

class FileDialogFit : public QObject {
 public:
  explicit FileDialogFit(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QFileDialog*>(watched)) Fit(dialog);
    }
    return false;
  }

 private:
  static void Fit(QFileDialog* dialog) {
    // The detail view of the non-native dialog; its columns: name, size, type, date modified.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return;
    QHeaderView* header = view->header();
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
};

QPointer<FileDialogFit> g_fit;

}  // namespace

void InstallFileDialogFit() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !g_fit.isNull()) return;
  g_fit = new FileDialogFit(app);
  app->installEventFilter(g_fit);
}

}  // namespace platform
