// The walk of the serial set-up program, with COM1 a line on which nothing answers
// (tools/device_sim silent, started by scripts/walk.sh): both help windows, the register panel of
// the current-generation decoders, the machine's serial ports (a USB adapter chosen, then COM1
// again), a write with the automatic speed search that finds no decoder (the box names the port
// and the reason), and the exit.
#include <QComboBox>
#include <QWidget>

#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

QWidget* Form() {
  return Window(QStringLiteral("TFInitiator"));
}

QWidget* InitiatorChild(const char* name) {
  return ChildNamed(Form(), QString::fromLatin1(name));
}

void HelpRoundTrip(Walker& w, const QString& name, const QString& window) {
  DialogRoundTrip(
      w, name, window,
      [](Walker& walker) {
        ClickOn(walker, QStringLiteral("Помощь"), [] { return InitiatorChild("BBHelp"); });
      },
      OkTexts());
}

}  // namespace

void InitiatorScenario(Walker& w, const RunOptions&) {
  w.WaitFor(QStringLiteral("main window"), [] { return Form() != nullptr; });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  HelpRoundTrip(w, QStringLiteral("help"), QStringLiteral("TFHelp"));
  ChooseItem(
      w, [] { return qobject_cast<QComboBox*>(InitiatorChild("CBDecoderType")); },
      QStringLiteral("D35 (RS-485, MODBUS)"));
  w.Sleep(500);
  w.Capture(QStringLiteral("current generation"));
  HelpRoundTrip(w, QStringLiteral("help D31 D35"), QStringLiteral("TFHelp4"));
  // The machine's ports (scripts/walk.sh's machine): a USB adapter chosen puts its number into the
  // field; the silent line on COM1 chosen again for the write.
  ChooseItem(
      w, [] { return qobject_cast<QComboBox*>(InitiatorChild("CBComPorts")); }, QStringLiteral("COM3"),
      QStringLiteral("serial ports"));
  w.Sleep(300);
  w.Capture(QStringLiteral("adapter chosen"));
  ChooseItem(
      w, [] { return qobject_cast<QComboBox*>(InitiatorChild("CBComPorts")); }, QStringLiteral("COM1"));
  // A write with the speed search: no decoder answers on COM1 at any speed.
  ClickOn(w, QStringLiteral("Автоматический подбор скорости"), [] { return InitiatorChild("CBAutoSpeed"); });
  ClickOn(w, QStringLiteral("Запись"), [] { return InitiatorChild("BBOK"); });
  w.WaitFor(QStringLiteral("searching"), [] {
    QWidget* wait = InitiatorChild("PWait");
    return wait != nullptr && wait->isVisible();
  });
  w.Capture(QStringLiteral("searching"));
  ExpectBox(
      w, QStringLiteral("write failed"),
      [](const QString& text) {
        return text.startsWith(QStringLiteral("Запись завершилась с ошибкой")) &&
               text.contains(QStringLiteral("COM1")) && text.count(QLatin1Char('\n')) >= 1;
      },
      QStringLiteral("the port and the reason"));
  w.Exit(QStringLiteral("Выход"), [] {
    if (QWidget* exit = InitiatorChild("BBCancel"))
      Click(exit);
    else
      CurrentWalker()->Fail(QStringLiteral("no exit button"));
  });
}

}  // namespace walk
