// The walks of the two archive companion programs on the demo recording (tools/demo_recording,
// written by scripts/walk.sh: two channels, a pause from 25 s to 32 s).
// Tamsin: the experiment converted merged and per channel, the full list, the exit.
// Quillon: the torque against the time across the pause, the six-component moment against the force
// with its extremes marked, the value table hidden and shown, the page's save dialog, the text
// export through its file dialog, the full list, the exit.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

#include "tools/walk/walk_checks.h"
#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"
#include "tools/walk/walk_ui.h"

namespace walk {

namespace {

// The archive browser's list of the window.
QTreeWidget* Experiments(QWidget* window) {
  return window != nullptr ? window->findChild<QTreeWidget*>(QStringLiteral("ListView1")) : nullptr;
}

// While the box says the conversion is done, no window under it still offers "Прервать".
void ExpectNothingToInterrupt(Walker& w) {
  w.WaitFor(QStringLiteral("the completion box"), [] { return !BoxText().isEmpty(); });
  w.Do(QStringLiteral("nothing left to interrupt"), [] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isVisible() && button->isEnabled() &&
            button->text().remove(QLatin1Char('&')) == QStringLiteral("Прервать"))
          CurrentWalker()->Fail(QStringLiteral("%1 still offers \"Прервать\" after the conversion ended")
                                    .arg(WidgetName(window)));
    }
  });
}

void ExpectConverted(Walker& w, const QString& name) {
  ExpectBox(
      w, name,
      [](const QString& text) { return text.contains(QStringLiteral("Преобразование успешно завершено")); },
      QStringLiteral("that the conversion is done"));
}

// Ticks the browser's full-list box and captures the list once the browser has listed again (it
// reads the catalog on its runner, disabled meanwhile).
void FullList(Walker& w, std::function<QWidget*()> window) {
  ClickOn(w, QStringLiteral("Полный список экспериментов"),
          [window] { return ChildNamed(window(), QStringLiteral("CBNoFilter")); });
  w.WaitFor(QStringLiteral("the full list"), [window] {
    QTreeWidget* list = Experiments(window());
    return list != nullptr && list->isEnabled() && list->topLevelItemCount() > 0;
  });
  w.Sleep(300);
  w.Capture(QStringLiteral("full list"));
}

QWidget* Convert() {
  return Window(QStringLiteral("FConvert"));
}

QWidget* InConvert(const char* name) {
  return ChildNamed(Convert(), QString::fromLatin1(name));
}

QWidget* InQuillon(const char* name) {
  return ChildNamed(MainWindow(), QString::fromLatin1(name));
}

QComboBox* QuillonCombo(const char* name) {
  return qobject_cast<QComboBox*>(InQuillon(name));
}

// The archive panel (the experiment list, its service rows and the plot controls) fits its width:
// neither the panel nor anything in it (the experiment list) shows a horizontal scroll bar.
void CheckQuillonPanelFits(Walker& w, const QString& after) {
  w.Do(QStringLiteral("archive panel fits after ") + after, [after] {
    auto* scroll = qobject_cast<QScrollArea*>(InQuillon("PanelScroll"));
    if (scroll == nullptr) {
      CurrentWalker()->Fail(QStringLiteral("no archive panel"));
      return;
    }
    QList<QScrollBar*> bars{scroll->horizontalScrollBar()};
    for (auto* area : scroll->widget()->findChildren<QAbstractScrollArea*>())
      bars << area->horizontalScrollBar();
    for (QScrollBar* bar : bars) {
      if (bar->orientation() != Qt::Horizontal || !bar->isVisible()) continue;
      QWidget* owner = bar->parentWidget();
      while (owner != nullptr && qobject_cast<QAbstractScrollArea*>(owner) == nullptr)
        owner = owner->parentWidget();
      const QString what = owner == scroll ? QStringLiteral("the archive panel") : QStringLiteral("the list");
      CurrentWalker()->Fail(QStringLiteral("%1: %2 %3 px wide scrolls sideways (%4 of %5 px shown) after %6")
                                .arg(owner != nullptr ? WidgetPath(owner) : WidgetPath(bar), what)
                                .arg(owner != nullptr ? owner->width() : scroll->width())
                                .arg(bar->pageStep())
                                .arg(bar->maximum() - bar->minimum() + bar->pageStep())
                                .arg(after));
    }
  });
}

void Plot(Walker& w, const QString& name) {
  ClickOn(w, QStringLiteral("Отображение графика"), [] { return InQuillon("BGraphReflection"); });
  w.Sleep(800);
  w.Capture(name);
}

}  // namespace

void TamsinScenario(Walker& w, const RunOptions&) {
  w.WaitFor(QStringLiteral("main window"), [] {
    QTreeWidget* list = Experiments(Convert());
    return list != nullptr && list->isEnabled() && list->topLevelItemCount() > 0;
  });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  // The archive folder's chooser, on the archive (its month folders), cancelled.
  FileDialogRoundTrip(w, QStringLiteral("archive folder"), [](Walker& walker) {
    ClickOn(walker, QStringLiteral("Выбор..."), [] { return InConvert("BSelectCatalog"); });
  });
  ClickOn(w, QStringLiteral("Слияние текстовых файлов в один"), [] { return InConvert("CBMerging"); });
  ClickOn(w, QStringLiteral("Преобразование в текстовый формат"), [] { return InConvert("BConversion"); });
  ExpectNothingToInterrupt(w);
  ExpectConverted(w, QStringLiteral("merged"));
  ClickOn(w, QStringLiteral("Слияние текстовых файлов в один"), [] { return InConvert("CBMerging"); });
  ClickOn(w, QStringLiteral("Преобразование в текстовый формат"), [] { return InConvert("BConversion"); });
  ExpectNothingToInterrupt(w);
  ExpectConverted(w, QStringLiteral("per channel"));
  FullList(w, &Convert);
  w.Exit(QStringLiteral("Выход"), [] {
    if (QWidget* exit = InConvert("BExit"))
      Click(exit);
    else
      CurrentWalker()->Fail(QStringLiteral("no exit button"));
  });
}

void QuillonScenario(Walker& w, const RunOptions&) {
  w.WaitFor(QStringLiteral("experiment loaded"), [] {
    QComboBox* y = MainWindow() != nullptr ? QuillonCombo("CBYVariable") : nullptr;
    return y != nullptr && y->count() > 0;
  });
  w.Sleep(500);
  w.Capture(QStringLiteral("start"));
  CheckQuillonPanelFits(w, QStringLiteral("the start"));
  Plot(w, QStringLiteral("torque against time"));
  CheckQuillonPanelFits(w, QStringLiteral("the plot"));
  // The six-component channel: the moment Mz against the force Fz.
  ChooseItem(
      w, [] { return QuillonCombo("CBChannelNumber"); }, QStringLiteral("2"));
  ChooseItem(
      w, [] { return QuillonCombo("CBXVariable"); }, QStringLiteral("Fz"));
  ChooseItem(
      w, [] { return QuillonCombo("CBYVariable"); }, QStringLiteral("Mz"));
  Plot(w, QStringLiteral("moment against force"));
  ClickTool(w, "TBMaximum");
  w.WaitFor(QStringLiteral("extrema dialog"),
            [] { return Window(QStringLiteral("FInformaton3")) != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("extrema"));
  ClickButton(w, [] { return Window(QStringLiteral("FInformaton3")); },
              {QStringLiteral("Маркировать точки экстремумов")});
  CloseDialogWith(w, {QStringLiteral("Закрыть")}, QStringLiteral("FInformaton3"));
  w.Sleep(500);
  w.Capture(QStringLiteral("extremes marked"));
  ClickTool(w, "TBTable");
  w.Sleep(500);
  w.Capture(QStringLiteral("table hidden"));
  ClickTool(w, "TBTable");
  // The page's save dialog, cancelled.
  FileDialogRoundTrip(w, QStringLiteral("save page"),
                      [](Walker& walker) { ClickTool(walker, "TBSaveGraph"); });
  // The text export under the proposed name.
  ClickOn(w, QStringLiteral("Преобразование в текстовый формат"), [] { return InQuillon("BConversion"); });
  w.WaitFor(QStringLiteral("export dialog"), [] { return Window(QStringLiteral("QFileDialog")) != nullptr; });
  w.Sleep(300);
  w.Capture(QStringLiteral("export file"));
  CloseDialogWith(w, {QStringLiteral("Сохранить"), QStringLiteral("Save")}, QStringLiteral("QFileDialog"));
  ExpectConverted(w, QStringLiteral("exported"));
  FullList(w, [] { return MainWindow(); });
  CheckQuillonPanelFits(w, QStringLiteral("the full list"));
  w.Exit(QStringLiteral("Выход"), [] {
    if (QWidget* exit = InQuillon("BExit"))
      Click(exit);
    else
      CurrentWalker()->Fail(QStringLiteral("no exit button"));
  });
}

}  // namespace walk
