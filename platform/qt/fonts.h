// Font names of the forms on Linux. The forms ask for "Tahoma" (texts) and "Courier New" (the
// digits of the value fields), which a Linux desktop does not have; without a mapping fontconfig
// picks whatever it likes and the value fields get other widths. InstallFontSubstitutes maps them
// once, before the first window is made: Courier New to Liberation Mono (the same advance widths),
// then DejaVu Sans Mono; Tahoma to DejaVu Sans, then Liberation Sans. Every program calls it right
// after creating its QApplication (so do the tests and the screenshot program).
#pragma once

#include <QString>

namespace platform {

void InstallFontSubstitutes();

// The family a font of this name is drawn with here (after the mapping above).
QString ResolvedFontFamily(const QString& family);

}  // namespace platform
