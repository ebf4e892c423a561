// Printing in a walk: the print button of a channel window, the real print dialog set to print
// into a PDF file with its own widgets, and the printed page read back and checked as a reader
// sees it (tools/pdf_text.h: every text inside the page and clear of the others, every
// chart filling its area).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace walk {

class Walker;

// The problems of the printed pages of a PDF file (empty: none).
QStringList PrintedPageProblems(const QString& file);

// Clicks the print button of the channel window window() returns, prints through the dialog into
// <walk folder>/<name>.pdf, waits for the print form to print and close, and checks the page.
void PrintThroughDialog(Walker& walker, const QString& name, std::function<QWidget*()> window);

}  // namespace walk
