// The walk of the protocol demonstrator, with a simulated D35 at address 1 on COM5 (tools/device_sim,
// started by scripts/walk.sh): a USB decoder that is not there (the box says which and why), the
// D35 through the COM-port dialog with its register maps refreshed and two commands executed, the
// Ethernet and CAN dialogs cancelled, and the window closed.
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
      QStringLiteral("the device and the reason"), 20000);
  // The simulated D35 on COM5.
  Connect(w, QStringLiteral("Декодер D35 (RS-485, MODBUS)"));
  w.WaitFor(QStringLiteral("COM-port dialog"), [] { return ModalDialog() != nullptr; });
  ChooseItem(
      w, [] { return ModalDialog()->findChild<QComboBox*>(QStringLiteral("CBComPortNumber")); },
      QStringLiteral("COM5"));
  ChooseItem(
      w, [] { return ModalDialog()->findChild<QComboBox*>(QStringLiteral("CBComPortSpeed")); },
      QStringLiteral("115200"));
  w.Sleep(200);
  w.Capture(QStringLiteral("COM-port dialog"));
  CloseDialogWith(w, OkTexts());
  w.WaitFor(
      QStringLiteral("registers read"), [] { return !Cell("SGHoldingRegisters", 2).isEmpty(); }, 15000);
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
  ClickOn(w, QStringLiteral("Отключить"), [] { return BramwellChild("BConnection"); });
  w.WaitFor(QStringLiteral("disconnected"), [] { return Kinds()->isEnabled(); });
  // The Ethernet and CAN dialogs, cancelled.
  Connect(w, QStringLiteral("Индикатор D31 (Ethernet)"));
  w.WaitFor(QStringLiteral("Ethernet dialog"), [] { return ModalDialog() != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("Ethernet dialog"));
  CloseDialogWith(w, CancelTexts());
  Connect(w, QStringLiteral("Индикатор S73 (CAN)"));
  w.WaitFor(QStringLiteral("CAN dialog"), [] { return ModalDialog() != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("CAN dialog"));
  CloseDialogWith(w, CancelTexts());
  w.Exit(QStringLiteral("close the window"), [] { MainWindow()->close(); });
}

}  // namespace walk
