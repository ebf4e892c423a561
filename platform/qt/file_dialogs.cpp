#include "platform/qt/file_dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

#include "platform/qt/locale.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"

namespace platform {

namespace {

// What the detail view shows of the dialog's file system model, in the windows' language. Qt
// prints the modification date in the environment's locale (English under LANG=C) and names a
// folder's type from a catalog context ("QAbstractFileIconProvider") that Qt's Russian translation
// lacks; here the date follows the windows' rule ("16.12.2026 14:28:04") and a folder is "Папка".
class RussianFileColumns : public QIdentityProxyModel {
 public:
  explicit RussianFileColumns(QObject* parent) : QIdentityProxyModel(parent) {}

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.isValid()) {
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        const QModelIndex source = mapToSource(index);
        if (index.column() == kTypeColumn && files->isDir(source)) return QStringLiteral("Папка");
        if (index.column() == kDateColumn) {
          const QDateTime modified = files->lastModified(source);
          if (!modified.isValid()) return QString();
          return ShortDateText(modified.date()) + QLatin1Char(' ') + LongTimeText(modified.time());
        }
      }
    }
    return QIdentityProxyModel::data(index, role);
  }

 private:
  static constexpr int kTypeColumn = 2;
  static constexpr int kDateColumn = 3;
};

bool UsesQtWidgets(const QFileDialog* dialog) {
  return dialog->findChild<QTreeView*>(QStringLiteral("treeView")) != nullptr &&
         !dialog->testAttribute(Qt::WA_DontShowOnScreen);
}

// Shows every file dialog's columns in Russian and, once InstallFileDialogFit asked for it,
// fits the dialog's size and columns.
class FileDialogFit : public QObject {
 public:
  explicit FileDialogFit(QObject* parent) : QObject(parent) {}
  bool fitSizes = false;

 protected:
  // Every event of the program passes here, messages posted from other threads too: TypeOf.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (PostedMessage::TypeOf(event) == QEvent::Show) {
      if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
        // Qt's own dialog (not the desktop's) shows its model through the Russian columns, once:
        // whether asked for (DontUseNativeDialog) or taken because the desktop offers none, as
        // without a desktop's platform theme. A desktop's dialog leaves Qt's widgets unmade or
        // unshown.
        if (UsesQtWidgets(dialog) && dialog->proxyModel() == nullptr)
          dialog->setProxyModel(new RussianFileColumns(dialog));
        if (fitSizes) Fit(dialog);
      }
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

FileDialogFit* FileDialogFilter() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return nullptr;
  if (g_fit.isNull()) {
    g_fit = new FileDialogFit(app);
    app->installEventFilter(g_fit);
  }
  return g_fit;
}

}  // namespace

void InstallRussianFileDialogs() {
  FileDialogFilter();
}

void InstallFileDialogFit() {
  if (FileDialogFit* filter = FileDialogFilter()) filter->fitSizes = true;
}

}  // namespace platform
