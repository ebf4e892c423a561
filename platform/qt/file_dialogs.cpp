#include "platform/qt/file_dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

#include "platform/qt/screen_fit.h"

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
    // Room for a name and a whole date: wider than Qt's default, within the screen.
    if (const QScreen* screen = dialog->screen()) {
      const QSize room = FittedClientSize(QSize(900, 520), screen->availableGeometry().size());
      if (dialog->width() < room.width() || dialog->height() < room.height())
        dialog->resize(dialog->size().expandedTo(room));
    }
    // The side bar of places wide enough for a folder's name.
    if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
        splitter && splitter->count() == 2)
      splitter->setSizes({170, std::max(200, dialog->width() - 200)});
    // The detail view of the non-native dialog; its columns: name, size, type, date modified.
    // Size, type and date as wide as what they show, the name the rest.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return;
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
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
