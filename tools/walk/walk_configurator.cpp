// The walk of the configuration editor: the demo store's decoders, a third decoder (a CAN
// indicator, the tallest row, with its CAN interfaces, then a D31 with the machine's serial ports)
// or all eight, the USB transducer search without a device, the
// extra parameters of a single- and a six-component row, the general settings, a collapsed panel,
// the configuration file dialogs, the language choice, the help, and OK (the store is written).
// Its variants for the window's placement: a session on a larger screen that leaves the window at
// its bottom right ("larger-session") and the start on a smaller one after it ("after-larger");
// starts that each note the window's place and close it ("restart"), the last of which checks
// that every start put it in the same place ("restart-check").
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextStream>

#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

QWidget* Row(int n) {
  return ChildNamed(MainWindow(), QStringLiteral("RAdapterFrame%1").arg(n));
}

QWidget* InRow(int n, const char* name) {
  return ChildNamed(Row(n), QString::fromLatin1(name));
}

// A file dialog of the "Файл" menu, captured and cancelled.
void FileMenuDialog(Walker& w, const QString& name, const QString& item) {
  FileDialogRoundTrip(w, name, [item](Walker& walker) { Menu(walker, {QStringLiteral("Файл"), item}); });
}

// "Отказ": the window closes and writes its placement.
void CloseWithoutSaving(Walker& w) {
  w.Exit(QStringLiteral("Отказ"), [] {
    if (auto* cancel = qobject_cast<QPushButton*>(ChildNamed(MainWindow(), QStringLiteral("Vix"))))
      Click(cancel);
    else
      CurrentWalker()->Fail(QStringLiteral("no cancel button"));
  });
}

QString PlaceText(const QWidget* window) {
  const QRect g = window->geometry();
  const QRect f = window->frameGeometry();
  return QStringLiteral("client %1,%2 %3x%4, frame %5,%6")
      .arg(g.x())
      .arg(g.y())
      .arg(g.width())
      .arg(g.height())
      .arg(f.x())
      .arg(f.y());
}

// The placement variants (see the top of the file).
void PlacementScenario(Walker& w, const QString& variant) {
  w.WaitFor(QStringLiteral("main window"), [] { return Row(1) != nullptr; });
  w.Sleep(800);  // the window manager has framed and placed it
  if (variant == QStringLiteral("larger-session")) {
    // Dragged to the bottom right of the large screen and made wider, as a user leaves it.
    w.Do(QStringLiteral("to the bottom right"), [] {
      QWidget* main = MainWindow();
      const QRect work = main->screen()->availableGeometry();
      const QSize size(1000, main->height());
      main->setGeometry(QRect(work.bottomRight() - QPoint(size.width() + 10, size.height() + 10), size));
    });
    w.Sleep(800);
  }
  w.Capture(QStringLiteral("start"));
  if (variant.startsWith(QStringLiteral("restart"))) {
    const bool check = variant == QStringLiteral("restart-check");
    w.Do(QStringLiteral("note the place"), [check] {
      const QString place = PlaceText(MainWindow());
      QFile notes(
          QDir(qEnvironmentVariable("WALK_SESSION")).filePath(QStringLiteral("configurator-places.txt")));
      QStringList earlier;
      if (notes.open(QIODevice::ReadOnly | QIODevice::Text))
        earlier = QString::fromUtf8(notes.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      notes.close();
      if (notes.open(QIODevice::Append | QIODevice::Text)) QTextStream(&notes) << place << "\n";
      if (!check) return;
      // The first start has no stored place (the window manager places it); each later one
      // restores what the one before it stored, exactly.
      for (int k = 0; k < earlier.size(); ++k)
        if (earlier[k] != place)
          CurrentWalker()->Fail(QStringLiteral("start %1 put the window at %2, start %3 at %4")
                                    .arg(k + 1)
                                    .arg(earlier[k])
                                    .arg(earlier.size() + 1)
                                    .arg(place));
      if (earlier.size() < 2) CurrentWalker()->Fail(QStringLiteral("no earlier starts noted"));
    });
  }
  CloseWithoutSaving(w);
}

}  // namespace

void ConfiguratorScenario(Walker& w, const RunOptions& options) {
  if (options.variant == QStringLiteral("larger-session") ||
      options.variant == QStringLiteral("after-larger") ||
      options.variant.startsWith(QStringLiteral("restart")))
    return PlacementScenario(w, options.variant);
  const bool eight = options.variant == QStringLiteral("eight");
  const int rows = eight ? 8 : 3;
  w.WaitFor(QStringLiteral("main window"), [] { return Row(1) != nullptr; });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  if (!eight) {
    ChooseItem(
        w, [] { return MainWindow()->findChild<QComboBox*>(QStringLiteral("CBDecodersNumber")); },
        QStringLiteral("3"));
    w.WaitFor(QStringLiteral("third row"), [] { return Row(3) != nullptr; });
    ChooseItem(
        w, [] { return qobject_cast<QComboBox*>(InRow(3, "CBDecoderType")); },
        QStringLiteral("Индикатор S73 (CAN)"));
    w.Sleep(500);
    w.Capture(QStringLiteral("three decoders"));
    // The CAN indicator's interfaces, then a D31's serial ports (the machine's UART, a USB-serial
    // adapter, a CDC-ACM board: scripts/walk.sh's machine), each chosen by its number.
    ChooseItem(
        w, [] { return qobject_cast<QComboBox*>(InRow(3, "CBComPort")); }, QStringLiteral("COM1"),
        QStringLiteral("CAN interfaces"));
    w.Capture(QStringLiteral("CAN interface chosen"));
    ChooseItem(
        w, [] { return qobject_cast<QComboBox*>(InRow(3, "CBDecoderType")); },
        QStringLiteral("Декодер D31 (RS-232)"));
    ChooseItem(
        w, [] { return qobject_cast<QComboBox*>(InRow(3, "CBComPort")); }, QStringLiteral("COM2"),
        QStringLiteral("serial ports"));
    w.Capture(QStringLiteral("serial port chosen"));
  }
  // The USB search of a D34 row finds no device here.
  ChooseItem(
      w, [rows] { return qobject_cast<QComboBox*>(InRow(rows, "CBDecoderType")); },
      QStringLiteral("Декодер D34 (USB)"));
  ClickOn(w, QStringLiteral("the transducer search"), [rows] { return InRow(rows, "B_TransducerSelect"); });
  ExpectBox(
      w, QStringLiteral("no USB decoder"),
      [](const QString& text) { return text.contains(QStringLiteral("Нет доступных декодеров USB")); },
      QStringLiteral("that no USB decoder is present"));
  DialogRoundTrip(
      w, QStringLiteral("extra parameters"), QStringLiteral("FAdditionalParameters"),
      [](Walker& walker) {
        ClickOn(walker, QStringLiteral("the extra parameters of row 1"),
                [] { return InRow(1, "BAdditionalParameters"); });
      },
      CancelTexts());
  DialogRoundTrip(
      w, QStringLiteral("extra parameters six"), QStringLiteral("FAdditionalParametersD38"),
      [](Walker& walker) {
        ClickOn(walker, QStringLiteral("the extra parameters of row 2"),
                [] { return InRow(2, "BAdditionalParameters"); });
      },
      CancelTexts());
  DialogRoundTrip(
      w, QStringLiteral("general settings"), QStringLiteral("TFormGlobal"),
      [](Walker& walker) {
        ClickOn(walker, QStringLiteral("the general settings"),
                [] { return ChildNamed(MainWindow(), QStringLiteral("BGlobalParameters")); });
      },
      CancelTexts());
  // The second panel collapsed by its header.
  ClickOn(w, QStringLiteral("the header of panel 2"), [] {
    return ChildNamed(ChildNamed(MainWindow(), QStringLiteral("DecoderCategoryPanel1")),
                      QStringLiteral("Header"));
  });
  w.Sleep(500);
  w.Capture(QStringLiteral("panel collapsed"));
  FileMenuDialog(w, QStringLiteral("save to file"), QStringLiteral("Сохранить конфигурацию в файле..."));
  FileMenuDialog(w, QStringLiteral("read from file"), QStringLiteral("Взять конфигурацию из файла..."));
  // The language menu is named after the system's language until a choice is stored.
  w.Later([&w] {
    const auto* languageMenu = MainWindow()->findChild<QMenu*>(QStringLiteral("MILanguage"));
    const bool russian = languageMenu == nullptr ||
                         languageMenu->title().remove(QLatin1Char('&')) == QStringLiteral("Выбор языка");
    const QString menu = russian ? QStringLiteral("Выбор языка") : QStringLiteral("Select Language");
    const QStringList languages = russian
                                      ? QStringList{QStringLiteral("Английский"), QStringLiteral("Русский")}
                                      : QStringList{QStringLiteral("English"), QStringLiteral("Russian")};
    for (const QString& language : languages) {
      Menu(w, {menu, language});
      ExpectBox(
          w, QStringLiteral("language"),
          [](const QString& text) { return text.contains(QStringLiteral("после перезапуска программы")); },
          QStringLiteral("when the choice takes effect"));
    }
  });
  PressKey(w, QKeySequence(Qt::Key_F1));
  ExpectBox(
      w, QStringLiteral("help"), [](const QString& text) { return text.contains(QStringLiteral("Help")); },
      QStringLiteral("that the help is missing"));
  w.Exit(QStringLiteral("OK: the store is written"), [] {
    if (auto* ok = qobject_cast<QPushButton*>(ChildNamed(MainWindow(), QStringLiteral("Soxr"))))
      Click(ok);
    else
      CurrentWalker()->Fail(QStringLiteral("no OK button"));
  });
}

}  // namespace walk
