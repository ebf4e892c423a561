#include "platform/qt/locale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QWidget>
#include <clocale>

#include "platform/qt/file_dialogs.h"
#include "platform/qt/posted_message.h"

namespace platform {

namespace {

// Gives every chart the number locale when it is polished. A QCustomPlot copies its widget's
// locale (the default one) when it is made and formats its tick labels with it.
class ChartNumberLocale : public QObject {
 public:
  explicit ChartNumberLocale(QObject* parent) : QObject(parent) {}
  char separator = '.';

 protected:
  // Every event of the program passes here, messages posted from other threads too: TypeOf.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (PostedMessage::TypeOf(event) == QEvent::Polish && watched->isWidgetType() &&
        watched->inherits("QCustomPlot"))
      static_cast<QWidget*>(watched)->setLocale(NumberLocale(separator));
    return false;
  }
};

QPointer<ChartNumberLocale> g_charts;
QPointer<QTranslator> g_translator;

}  // namespace

QLocale NumberLocale(char decimalSeparator) {
  QLocale locale = decimalSeparator == ',' ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

bool InstallRussianLocale(char decimalSeparator) {
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (g_charts.isNull()) {
    g_charts = new ChartNumberLocale(app);
    app->installEventFilter(g_charts);
  }
  g_charts->separator = decimalSeparator;
  InstallRussianFileDialogs();
  if (!g_translator.isNull()) return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  g_translator = translator;
  return true;
}

QString ShortDateText(const QDate& date) {
  return date.isValid() ? date.toString(QString::fromLatin1(kShortDatePattern)) : QString();
}

QString LongTimeText(const QTime& time) {
  return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss")) : QString();
}

}  // namespace platform
