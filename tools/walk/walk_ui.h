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
#include <memory>

#include "tools/walk/walk_engine.h"

class QAction;
class QComboBox;
class QMainWindow;
class QMessageBox;
class QWidget;
class QAbstractButton;
class QToolButton;

namespace walk {

class Walker;

// The captions of the buttons that confirm, cancel and close, in the programs' own words and in
// those of Qt's Russian translation.
const QStringList& OkTexts();
const QStringList& CancelTexts();
const QStringList& CloseTexts();

// ---- Finding things ----
QMainWindow* MainWindow();
// The active modal dialog, or null.
QWidget* ModalDialog();
// A visible top-level window whose class or object name is name, or whose title contains it.
QWidget* Window(const QString& name);
// A visible descendant of root of class T whose object name is name.
QWidget* ChildNamed(QWidget* root, const QString& name);
QAction* ActionNamed(QWidget* root, const QString& name);
// An action of the main window by object name.
QAction* MainAction(const char* name);
// The visible tool button of a main-window action.
QToolButton* ToolButtonOf(const char* name);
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
void Menu(Walker& walker, const QStringList& path, int timeoutMs = kWaitMs);
// Clicks the button of the active modal dialog (or of the window named by `window`) with one of
// the texts and waits until that dialog is gone.
void CloseDialogWith(Walker& walker, const QStringList& texts, const QString& window = QString());
// Clicks the tool button of a main-window action and goes on.
void ClickTool(Walker& walker, const char* name);
// Clicks a widget (what names it in the walk's log) and goes on.
void ClickOn(Walker& walker, const QString& what, std::function<QWidget*()> where);
// Clicks a button of a window and goes on.
void ClickButton(Walker& walker, std::function<QWidget*()> where, const QStringList& texts);
// A key to the active modal dialog, else to the window of `where` (the main window when null).
void PressKey(Walker& walker, const QKeySequence& key, std::function<QWidget*()> where = nullptr);
// Opens a dialog with open, waits for the window `window`, captures it as `name` and closes it with
// one of its buttons.
void DialogRoundTrip(Walker& walker, const QString& name, const QString& window,
                     const std::function<void(Walker&)>& open, const QStringList& closeWith);
// Opens a file dialog with open, waits until its list shows the folder it opened on (Qt reads a
// folder off the GUI thread: at least one row, none still loading), captures it as `name` and
// cancels it. The walk's runs give the user's documents a few files of their own.
void FileDialogRoundTrip(Walker& walker, const QString& name, const std::function<void(Walker&)>& open);
// The visible, enabled tool button of the action named `action` below root (null when the action
// has none in sight: a narrow tool bar folds it behind its extension button).
QToolButton* ToolActionButton(QWidget* root, const char* action);
// Clicks the tool button of the action named `action` below the widget root() gives.
void ClickToolAction(Walker& walker, std::function<QWidget*()> root, const char* action);
// Opens the combo box's list with a click and clicks the item with the text (a user's choice); a
// port choice's item also by its number alone ("COM5" chooses "COM5 (pts/3)"). With a capture name
// the open list is captured first.
void ChooseItem(Walker& walker, std::function<QComboBox*()> combo, const QString& text,
                const QString& capture = QString());
// Waits for a message box, captures it as `name`, fails unless its text passes `says` (what the
// box must tell, for the failure's line), and closes it with its OK button.
// With last, the OK button ends the program (the walk's last step).
void ExpectBox(Walker& walker, const QString& name, std::function<bool(const QString& text)> says,
               const QString& what, int timeoutMs = kWaitMs, bool last = false);
// The text of the active message box (empty when none).
QString BoxText();

}  // namespace walk
