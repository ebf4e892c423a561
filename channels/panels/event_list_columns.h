// The column widths of the programs' event lists ("#", "Тип", "Время", "Комментарий"; the measuring
// program's and the review program's): the first three columns are as wide as the texts they show
// need in the list's font, measured, never counted in characters (an hour's recording gives
// four-digit times, "1204.1234"); the comment takes the rest.
#pragma once

#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

namespace eventlist {

// The widest texts the first three columns are made for at the start: a three-digit number, a
// type name and a time of almost three hours; a longer text widens its column (FitRow).
QStringList StartTexts();

// Sets columns 0..2 as wide as their header and the start texts need; returns the sum of their
// widths.
int InitColumns(QTreeWidget* list);

// Widens each of columns 0..2 whose text in item needs more room than it has; returns the sum of
// their widths.
int FitRow(QTreeWidget* list, const QTreeWidgetItem* item);

// The least width of the list's panel: the first three columns, the comment's header whole and the
// list's frame.
int PanelMinimumWidth(const QTreeWidget* list);

}  // namespace eventlist
