// The picture check "states told as they are": a widget that tells a state by being shown says
// what the program's state is, whatever the window arrangement did to it.
//   - Every widget of ours placed in a menu bar's corner or in a status bar is bound to its state
//     (the programs show and hide it only through platform::ShowByState, which keeps the state in
//     the property "shownByState"), and is shown exactly while that state says so: a menu bar shows
//     its former corner widget again when a maximised MDI window's buttons leave the corner, a
//     status bar its fields after a message, whatever they said.
//   - The measuring program's recording panel says what its recording commands say: "Идет запись в
//     файл" and "Запись приостановлена" only while the recording can be stopped, "Остановка записи…"
//     only while neither a stop nor a new recording is offered (the stop under way), and no panel
//     while a recording runs is a fault too.
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QWidget>

#include "tools/walk/walk_checks.h"

namespace walk {

namespace {

// Qt's own widgets in a corner: the buttons and the system menu of a maximised MDI window.
bool QtsOwn(const QWidget* w) {
  return QString::fromLatin1(w->metaObject()->className()).startsWith(QStringLiteral("QMdi::")) ||
         qobject_cast<const QSizeGrip*>(w) != nullptr;
}

void CheckBound(const QWidget* w, const QString& where, std::vector<Problem>& out) {
  if (w == nullptr || QtsOwn(w)) return;
  const QVariant state = w->property("shownByState");
  if (!state.isValid()) {
    out.push_back({WidgetPath(w),
                   QStringLiteral("%1 %2 is not bound to the state it tells "
                                  "(platform::ShowByState): its container shows it on its own")
                       .arg(where, w->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))});
    return;
  }
  if (state.toBool() != w->isVisible())
    out.push_back({WidgetPath(w),
                   QStringLiteral("%1 %2 against its state")
                       .arg(where, w->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))});
}

// What the recording panel may say, by the commands the program offers.
struct PanelRule {
  const char* text;    // the panel's text; null: the panel is not shown
  const char* action;  // a command of the main window
  bool enabled;        // what that command must be while the panel says text
  const char* means;   // what the command's state means, for the finding
};

constexpr PanelRule kRecordingPanel[] = {
    {"Идет запись в файл", "AStopZapis", true, "no recording runs (no stop is offered)"},
    {"Запись приостановлена", "AStopZapis", true, "no recording runs (no stop is offered)"},
    {"Остановка записи…", "AStopZapis", false, "the recording runs (its stop is offered)"},
    {"Остановка записи…", "AStartZapis", false, "the recording has ended (a new one is offered)"},
    {nullptr, "AStopZapis", false, "a recording runs (its stop is offered)"},
};

void CheckRecordingPanel(QWidget* window, std::vector<Problem>& out) {
  auto* main = qobject_cast<QMainWindow*>(window);
  auto* panel = main != nullptr ? main->findChild<QLabel*>(QStringLiteral("PIdetZapis")) : nullptr;
  if (panel == nullptr) return;
  const bool shown = panel->isVisible();
  for (const PanelRule& rule : kRecordingPanel) {
    if (shown != (rule.text != nullptr) || (shown && panel->text() != QString::fromUtf8(rule.text))) continue;
    const auto* action = main->findChild<QAction*>(QString::fromLatin1(rule.action));
    if (action == nullptr || action->isEnabled() == rule.enabled) continue;
    out.push_back({WidgetPath(panel),
                   shown ? QStringLiteral("the recording panel says \"%1\" while %2")
                               .arg(panel->text(), QString::fromUtf8(rule.means))
                         : QStringLiteral("no recording panel while %1").arg(QString::fromUtf8(rule.means))});
  }
}

}  // namespace

std::vector<Problem> CheckToldStates(QWidget* window) {
  std::vector<Problem> out;
  for (QMenuBar* bar : window->findChildren<QMenuBar*>())
    for (Qt::Corner corner : {Qt::TopLeftCorner, Qt::TopRightCorner})
      CheckBound(bar->cornerWidget(corner), QStringLiteral("the menu bar's corner widget"), out);
  for (QStatusBar* bar : window->findChildren<QStatusBar*>())
    for (QWidget* field : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!field->isWindow()) CheckBound(field, QStringLiteral("the status bar's field"), out);
  CheckRecordingPanel(window, out);
  return out;
}

}  // namespace walk
