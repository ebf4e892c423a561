// Qt's own file dialogs as the programs show them: the size, type and date columns of the
// detail view as wide as what they show (a date such as "15.12.2026 06:57:16" is never cut), and
// in Russian like the rest of the windows: a folder's type is "Папка" and the modification date
// follows ShortDateText and LongTimeText whatever the environment's locale.
#pragma once

namespace platform {

// Installs, once per application, the Russian columns of every non-native file dialog (a folder's
// type and the dates). InstallRussianLocale calls it.
void InstallRussianFileDialogs();

// Installs, once per application, the Russian columns and the fitting of every file dialog's
// size and columns when it is shown. Call it after creating the QApplication.
void InstallFileDialogFit();

}  // namespace platform
