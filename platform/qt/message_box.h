// Message boxes and modal dialogs that tests can answer.
//
// Every message box of the archive dialogs goes through ShowMessage, and every modal dialog they
// open through RunModal. In a program these show the box or dialog modally (application-modal,
// on top of its parent). A test installs a handler instead: it is given the box's icon, title,
// text and buttons (or the dialog itself, already constructed) and returns the answer, so the
// test reads what would have been shown and decides what the user does. Handlers are called on
// the GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace platform {

struct MessageBoxRequest {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
using ModalDialogHandler = std::function<int(QDialog&)>;

// Shows the box and returns the button pressed (the escape button, usually Cancel, when the box
// was closed otherwise).
QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Runs the dialog modally and returns its result (QDialog::Accepted / Rejected or done()'s code).
int RunModal(QDialog& dialog);

// Installs a handler (an empty function restores the real boxes); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler);

}  // namespace platform
