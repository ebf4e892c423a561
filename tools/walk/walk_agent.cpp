// The walk agent: a library preloaded (LD_PRELOAD) into a program of the suite started through its
// own main on an X server. When the program makes its application object, the agent catches Qt's
// warnings into WALK_OUT/warnings.txt and, once the event loop runs, plays the program's scenario
// (WALK_SCENARIO, else the program's name) and writes WALK_OUT/result.txt. Without WALK_OUT it
// does nothing. scripts/walk.sh starts the programs this way.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QTimer>
#include <cstdio>
#include <map>

#include "tools/walk/walk_engine.h"
#include "tools/walk/walk_scenarios.h"

namespace walk {
namespace {

QtMessageHandler gPrevious = nullptr;
QMutex gWarningsLock;
QFile* gWarnings = nullptr;

void CatchMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {  // every message: the programs print none of their own through Qt
    QMutexLocker lock(&gWarningsLock);
    if (gWarnings != nullptr) {
      gWarnings->write(message.toUtf8() + '\n');
      gWarnings->flush();
    }
  }
  if (gPrevious != nullptr) gPrevious(type, context, message);
}

const std::map<QString, Scenario>& Scenarios() {
  static const std::map<QString, Scenario> table = {
      {QStringLiteral("Transducer"), &TransducerScenario},
      {QStringLiteral("Review"), &ReviewScenario},
      {QStringLiteral("Configurator"), &ConfiguratorScenario},
      {QStringLiteral("Bramwell"), &BramwellScenario},
      {QStringLiteral("Quillon"), &QuillonScenario},
      {QStringLiteral("Tamsin"), &TamsinScenario},
      {QStringLiteral("Initiator"), &InitiatorScenario},
      {QStringLiteral("Fenwey"), &FenweyScenario},
      {QStringLiteral("Hemlix"), &HemlixScenario},
  };
  return table;
}

void StartWalk() {
  const QString out = qEnvironmentVariable("WALK_OUT");
  QString name = qEnvironmentVariable("WALK_SCENARIO");
  if (name.isEmpty()) name = QCoreApplication::applicationName();
  const auto it = Scenarios().find(name);
  auto* walker = new Walker(out, qEnvironmentVariable("WALK_TAG", name));
  if (it == Scenarios().end()) {
    walker->Fail(QStringLiteral("no scenario for %1").arg(name));
    walker->Finish();
    return;
  }
  RunOptions options;
  options.variant = qEnvironmentVariable("WALK_VARIANT");
  it->second(*walker, options);
  walker->Start(qEnvironmentVariableIntValue("WALK_LIMIT_S") > 0
                    ? qEnvironmentVariableIntValue("WALK_LIMIT_S") * 1000
                    : 900000);
}

void StartAgent() {
  const QString out = qEnvironmentVariable("WALK_OUT");
  if (out.isEmpty()) return;
  gWarnings = new QFile(out + QStringLiteral("/warnings.txt"));
  if (!gWarnings->open(QIODevice::WriteOnly | QIODevice::Append)) {
    std::fprintf(stderr, "walk: cannot write %s\n", qPrintable(gWarnings->fileName()));
    delete gWarnings;
    gWarnings = nullptr;
  }
  gPrevious = qInstallMessageHandler(&CatchMessage);
  // The application object is still being made: start once its event loop runs.
  QTimer::singleShot(0, [] { StartWalk(); });
}

}  // namespace
}  // namespace walk

namespace {
void StartWalkAgent() {
  walk::StartAgent();
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartWalkAgent)
