// Qt's own file dialogs as the programs show them: the size, type and date columns of the
// detail view as wide as what they show (a date such as "15.12.2026 06:57:16" is never cut).
#pragma once

namespace platform {

// Installs, once per application, the fitting of every file dialog's columns when it is shown.
// Call it after creating the QApplication.
void InstallFileDialogFit();

}  // namespace platform
