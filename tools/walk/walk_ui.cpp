#include "tools/walk/walk_ui.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include "tools/walk/walk_checks.h"
#include "tools/walk/walk_engine.h"

namespace walk {

namespace {

QString Plain(QString s) {
  s.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  s.remove(QLatin1Char('&'));
  s.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return s.trimmed();
}

QAction* ItemOf(const QList<QAction*>& actions, const QString& text) {
  for (QAction* a : actions)
    if (a->isVisible() && Plain(a->text()) == text) return a;
  return nullptr;
}

QWindow* HandleOf(QWidget* w) {
  QWidget* top = w->window();
  return top != nullptr ? top->windowHandle() : nullptr;
}

}  // namespace

const QStringList& OkTexts() {
  static const QStringList texts{QStringLiteral("OK"), QStringLiteral("ОК")};
  return texts;
}

const QStringList& CancelTexts() {
  static const QStringList texts{QStringLiteral("Отказ"), QStringLiteral("Отмена"), QStringLiteral("Cancel")};
  return texts;
}

const QStringList& CloseTexts() {
  static const QStringList texts{QStringLiteral("Закрыть"), QStringLiteral("OK"), QStringLiteral("Выход"),
                                 QStringLiteral("Close")};
  return texts;
}

QMainWindow* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w); m != nullptr && m->isVisible()) return m;
  return nullptr;
}

QWidget* ModalDialog() {
  return QApplication::activeModalWidget();
}

QWidget* Window(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (w->objectName() == name || QString::fromLatin1(w->metaObject()->className()) == name ||
        QString::fromLatin1(w->metaObject()->className()).endsWith(QStringLiteral("::") + name) ||
        (!name.isEmpty() && w->windowTitle().contains(name)))
      return w;
  }
  return nullptr;
}

QWidget* ChildNamed(QWidget* root, const QString& name) {
  if (root == nullptr) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

QAction* ActionNamed(QWidget* root, const QString& name) {
  return root != nullptr ? root->findChild<QAction*>(name) : nullptr;
}

QAbstractButton* ButtonIn(QWidget* root, const QStringList& texts) {
  if (root == nullptr) return nullptr;
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled() && texts.contains(Plain(b->text()))) return b;
  return nullptr;
}

QAction* MainAction(const char* name) {
  return ActionNamed(MainWindow(), QString::fromLatin1(name));
}

QToolButton* ToolButtonOf(const char* name) {
  QAction* a = MainAction(name);
  if (a == nullptr) return nullptr;
  for (QToolBar* bar : MainWindow()->findChildren<QToolBar*>())
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a)); b != nullptr && b->isVisible())
      return b;
  return nullptr;
}

bool DialogShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) return true;
  return false;
}

namespace {

// How long an input waits for its window to be where the widget is (a window the window manager
// has not yet placed and sized, on a loaded machine).
constexpr int kInputWaitMs = 60000;
constexpr int kInputRetryMs = 25;

// Whether the window system shows w's window as the widget has it: the window exposed, its native
// window of the widget's size, and pos (in w's pixels) inside w and inside that window. A click
// given earlier goes elsewhere: Qt takes it relative to the native window's size as the window
// system last told it (a dialog just shown may still be Qt's first 100x30).
bool ReadyForInput(QWidget* w, const QPoint& pos) {
  if (!w->isVisible() || !w->rect().contains(pos)) return false;
  QWidget* top = w->window();
  QWindow* handle = top->windowHandle();
  if (handle == nullptr || !handle->isExposed() || handle->geometry().size() != top->size()) return false;
  return QRect(QPoint(0, 0), handle->geometry().size()).contains(w->mapTo(top, pos));
}

// Runs give once ready() holds (checked now, then every kInputRetryMs); until then the walk's
// next step waits. Gives up after kInputWaitMs with the failure failure() names.
void WhenReady(std::function<bool()> ready, std::function<void()> give, std::function<QString()> failure) {
  Walker* walker = CurrentWalker();
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  auto attempt = std::make_shared<std::function<void()>>();
  if (walker != nullptr) walker->BeginInput();
  *attempt = [walker, waited, ready = std::move(ready), give = std::move(give), failure = std::move(failure),
              attempt] {
    if (ready()) {
      // Delivered: the walk goes on from here, also while the input runs a modal dialog's loop.
      if (walker != nullptr) walker->EndInput();
      *attempt = nullptr;
      give();
      return;
    }
    if (waited->elapsed() < kInputWaitMs) {
      QTimer::singleShot(kInputRetryMs, *attempt);
      return;
    }
    if (walker != nullptr) {
      walker->Fail(failure());
      walker->EndInput();
    }
    *attempt = nullptr;  // breaks the closure's hold on itself; the copy running goes after it
  };
  std::function<void()> first = *attempt;  // a copy runs: the stored closure is dropped inside it
  first();
}

// A mouse input into w at pos once w's window is ready for it (ReadyForInput).
void MouseInto(QWidget* w, const QPoint& pos, const QString& what,
               std::function<void(QWindow*, const QPoint&)> give) {
  auto target = std::make_shared<QPointer<QWidget>>(w);
  WhenReady([target, pos] { return !target->isNull() && ReadyForInput(*target, pos); },
            [target, pos, give = std::move(give)] {
              QWidget* widget = *target;
              give(widget->window()->windowHandle(), widget->mapTo(widget->window(), pos));
            },
            [target, pos, what] {
              if (target->isNull()) return QStringLiteral("the widget to %1 went away").arg(what);
              return QStringLiteral("no window shows %1 at %2,%3 to %4 in")
                  .arg(WidgetName(*target))
                  .arg(pos.x())
                  .arg(pos.y())
                  .arg(what);
            });
}

}  // namespace

void ClickAt(QWidget* w, const QPoint& pos) {
  MouseInto(w, pos, QStringLiteral("click"), [](QWindow* window, const QPoint& at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
  });
}

namespace {
// Scrolls every scroll area that holds w until w is in view, as a user does before a click.
void Reveal(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p != nullptr && !p->isWindow(); p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w);
}
}  // namespace

void Click(QWidget* w) {
  Reveal(w);
  // A check box or radio button takes a click on its box or its text only.
  if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
    QStyleOptionButton option;
    option.initFrom(w);
    option.text = qobject_cast<QAbstractButton*>(w)->text();
    const QRect hit =
        w->style()->subElementRect(qobject_cast<QCheckBox*>(w) != nullptr ? QStyle::SE_CheckBoxClickRect
                                                                          : QStyle::SE_RadioButtonClickRect,
                                   &option, w);
    ClickAt(w, hit.isValid() ? hit.center() : w->rect().center());
    return;
  }
  ClickAt(w, w->rect().center());
}

void DoubleClickAt(QWidget* w, const QPoint& pos) {
  MouseInto(w, pos, QStringLiteral("double-click"), [](QWindow* window, const QPoint& at) {
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
  });
}

void Key(QWidget* w, const QKeySequence& key) {
  QWindow* handle = HandleOf(w);
  if (handle == nullptr || key.isEmpty()) return;
  const QKeyCombination k = key[0];
  QTest::keyClick(handle, k.key(), k.keyboardModifiers());
}

void Type(QWidget* w, const QString& text) {
  // Key by key with the character as the event's text (a Cyrillic letter has no key code).
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

void ResizeWindow(QWidget* w, int width, int height) {
  w->setGeometry(QRect(w->geometry().topLeft(), QSize(width, height)));
}

void Menu(Walker& walker, const QStringList& path, int timeoutMs) {
  const QString title = path.join(QStringLiteral(" > "));
  // Shared between the steps: the menu opened last.
  auto current = std::make_shared<QPointer<QMenu>>();
  walker.DoUntil(
      QStringLiteral("menu ") + title,
      [path, current] {
        QMainWindow* main = MainWindow();
        QMenuBar* bar = main != nullptr ? main->menuBar() : nullptr;
        QAction* item = bar != nullptr ? ItemOf(bar->actions(), path[0]) : nullptr;
        if (item == nullptr || item->menu() == nullptr) {
          CurrentWalker()->Fail(QStringLiteral("no menu \"%1\"").arg(path[0]));
          return;
        }
        *current = item->menu();
        ClickAt(bar, bar->actionGeometry(item).center());
      },
      [current] { return !current->isNull() && (*current)->isVisible(); }, timeoutMs);
  for (int i = 1; i < path.size(); ++i) {
    const QString text = path[i];
    const bool last = i + 1 == path.size();
    walker.DoUntil(
        QStringLiteral("menu item ") + text,
        [text, current, last] {
          QMenu* menu = *current;
          QAction* item = menu != nullptr ? ItemOf(menu->actions(), text) : nullptr;
          if (item == nullptr) {
            CurrentWalker()->Fail(QStringLiteral("no menu item \"%1\"").arg(text));
            return;
          }
          if (!item->isEnabled()) {
            CurrentWalker()->Fail(QStringLiteral("menu item \"%1\" is disabled").arg(text));
            menu->close();
            return;
          }
          const QPoint at = menu->actionGeometry(item).center();
          if (!last) {
            *current = item->menu();
            QTest::mouseMove(menu->windowHandle(), at);
          }
          ClickAt(menu, at);
        },
        [current, last] {
          if (last) return true;
          return !current->isNull() && (*current)->isVisible();
        },
        timeoutMs);
  }
}

void CloseDialogWith(Walker& walker, const QStringList& texts, const QString& window) {
  auto dialog = std::make_shared<QPointer<QWidget>>();
  walker.DoUntil(
      QStringLiteral("close with ") + texts.join(QLatin1Char('/')),
      [texts, window, dialog] {
        QWidget* d = window.isEmpty() ? ModalDialog() : Window(window);
        *dialog = d;
        QAbstractButton* b = ButtonIn(d, texts);
        if (b == nullptr) {
          CurrentWalker()->Fail(QStringLiteral("no button %1 in %2")
                                    .arg(texts.join(QLatin1Char('/')),
                                         d != nullptr ? d->objectName() : QStringLiteral("(none)")));
          // The walk goes on to find what else is wrong: Escape closes a dialog.
          if (d != nullptr) Key(d, QKeySequence(Qt::Key_Escape));
          return;
        }
        Click(b);
      },
      [dialog] { return dialog->isNull() || !(*dialog)->isVisible(); });
}

void ClickButton(Walker& walker, std::function<QWidget*()> where, const QStringList& texts) {
  walker.Do(QStringLiteral("click ") + texts.join(QLatin1Char('/')), [where = std::move(where), texts] {
    QAbstractButton* b = ButtonIn(where(), texts);
    if (b == nullptr) {
      CurrentWalker()->Fail(QStringLiteral("no button %1").arg(texts.join(QLatin1Char('/'))));
      return;
    }
    Click(b);
  });
}

void ClickTool(Walker& walker, const char* name) {
  walker.Do(QStringLiteral("tool button %1").arg(QString::fromLatin1(name)), [name] {
    if (QToolButton* b = ToolButtonOf(name))
      Click(b);
    else
      CurrentWalker()->Fail(QStringLiteral("no tool button for %1").arg(QString::fromLatin1(name)));
  });
}

void ClickOn(Walker& walker, const QString& what, std::function<QWidget*()> where) {
  walker.Do(QStringLiteral("click ") + what, [what, where = std::move(where)] {
    QWidget* w = where();
    if (w == nullptr || !w->isVisible() || !w->isEnabled()) {
      CurrentWalker()->Fail(QStringLiteral("nothing to click for %1").arg(what));
      return;
    }
    Click(w);
  });
}

void PressKey(Walker& walker, const QKeySequence& key, std::function<QWidget*()> where) {
  auto target = [where = std::move(where)]() -> QWidget* {
    if (QWidget* modal = ModalDialog()) return modal;
    QWidget* w = where ? where() : MainWindow();
    return w != nullptr ? w->window() : nullptr;
  };
  // Keys go to the window that has the focus, and a window's shortcuts work only while it is the
  // active one: after a dialog closes, the window manager gives the focus back a moment later (on
  // a loaded machine, seconds later). The user waits for it, or clicks the window: the key goes
  // once the window is the active one when it is pressed.
  walker.Do(QStringLiteral("key ") + key.toString(), [key, target] {
    auto asked = std::make_shared<bool>(false);
    WhenReady(
        [target, asked] {
          QWidget* w = target();
          if (w == nullptr || QApplication::activeWindow() == w) return true;
          if (!*asked) {
            w->activateWindow();
            *asked = true;
          }
          return false;
        },
        [key, target] {
          if (QWidget* w = target()) Key(w, key);
        },
        [key] { return QStringLiteral("no window became active for the key %1").arg(key.toString()); });
  });
}

void DialogRoundTrip(Walker& walker, const QString& name, const QString& window,
                     const std::function<void(Walker&)>& open, const QStringList& closeWith) {
  open(walker);
  walker.WaitFor(QStringLiteral("dialog ") + name, [window] { return Window(window) != nullptr; });
  walker.Sleep(300);
  walker.Capture(name);
  CloseDialogWith(walker, closeWith, window);
}

void FileDialogRoundTrip(Walker& walker, const QString& name, const std::function<void(Walker&)>& open) {
  open(walker);
  walker.WaitFor(QStringLiteral("file dialog ") + name, [] {
    auto* dialog = qobject_cast<QFileDialog*>(Window(QStringLiteral("QFileDialog")));
    auto* view = dialog != nullptr ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    auto* files = dialog != nullptr ? dialog->findChild<QFileSystemModel*>() : nullptr;
    if (view == nullptr || files == nullptr || !view->isVisible()) return false;
    const QModelIndex folder = files->index(dialog->directory().absolutePath());
    return folder.isValid() && !files->canFetchMore(folder) && view->model()->rowCount(view->rootIndex()) > 0;
  });
  walker.Capture(name);
  CloseDialogWith(walker, CancelTexts(), QStringLiteral("QFileDialog"));
}

QToolButton* ToolActionButton(QWidget* root, const char* action) {
  for (QToolButton* b : root != nullptr ? root->findChildren<QToolButton*>() : QList<QToolButton*>())
    if (b->isVisible() && b->isEnabled() && b->defaultAction() != nullptr &&
        b->defaultAction()->objectName() == QString::fromLatin1(action))
      return b;
  return nullptr;
}

void ClickToolAction(Walker& walker, std::function<QWidget*()> root, const char* action) {
  walker.Do(
      QStringLiteral("tool button %1").arg(QString::fromLatin1(action)), [root = std::move(root), action] {
        if (QToolButton* b = ToolActionButton(root(), action))
          Click(b);
        else
          CurrentWalker()->Fail(QStringLiteral("no tool button for %1").arg(QString::fromLatin1(action)));
      });
}

void ChooseItem(Walker& walker, std::function<QComboBox*()> combo, const QString& text,
                const QString& capture) {
  walker.DoUntil(
      QStringLiteral("open the list for \"%1\"").arg(text),
      [combo] {
        if (QComboBox* box = combo())
          Click(box);
        else
          CurrentWalker()->Fail(QStringLiteral("no list to choose from"));
      },
      [combo] {
        QComboBox* box = combo();
        if (box == nullptr || box->view() == nullptr || !box->view()->isVisible()) return false;
        // The list's window placed and sized on the screen as the list is.
        const QWidget* popup = box->view()->window();
        const QWindow* handle = popup->windowHandle();
        return handle != nullptr && handle->isExposed() && handle->geometry() == popup->geometry();
      });
  // A list ignores a release that comes within a double-click time of its opening (the release
  // of the click that opened it); a user's choice comes later.
  walker.Sleep(QApplication::doubleClickInterval() + 100);
  if (!capture.isEmpty()) walker.Capture(capture);
  walker.DoUntil(
      QStringLiteral("choose \"%1\"").arg(text),
      [combo, text] {
        QComboBox* box = combo();
        int row = box != nullptr ? box->findText(text) : -1;
        // A port choice names its port after its number: "COM5 (pts/3)".
        if (row < 0 && box != nullptr) row = box->findText(text + QLatin1Char(' '), Qt::MatchStartsWith);
        if (row < 0) {
          CurrentWalker()->Fail(QStringLiteral("no item \"%1\" in the list").arg(text));
          if (box != nullptr) box->hidePopup();
          return;
        }
        QAbstractItemView* view = box->view();
        const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
        view->scrollTo(index);
        // The part of the item the list's window shows (a list may be wider than its window).
        QWidget* popup = view->window();
        const QRect item = view->visualRect(index).intersected(view->viewport()->rect());
        const QRect shown =
            QRect(view->viewport()->mapTo(popup, item.topLeft()), item.size()).intersected(popup->rect());
        ClickAt(popup, shown.center());
      },
      [combo] {
        QComboBox* box = combo();
        return box == nullptr || !box->view()->isVisible();
      });
}

QString BoxText() {
  auto* box = qobject_cast<QMessageBox*>(ModalDialog());
  return box != nullptr ? box->text() : QString();
}

void ExpectBox(Walker& walker, const QString& name, std::function<bool(const QString& text)> says,
               const QString& what, int timeoutMs, bool last) {
  walker.WaitFor(
      QStringLiteral("box ") + name, [] { return qobject_cast<QMessageBox*>(ModalDialog()) != nullptr; },
      timeoutMs);
  walker.Sleep(200);
  walker.Capture(name);
  walker.Do(QStringLiteral("read the box ") + name, [says = std::move(says), what, name] {
    const QString text = BoxText();
    if (!says(text))
      CurrentWalker()->Fail(QStringLiteral("the box %1 does not say %2: \"%3\"").arg(name, what, text));
  });
  if (!last) {
    CloseDialogWith(walker, OkTexts());
    return;
  }
  walker.Exit(QStringLiteral("close the box ") + name, [] {
    if (QAbstractButton* ok = ButtonIn(ModalDialog(), OkTexts()))
      Click(ok);
    else
      CurrentWalker()->Fail(QStringLiteral("no OK button in the box"));
  });
}

}  // namespace walk
