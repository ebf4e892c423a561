// The width an item view's cell needs to show a text whole, as the style draws a cell's text: its
// advance in the view's font and the focus frame's margin and a pixel on either side. Header-only
// (test_support links no Qt), for the tests that hold a list's columns to the texts they show.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QString>
#include <QStyle>
#include <QTreeWidget>

namespace testsupport {

inline int NeededCellWidth(const QAbstractItemView& view, const QString& text) {
  const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return QFontMetrics(view.font()).horizontalAdvance(text) + 2 * margin;
}

// Every row's texts of list's first `columns` columns whole in their columns, and the panel that
// holds the list (its minimum width given) as wide as those columns together.
inline void ExpectColumnsWhole(const QTreeWidget& list, int columns, int panelMinimumWidth) {
  int width = 0;
  for (int column = 0; column < columns; ++column) {
    width += list.columnWidth(column);
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
      const QString text = list.topLevelItem(row)->text(column);
      EXPECT_GE(list.columnWidth(column), NeededCellWidth(list, text))
          << "\"" << text.toStdString() << "\" cut";
    }
  }
  EXPECT_GE(panelMinimumWidth, width);
}

}  // namespace testsupport
