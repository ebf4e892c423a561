// Message boxes and modal dialogs that tests can answer.
//
// Every message box of the programs goes through ShowMessage, and every modal dialog they open
// through RunModal (a box that no box handler answers is run as a modal dialog too). In a program these show
// the box or dialog modally (application-modal, on top of its parent). A test installs a handler instead: it
// is given the box's icon, title, text and buttons (or the dialog itself, already constructed) and returns
// the answer, so the test reads what would have been shown and decides what the user does. Handlers are
// called on the GUI thread only.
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

// As above, the box named while it is open, so that CloseMessages can withdraw it once what it
// says no longer holds (a warning about a recording that has ended).
QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        const QString& name);

// Closes every box of that name open under parent, as its escape button would; its ShowMessage
// returns once the events of the moment are through (a box opened meanwhile on top of it first).
void CloseMessages(QWidget* parent, const QString& name);

// Runs the dialog modally and returns its result (QDialog::Accepted / Rejected or done()'s code).
// The dialog is first made wide enough for its title (FitToTitle).
int RunModal(QDialog& dialog);

// ---- Titles shown whole ----
// The window manager draws a window's title in its title bar beside the window's icon and its
// buttons, and elides what does not fit ("Начать з… ь в файл"). A dialog or a box sized for its
// contents alone can be narrower than that.

// The width a top-level window needs for its whole title: the title in a bold title-bar font and
// room for the frame's icon, its buttons and their spacing.
int TitleWidth(const QString& title);

// Makes a dialog or a message box (shown or not) at least TitleWidth of its title wide, as far as
// its screen allows: a message box through its button row, which the box's own sizing keeps; any
// other window through its minimum width (a fixed width grows with it). Wider windows stay as
// they are. ShowMessage and RunModal do it; a dialog shown otherwise calls it before it shows.
void FitToTitle(QWidget& window);

// Installs a handler (an empty function restores the real boxes); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler);

}  // namespace platform
