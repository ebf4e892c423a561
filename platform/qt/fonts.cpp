/*
 * Registers replacement families in Qt's substitution table and reports which family Qt finally
 * picks.
 */
#include "platform/qt/fonts.h"

#include <QFont>
#include <QFontInfo>
#include <QStringList>

namespace platform {

void InstallFontSubstitutes() {
  static bool done = false;
  if (done) return;
  done = true;
  QFont::insertSubstitutions(QStringLiteral("Courier New"),
                             {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                             {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
}

QString ResolvedFontFamily(const QString& family) {
  // QFontInfo describes the font actually matched; QFont::family() would only repeat the requested
  // name.
  return QFontInfo(QFont(family)).family();
}

}  // namespace platform
