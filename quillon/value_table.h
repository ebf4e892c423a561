// TRValueTable (Quillon): the points of the XY graph in two columns, X and Y, in the frame of
// Review's value table (ValueTableBase: a title bar, a grid one page tall with its own scroll bar
// over all the points, six paging buttons and the paging keys). Row 0 holds the titles and row r + 1 shows
// point r (TopRow(), CurrentRow(), RowCount()).
//
// A mouse click on a row stores that point's x and tells the owner
// OnChartClick(kClickFromValueTable, 1) (channels/chart_owner.h); keyboard moves tell it nothing. The owner
// moves the row with SelectNearestRow when its cursor moves. The point list belongs to the owner, which calls
// Fill after every build. GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "channels/panels/value_table.h"
#include "quillon/xy_graph.h"

struct ChannelConfig;
class QLabel;
class QScrollBar;
class QTableView;
class QTimer;
class QToolButton;

namespace quillon {

class TRValueTable : public ValueTableBase {
  Q_OBJECT

 public:
  // xSlot -1: the time. The sensor names and decimals are taken from the channel record.
  TRValueTable(TChartOwnerRef owner, const std::vector<XyPoint>* points, int ySlot, int xSlot,
               const ChannelConfig& config, QWidget* parent = nullptr);
  ~TRValueTable() override;

  void SetColumns();
  int TotalWidth() const;  // the panel width the table needs
  void Fill();
  // The cell texts of point i.
  QString XText(size_t i) const;
  QString YText(size_t i) const;
  void SelectNearestRow(double x);
  void FrameResize() override;
  void SetReady(bool ready) { ready_ = ready; }

  void StringGrid1Click(int pageRow, bool mouse);

  int32_t TopRow() const { return top_; }
  int32_t CurrentRow() const { return current_; }
  int32_t RowCount() const { return int32_t(count_) + 1; }
  int VisibleRows() const { return visible_; }
  QString ColumnTitle(int column) const { return titles_[size_t(column & 1)]; }
  int ColumnWidth(int column) const { return widths_[size_t(column & 1)]; }
  // The text of a cell of grid row r (1-based), whether shown or not.
  QString CellText(int32_t gridRow, int column) const;
  double ClickedX() const { return clickedX_; }

 protected:
  void RunTag(int tag) override;
  void RowPressed(int pageRow) override { StringGrid1Click(pageRow, true); }

 private:
  class PageModel;
  void SetPosition(int32_t top, int32_t current);  // grid rows, 1-based
  int ComputeVisibleRows() const;

  TChartOwnerRef owner_;
  const std::vector<XyPoint>* points_;
  int xSlot_;
  int ySlot_;
  std::array<int32_t, 8> decimals_{};
  int32_t xDecimals_ = -4;
  int32_t yDecimals_ = 0;
  std::array<QString, 2> names_;
  std::array<QString, 2> titles_;
  std::array<int, 2> widths_{64, 52};
  size_t count_ = 0;  // rows of points
  // The list index of row 1: the list's head holds the first point twice (the builder appends
  // each point one step late); the table shows it once.
  size_t first_ = 0;
  int32_t top_ = 1;
  int32_t current_ = 1;
  int visible_ = 25;
  bool ready_ = false;
  bool positioning_ = false;
  double clickedX_ = 0;
  PageModel* model_ = nullptr;
};

}  // namespace quillon
