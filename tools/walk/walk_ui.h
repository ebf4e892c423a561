// What a walk's scenario does to a program, as a user does it: mouse clicks and key presses
// delivered through the program's windows (the window-system path a real click takes: popups,
// modal blocking and shortcuts behave as on the desktop), menus opened from the menu bar.
// Lookups run when the step runs, so a scenario names what it wants, not pointers.
#pragma once

#include <QKeySequence>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMainWindow;
class QWidget;
class QAbstractButton;

namespace walk {

class Walker;

// ---- Finding things ----
QMainWindow* MainWindow();
// The active modal dialog, or null.
QWidget* ModalDialog();
// A visible top-level window whose class or object name is name, or whose title contains it.
QWidget* Window(const QString& name);
// A visible descendant of root of class T whose object name is name.
QWidget* ChildNamed(QWidget* root, const QString& name);
QAction* ActionNamed(QWidget* root, const QString& name);
// A visible, enabled button below root whose text (mnemonics removed) is one of texts.
QAbstractButton* ButtonIn(QWidget* root, const QStringList& texts);
// Whether a dialog other than the main window is shown (modal or not).
bool DialogShown();

// ---- Acting (call from a step's action) ----
void Click(QWidget* w);
void ClickAt(QWidget* w, const QPoint& pos);
void DoubleClickAt(QWidget* w, const QPoint& pos);
// A key press with modifiers, to the window of w (its focus widget and shortcuts take it).
void Key(QWidget* w, const QKeySequence& key);
void Type(QWidget* w, const QString& text);
// Resizes a top-level window as a window manager would.
void ResizeWindow(QWidget* w, int width, int height);

// ---- Steps ----
// Opens the menu bar item path[0], then each sub-menu, and clicks the last item.
void Menu(Walker& walker, const QStringList& path, int timeoutMs = 10000);
// Clicks the button of the active modal dialog (or of the window named by `window`) with one of
// the texts and waits until that dialog is gone.
void CloseDialogWith(Walker& walker, const QStringList& texts, const QString& window = QString());
// Clicks a button of a window and goes on.
void ClickButton(Walker& walker, std::function<QWidget*()> where, const QStringList& texts);

}  // namespace walk
