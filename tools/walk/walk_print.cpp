/*
 * Queues the steps that print a channel window into a PDF and judge the result. PrintThroughDialog
 * itself clicks nothing: it appends steps to the walker, and their lambdas look up the window,
 * dialog and buttons afresh when they run. The steps share one path under the walker's output
 * folder: an early step deletes the file there, the dialog is told to write it, a wait watches it
 * grow, and PrintedPageProblems reads it back. The waits between the actions keep that order,
 * because a plain action step does not wait for its effect.
 */
#include "tools/walk/walk_print.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <utility>

#include "tools/pdf_text.h"
#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

QWidget* PrintDialog() {
  return Window(QStringLiteral("QPrintDialog"));
}

// The visible tool button of the window's action named name.
QToolButton* ToolButtonIn(QWidget* window, const QString& name) {
  // A null window gives a null action and so a null result, which lets callers pass window()
  // unchecked.
  QAction* action = window != nullptr ? window->findChild<QAction*>(name) : nullptr;
  if (action == nullptr) return nullptr;
  for (QToolBar* bar : window->findChildren<QToolBar*>())
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(action)); b != nullptr && b->isVisible())
      return b;
  return nullptr;
}

// The overflow button of the tool bar that holds the window's action named name, when the
// action's own button does not fit the bar.
QToolButton* OverflowButtonFor(QWidget* window, const QString& name) {
  QAction* action = window != nullptr ? window->findChild<QAction*>(name) : nullptr;
  if (action == nullptr) return nullptr;
  // Qt gives the overflow button no public accessor, so it is found by the object name Qt sets on
  // it.
  for (QToolBar* bar : window->findChildren<QToolBar*>())
    if (bar->actions().contains(action))
      if (auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
          more && more->isVisible())
        return more;
  return nullptr;
}

}  // namespace

QStringList PrintedPageProblems(const QString& file) {
  QFile pdf(file);
  if (!pdf.open(QIODevice::ReadOnly)) return {QStringLiteral("no file %1").arg(file)};
  const std::vector<pdftext::PageLayout> pages = pdftext::ReadPages(pdf.readAll());
  // Zero pages fail here too, so pages[0] below exists.
  if (pages.size() != 1) return {QStringLiteral("%1 pages printed, not one").arg(pages.size())};
  return pdftext::PageProblems(pages[0]);
}

// window is called again inside later steps, after this function has returned, so it must not hold
// references to the caller's locals. It may return null.
void PrintThroughDialog(Walker& walker, const QString& name, std::function<QWidget*()> window) {
  const QString file = QStringLiteral("%1/%2.pdf").arg(walker.OutDir(), name);
  // A window too narrow for its whole tool bar keeps "Печать" behind the bar's overflow button.
  walker.Do(QStringLiteral("tool bar overflow"), [window] {
    if (ToolButtonIn(window(), QStringLiteral("TBPrintGraph")) != nullptr) return;
    // With neither button found nothing is reported here; the next wait then times out.
    if (QToolButton* more = OverflowButtonFor(window(), QStringLiteral("TBPrintGraph"))) Click(more);
  });
  // The overflow shows the buttons that do not fit as a menu.
  auto inOverflow = [window]() -> std::pair<QMenu*, QAction*> {
    // Another popup could be open, so the menu counts only if it holds this very action.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QWidget* w = window();
    QAction* action = w != nullptr ? w->findChild<QAction*>(QStringLiteral("TBPrintGraph")) : nullptr;
    if (menu == nullptr || action == nullptr || !menu->actions().contains(action)) return {nullptr, nullptr};
    return {menu, action};
  };
  walker.WaitFor(QStringLiteral("print button shown"), [window, inOverflow] {
    return ToolButtonIn(window(), QStringLiteral("TBPrintGraph")) != nullptr || inOverflow().first != nullptr;
  });
  walker.Do(QStringLiteral("print button"), [window, file, inOverflow] {
    // A PDF left from an earlier run would satisfy the size test of the "printed" wait.
    QFile::remove(file);
    if (QToolButton* b = ToolButtonIn(window(), QStringLiteral("TBPrintGraph"))) {
      Click(b);
    } else if (const auto [menu, action] = inOverflow(); menu != nullptr) {
      // A menu entry is no widget of its own, so the click goes to its rectangle within the menu.
      ClickAt(menu, menu->actionGeometry(action).center());
    } else {
      CurrentWalker()->Fail(QStringLiteral("no print button to click"));
    }
  });
  walker.WaitFor(QStringLiteral("print dialog"), [] { return PrintDialog() != nullptr; });
  walker.Sleep(300);
  walker.Capture(name + QStringLiteral(" dialog"));
  // The PDF printer and the file, chosen in the dialog's own widgets.
  walker.Do(QStringLiteral("print to a PDF file"), [file] {
    QWidget* dialog = PrintDialog();
    auto* printers = dialog != nullptr ? dialog->findChild<QComboBox*>(QStringLiteral("printers")) : nullptr;
    // A missing dialog, a missing list and no match all end as -1, so past the test below both
    // pointers are valid.
    const int pdf = printers != nullptr ? printers->findText(QStringLiteral("PDF"), Qt::MatchContains) : -1;
    if (pdf < 0) {
      CurrentWalker()->Fail(QStringLiteral("the print dialog offers no PDF printer"));
      return;
    }
    printers->setCurrentIndex(pdf);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    if (name == nullptr || !name->isVisible()) {
      CurrentWalker()->Fail(QStringLiteral("the print dialog shows no file name"));
      return;
    }
    Click(name);
    // Selected text is replaced by typing; otherwise the path would mix with a name already there.
    name->selectAll();
    Type(name, file);
  });
  walker.Capture(name + QStringLiteral(" to a file"));
  walker.Do(QStringLiteral("press print"), [] {
    auto* box = PrintDialog() != nullptr ? PrintDialog()->findChild<QDialogButtonBox*>() : nullptr;
    QAbstractButton* print = nullptr;
    // The button is chosen by role, not caption, so the dialog's language does not matter.
    if (box != nullptr)
      for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole && b->isVisible()) print = b;
    if (print == nullptr) {
      CurrentWalker()->Fail(QStringLiteral("no print button in the print dialog"));
      return;
    }
    Click(print);
  });
  // The print form shows itself, prints on its first message and closes.
  walker.WaitFor(QStringLiteral("printed"), [file] {
    // A missing file has size 0, so the moment between the dialog closing and a print form
    // appearing does not pass as printed.
    return PrintDialog() == nullptr && Window(QStringLiteral("FComplexPrinting")) == nullptr &&
           Window(QStringLiteral("FMultiPrinting")) == nullptr && QFileInfo(file).size() > 0;
  });
  walker.Do(QStringLiteral("check the printed page"), [file, name] {
    for (const QString& problem : PrintedPageProblems(file))
      CurrentWalker()->Fail(QStringLiteral("printed page %1: %2").arg(name, problem));
  });
}

}  // namespace walk
