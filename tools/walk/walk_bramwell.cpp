// The walk of the protocol demonstrator, with a simulated D35 at address 1 on COM5 (tools/device_sim,
// started by scripts/walk.sh, which names its process in WALK_SIM_PID): a USB decoder that is not
// there (the box says which and why), the D35 through the COM-port dialog with its register maps
// refreshed and two commands executed, the simulator stopped (SIGSTOP: the device no longer
// answers; the window says so in one line, with no value and no box) and let go on (connected
// again with its values), disconnected (the maps emptied, "Подключить" offered) and connected again at once,
// the Ethernet and CAN dialogs cancelled (the CAN interface chosen first; after each, "Подключить"
// offered again), and the window closed. The port lists show the machine of scripts/walk.sh.
#include <signal.h>

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>

#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

QComboBox* Kinds() {
  return MainWindow()->findChild<QComboBox*>(QStringLiteral("CBDecoderType"));
}

QWidget* BramwellChild(const char* name) {
  return ChildNamed(MainWindow(), QString::fromLatin1(name));
}

void Connect(Walker& w, const QString& kind) {
  ChooseItem(w, &Kinds, kind);
  ClickOn(w, QStringLiteral("Подключить"), [] { return BramwellChild("BConnection"); });
}

QString Cell(const char* grid, int row) {
  auto* table = qobject_cast<QTableWidget*>(BramwellChild(grid));
  const QTableWidgetItem* item = table != nullptr ? table->item(row, 2) : nullptr;
  return item != nullptr ? item->text() : QString();
}

// After a disconnect or a cancelled dialog: "Подключить" is offered for the kind still chosen and
// the register maps hold no value of the last device.
void ExpectNoConnection(Walker& w, const QString& after) {
  w.Do(QStringLiteral("no connection after ") + after, [after] {
    auto* button = qobject_cast<QPushButton*>(BramwellChild("BConnection"));
    if (button == nullptr || !button->isEnabled() || button->text() != QStringLiteral("Подключить"))
      CurrentWalker()->Fail(QStringLiteral("after %1 \"Подключить\" is not offered").arg(after));
    for (const char* name : {"SGCoils", "SGHoldingRegisters", "SGInputRegisters"}) {
      auto* table = qobject_cast<QTableWidget*>(BramwellChild(name));
      for (int row = 0; table != nullptr && row < table->rowCount(); ++row)
        if (!Cell(name, row).isEmpty()) {
          CurrentWalker()->Fail(QStringLiteral("after %1 %2 still shows %3 in row %4")
                                    .arg(after, QString::fromLatin1(name), Cell(name, row))
                                    .arg(row + 1));
          break;
        }
    }
  });
}

// The COM-port dialog for the simulated D35 on COM5, confirmed; the maps read.
void ConnectSimulatedD35(Walker& w, const QString& picture) {
  w.WaitFor(QStringLiteral("COM-port dialog"), [] { return ModalDialog() != nullptr; });
  ChooseItem(
      w, [] { return ModalDialog()->findChild<QComboBox*>(QStringLiteral("CBComPortNumber")); },
      QStringLiteral("COM5"), picture.isEmpty() ? QString() : QStringLiteral("COM ports"));
  ChooseItem(
      w, [] { return ModalDialog()->findChild<QComboBox*>(QStringLiteral("CBComPortSpeed")); },
      QStringLiteral("115200"));
  if (!picture.isEmpty()) {
    w.Sleep(200);
    w.Capture(picture);
  }
  CloseDialogWith(w, OkTexts());
  w.WaitFor(QStringLiteral("registers read"), [] { return !Cell("SGHoldingRegisters", 2).isEmpty(); });
}

bool MapsEmpty() {
  for (const char* name : {"SGCoils", "SGHoldingRegisters", "SGInputRegisters"}) {
    auto* table = qobject_cast<QTableWidget*>(BramwellChild(name));
    for (int row = 0; table != nullptr && row < table->rowCount(); ++row)
      if (!Cell(name, row).isEmpty()) return false;
  }
  return true;
}

// Shown or not.
QLabel* DeviceStateLine() {
  return MainWindow() != nullptr ? MainWindow()->findChild<QLabel*>(QStringLiteral("LDeviceState")) : nullptr;
}

// The simulated device stops answering (its process stopped, as a device that hangs) and goes on:
// meanwhile the window shows it not answering (one line, no value of it, no box), afterwards
// connected with its values again.
void DeviceGoesSilentAndComesBack(Walker& w) {
  const pid_t sim = static_cast<pid_t>(qEnvironmentVariableIntValue("WALK_SIM_PID"));
  if (sim <= 0) {
    w.Do(QStringLiteral("simulator's process"),
         [] { CurrentWalker()->Fail(QStringLiteral("no WALK_SIM_PID")); });
    return;
  }
  w.Do(QStringLiteral("stop the simulator"), [sim] { kill(sim, SIGSTOP); });
  w.WaitFor(QStringLiteral("shown not answering"), [] {
    const QLabel* line = DeviceStateLine();
    return line != nullptr && line->isVisible() && MapsEmpty();
  });
  w.Sleep(1500);  // refreshes go on failing: still the one line and no box
  w.Capture(QStringLiteral("not answering"));
  w.Do(QStringLiteral("still not answering"), [] {
    const QLabel* line = DeviceStateLine();
    if (ModalDialog() != nullptr)
      CurrentWalker()->Fail(QStringLiteral("a box while the device does not answer"));
    if (line == nullptr || !line->isVisible() ||
        !line->toolTip().startsWith(QStringLiteral("Устройство не отвечает")))
      CurrentWalker()->Fail(QStringLiteral("the device's silence is not said: \"%1\"")
                                .arg(line != nullptr ? line->toolTip() : QString()));
    if (!MapsEmpty())
      CurrentWalker()->Fail(QStringLiteral("the maps show values of a device that does not answer"));
  });
  w.Do(QStringLiteral("let the simulator go on"), [sim] { kill(sim, SIGCONT); });
  w.WaitFor(QStringLiteral("answering again"), [] {
    const QLabel* line = DeviceStateLine();
    return line != nullptr && !line->isVisible() && !Cell("SGHoldingRegisters", 2).isEmpty();
  });
}

QString AnswerOf(const char* label) {
  auto* l = qobject_cast<QLabel*>(BramwellChild(label));
  return l != nullptr ? l->text() : QString();
}

}  // namespace

void BramwellScenario(Walker& w, const RunOptions&) {
  w.WaitFor(QStringLiteral("main window"), [] { return MainWindow() != nullptr && Kinds() != nullptr; });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  // No USB decoder is plugged in: the box names the device and the reason.
  Connect(w, QStringLiteral("Декодер D34 (USB)"));
  ExpectBox(
      w, QStringLiteral("no USB decoder"),
      [](const QString& text) {
        return text.startsWith(QStringLiteral("Не удалось получить доступ к устройству")) &&
               text.contains(QStringLiteral("USB")) && text.count(QLatin1Char('\n')) >= 1;
      },
      QStringLiteral("the device and the reason"));
  // The simulated D35 on COM5.
  Connect(w, QStringLiteral("Декодер D35 (RS-485, MODBUS)"));
  ConnectSimulatedD35(w, QStringLiteral("COM-port dialog"));
  w.Sleep(800);
  w.Capture(QStringLiteral("connected"));
  // The first holding register, then the request.
  ChooseItem(
      w, [] { return qobject_cast<QComboBox*>(BramwellChild("CBAddress3")); }, QStringLiteral("0000"));
  ClickOn(w, QStringLiteral("ReadHoldingRegisters"), [] { return BramwellChild("BExecute3"); });
  w.WaitFor(QStringLiteral("holding registers answer"), [] { return !AnswerOf("STAnswer3").isEmpty(); });
  ClickOn(w, QStringLiteral("ReportSlaveID"), [] { return BramwellChild("BExecute17"); });
  w.WaitFor(QStringLiteral("slave ID answer"), [] { return !AnswerOf("STAnswer17_1").isEmpty(); });
  w.Sleep(300);
  w.Capture(QStringLiteral("commands executed"));
  DeviceGoesSilentAndComesBack(w);
  ClickOn(w, QStringLiteral("Отключить"), [] { return BramwellChild("BConnection"); });
  w.WaitFor(QStringLiteral("disconnected"), [] { return Kinds()->isEnabled(); });
  w.Sleep(300);
  w.Capture(QStringLiteral("disconnected"));
  ExpectNoConnection(w, QStringLiteral("\"Отключить\""));
  // The same device again, straight from "Подключить".
  ClickOn(w, QStringLiteral("Подключить"), [] { return BramwellChild("BConnection"); });
  ConnectSimulatedD35(w, QString());
  w.Sleep(300);
  w.Capture(QStringLiteral("connected again"));
  ClickOn(w, QStringLiteral("Отключить"), [] { return BramwellChild("BConnection"); });
  w.WaitFor(QStringLiteral("disconnected again"), [] { return Kinds()->isEnabled(); });
  // The Ethernet and CAN dialogs, cancelled.
  Connect(w, QStringLiteral("Индикатор D31 (Ethernet)"));
  w.WaitFor(QStringLiteral("Ethernet dialog"), [] { return ModalDialog() != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("Ethernet dialog"));
  CloseDialogWith(w, CancelTexts());
  ExpectNoConnection(w, QStringLiteral("the Ethernet dialog cancelled"));
  Connect(w, QStringLiteral("Индикатор S73 (CAN)"));
  w.WaitFor(QStringLiteral("CAN dialog"), [] { return ModalDialog() != nullptr; });
  // The machine's CAN interfaces (scripts/walk.sh's machine).
  ChooseItem(
      w, [] { return ModalDialog()->findChild<QComboBox*>(QStringLiteral("CBComPortNumber")); },
      QStringLiteral("COM1"), QStringLiteral("CAN interfaces"));
  w.Sleep(300);
  w.Capture(QStringLiteral("CAN dialog"));
  CloseDialogWith(w, CancelTexts());
  ExpectNoConnection(w, QStringLiteral("the CAN dialog cancelled"));
  w.Exit(QStringLiteral("close the window"), [] { MainWindow()->close(); });
}

}  // namespace walk
