#include "platform/qt/message_box.h"

#include <QDialog>
#include <utility>

namespace platform {
namespace {

MessageBoxHandler& BoxHandler() {
  static MessageBoxHandler handler;
  return handler;
}

ModalDialogHandler& DialogHandler() {
  static ModalDialogHandler handler;
  return handler;
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
  if (BoxHandler()) return BoxHandler()(MessageBoxRequest{icon, title, text, buttons});
  QMessageBox box(icon, title, text, buttons, parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

int RunModal(QDialog& dialog) {
  if (DialogHandler()) return DialogHandler()(dialog);
  return dialog.exec();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(BoxHandler(), std::move(handler));
}

ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler) {
  return std::exchange(DialogHandler(), std::move(handler));
}

}  // namespace platform
