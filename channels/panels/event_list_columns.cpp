#include "channels/panels/event_list_columns.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

namespace eventlist {

namespace {

constexpr int kMeasured = 3;  // the columns fitted to their texts; the comment takes the rest

// The width a cell needs for text: the text and the style's margin on either side (the item
// view draws a cell's text inside its focus frame margin), a pixel to spare.
int CellWidth(const QTreeWidget* list, const QString& text) {
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  return QFontMetrics(list->font()).horizontalAdvance(text) + 2 * margin + 1;
}

int MeasuredWidth(const QTreeWidget* list) {
  int sum = 0;
  for (int c = 0; c < kMeasured; ++c) sum += list->columnWidth(c);
  return sum;
}

}  // namespace

QStringList StartTexts() {
  return {QStringLiteral("999"), QStringLiteral("SensorOFF"), QStringLiteral("9999.9999")};
}

int InitColumns(QTreeWidget* list) {
  const QStringList start = StartTexts();
  for (int c = 0; c < kMeasured; ++c)
    list->setColumnWidth(c, std::max(CellWidth(list, start[c]), list->header()->sectionSizeHint(c)));
  return MeasuredWidth(list);
}

int FitRow(QTreeWidget* list, const QTreeWidgetItem* item) {
  for (int c = 0; c < kMeasured && c < item->columnCount(); ++c) {
    const int needed = CellWidth(list, item->text(c));
    if (needed > list->columnWidth(c)) list->setColumnWidth(c, needed);
  }
  return MeasuredWidth(list);
}

int PanelMinimumWidth(const QTreeWidget* list) {
  return MeasuredWidth(list) + list->header()->sectionSizeHint(kMeasured) + 2 * list->frameWidth() + 1;
}

}  // namespace eventlist
