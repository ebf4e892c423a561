// The Russian locale of the programs' windows: Qt's own buttons speak Russian once the helper ran,
// the charts keep the program's decimal separator, and dates and times follow one pattern.
#include "platform/qt/locale.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <clocale>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/qt/posted_message.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kLocaleQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_locale_test"));

QString Plain(QString text) {
  return text.remove(QLatin1Char('&'));
}

// The texts of a message box's Yes and No buttons and of a button box's Cancel.
QStringList QtButtonTexts() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Продолжить?"),
                  QMessageBox::Yes | QMessageBox::No);
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  return {Plain(box.button(QMessageBox::Yes)->text()), Plain(box.button(QMessageBox::No)->text()),
          Plain(buttons.button(QDialogButtonBox::Cancel)->text())};
}

// The tick labels a chart shows for the range 0..1.
QStringList TickLabels() {
  QCustomPlot chart;
  chart.resize(400, 300);
  chart.show();
  chart.xAxis->setRange(0, 1);
  chart.replot();
  const QVector<QString> labels = chart.xAxis->tickVectorLabels();
  return QStringList(labels.begin(), labels.end());
}

// One process, one order: as a program is before the helper runs, then after.
TEST(RussianLocale, QtTextsTurnRussianWhileNumbersKeepTheirSeparator) {
  ASSERT_EQ(QtButtonTexts(),
            (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));

  ASSERT_TRUE(platform::InstallRussianLocale('.'));
  EXPECT_EQ(QtButtonTexts(),
            (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  // The default locale alone would give "0,2": the charts keep the program's point.
  EXPECT_EQ(QLocale().toString(0.2), QStringLiteral("0,2"));
  EXPECT_TRUE(TickLabels().contains(QStringLiteral("0.2"))) << TickLabels().join(' ').toStdString();
  // Whole numbers in spin boxes keep their plain form: no group gap, an ASCII minus.
  QSpinBox spin;
  spin.setRange(-20000, 20000);
  spin.setValue(-15000);
  EXPECT_EQ(spin.text(), QStringLiteral("-15000"));

  // A user whose separator is a comma sees it on the charts too; large ticks get no group gaps.
  platform::InstallRussianLocale(',');
  EXPECT_TRUE(TickLabels().contains(QStringLiteral("0,2"))) << TickLabels().join(' ').toStdString();
  EXPECT_EQ(platform::NumberLocale(',').toString(12500.5, 'f', 1), QStringLiteral("12500,5"));
  EXPECT_EQ(platform::NumberLocale('.').toString(12500.5, 'f', 1), QStringLiteral("12500.5"));
  platform::InstallRussianLocale('.');
}

TEST(RussianLocale, DatesAndTimesFollowOnePattern) {
  EXPECT_EQ(platform::ShortDateText(QDate(2026, 12, 15)), QStringLiteral("15.12.2026"));
  EXPECT_EQ(platform::ShortDateText(QDate(2024, 3, 5)), QStringLiteral("05.03.2024"));
  EXPECT_EQ(platform::ShortDateText(QDate()), QString());
  EXPECT_EQ(platform::LongTimeText(QTime(9, 5, 7)), QStringLiteral("09:05:07"));
  EXPECT_EQ(platform::LongTimeText(QTime(23, 59, 59)), QStringLiteral("23:59:59"));
}

// Qt's own file dialog: a folder's type and its modification date are Russian too, whether the
// program asks for Qt's dialog or gets it because the desktop offers none (the programs' save
// dialogs do not ask).
class RussianFileDialog : public ::testing::TestWithParam<bool> {};

TEST_P(RussianFileDialog, NamesFoldersAndDatesInRussian) {
  ASSERT_TRUE(platform::InstallRussianLocale('.'));
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Архив")));
  const QString folder = root.filePath(QStringLiteral("Архив"));

  QFileDialog dialog(nullptr, QStringLiteral("Сохранить"), root.path());
  if (GetParam()) dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  ASSERT_NE(model, nullptr);
  auto* files = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(files, nullptr);
  // The folder is listed by Qt's own thread: wait for its row.
  QModelIndex row;
  for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && !row.isValid();) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QModelIndex source = files->index(folder);
    if (source.isValid() && source.column() == 0) {
      for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
        const QModelIndex shown = model->index(r, 0, view->rootIndex());
        if (shown.data().toString() == QStringLiteral("Архив")) row = shown;
      }
    }
  }
  ASSERT_TRUE(row.isValid());
  auto text = [&](int column) { return model->index(row.row(), column, row.parent()).data().toString(); };
  EXPECT_EQ(text(2), QStringLiteral("Папка"));
  const QDateTime modified = QFileInfo(folder).lastModified();
  EXPECT_EQ(text(3), platform::ShortDateText(modified.date()) + QLatin1Char(' ') +
                         platform::LongTimeText(modified.time()));
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Тип"));
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата изменения"));
}

INSTANTIATE_TEST_SUITE_P(AskedOrNot, RussianFileDialog, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("QtDialogAskedFor")
                                             : std::string("DesktopHasNone");
                         });

// The messages a worker thread posts pass the application-wide filters the helper installs (the
// charts' locale, the file dialogs) before their window gets them, whole and in order. A build
// with the thread checker reports the filters' reading of each message otherwise: Qt's queue,
// which orders the worker's writing before it, is out of the tool's sight.
class PostedCodes : public QObject {
 public:
  std::vector<uint32_t> codes;

 protected:
  bool event(QEvent* e) override {
    if (const platform::PostedMessage* m = platform::PostedMessage::From(e)) {
      codes.push_back(m->code());
      return true;
    }
    return QObject::event(e);
  }
};

TEST(RussianLocale, MessagesPostedFromAWorkerPassTheProgramsFilters) {
  constexpr uint32_t kMessages = 200;
  ASSERT_TRUE(platform::InstallRussianLocale('.'));
  PostedCodes receiver;
  // Handled while the worker still posts, not after its join (which would order them for the tool).
  std::thread worker([&] {
    for (uint32_t i = 0; i < kMessages; ++i) platform::PostMessage(&receiver, platform::kWmUser + i);
  });
  for (QDeadlineTimer deadline(60000); receiver.codes.size() < kMessages && !deadline.hasExpired();)
    QCoreApplication::processEvents();
  worker.join();
  ASSERT_EQ(receiver.codes.size(), kMessages);
  for (uint32_t i = 0; i < kMessages; ++i) EXPECT_EQ(receiver.codes[i], platform::kWmUser + i);
}

}  // namespace
