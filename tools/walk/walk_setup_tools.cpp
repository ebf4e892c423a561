// The walks of the two small set-up programs. Fenwey: a channel's roller mode switched, then (the
// variant "unwritable", on a store below a regular file) the failure, whose box says why. Hemlix:
// two families ticked; run as a user (scripts/walk.sh), OK shows the command that installs the
// rules as root and ends the program; run as root the walk never confirms (the rules would change
// the machine) and leaves with "Отказ".
#include <unistd.h>

#include <QComboBox>
#include <QWidget>

#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

QWidget* Named(const QString& window, const char* name) {
  return ChildNamed(Window(window), QString::fromLatin1(name));
}

}  // namespace

void FenweyScenario(Walker& w, const RunOptions& options) {
  const bool unwritable = options.variant == QStringLiteral("unwritable");
  const QString form = QStringLiteral("Form1");
  w.WaitFor(QStringLiteral("main window"), [form] { return Window(form) != nullptr; });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  ChooseItem(
      w, [form] { return qobject_cast<QComboBox*>(Named(form, "CB_ChannelNumber")); },
      QStringLiteral("Канал 2"));
  ChooseItem(
      w, [form] { return qobject_cast<QComboBox*>(Named(form, "CB_Fenwey")); }, QStringLiteral("Выключить"));
  ClickOn(w, QStringLiteral("Внести изменения"), [form] { return Named(form, "Button1"); });
  if (unwritable)
    ExpectBox(
        w, QStringLiteral("store not written"),
        [](const QString& text) {
          return text.startsWith(QStringLiteral("Невозможно открыть раздел реестра")) &&
                 text.contains(QStringLiteral(".reg"));
        },
        QStringLiteral("the store and the reason"));
  else
    ExpectBox(
        w, QStringLiteral("written"),
        [](const QString& text) { return text.contains(QStringLiteral("Изменения успешно внесены")); },
        QStringLiteral("that the change was written"));
  w.Exit(QStringLiteral("close the window"), [form] { Window(form)->close(); });
}

void HemlixScenario(Walker& w, const RunOptions&) {
  const QString form = QStringLiteral("FMainForm");
  w.WaitFor(QStringLiteral("main window"), [form] { return Window(form) != nullptr; });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  ClickOn(w, QStringLiteral("USB Декодер D34"), [form] { return Named(form, "CBDecoderD34"); });
  ClickOn(w, QStringLiteral("USB Декодер D24/D14"), [form] { return Named(form, "CBDecoderD24"); });
  w.Sleep(300);
  w.Capture(QStringLiteral("two families"));
  if (::geteuid() == 0) {
    w.Exit(QStringLiteral("Отказ (as root the rules would be written)"), [form] {
      if (QWidget* cancel = Named(form, "BtnCancel")) Click(cancel);
    });
    return;
  }
  ClickOn(w, QStringLiteral("OK"), [form] { return Named(form, "BtnOk"); });
  ExpectBox(
      w, QStringLiteral("not root"),
      [](const QString& text) {
        return text.contains(QStringLiteral("sudo")) && text.contains(QStringLiteral("d34"));
      },
      QStringLiteral("the command to run as root"), 15000, true);
}

}  // namespace walk
