// The width an item view's cell needs to show a text whole, as the style draws a cell's text: its
// advance in the view's font and the focus frame's margin and a pixel on either side. Header-only
// (test_support links no Qt), for the tests that hold a list's columns to the texts they show.
#pragma once

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QString>
#include <QStyle>

namespace testsupport {

inline int NeededCellWidth(const QAbstractItemView& view, const QString& text) {
  const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return QFontMetrics(view.font()).horizontalAdvance(text) + 2 * margin;
}

}  // namespace testsupport
