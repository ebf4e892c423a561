/*
 * Shows a long point list through a one-page table model: the view holds the rows that fit, and
 * SetPosition slides that window over the list. Paging, clicks, scroll bar moves and the owner's
 * cursor lookups go through SetPosition, which brings the top and current rows into range and then
 * updates the scroll bar, the cells and the selection. Grid rows count from 1, page rows and the
 * scroll bar from 0. SetColumns has to run before the header has titles, and Fill before there are
 * rows to move over.
 */
#include "quillon/value_table.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "channels/chart_owner.h"
#include "channels/panels/value_table.h"
#include "channels/recording/channel_config.h"
#include "foundation/numbers.h"
#include "platform/qt/posted_message.h"

namespace quillon {

// The rows of the page only: row i of the model is grid row top_ + i.
class TRValueTable::PageModel : public QAbstractTableModel {
 public:
  explicit PageModel(TRValueTable* table) : QAbstractTableModel(table), table_(table) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    // The extra row fills the strip below the last whole row; past the last point CellText leaves
    // it blank.
    return parent.isValid() ? 0 : table_->visible_ + 1;
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return table_->CellText(table_->top_ + index.row(), index.column());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return table_->ColumnTitle(section);
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  void Changed() { emit dataChanged(index(0, 0), index(rowCount() - 1, 1)); }

 private:
  TRValueTable* table_;
};

TRValueTable::TRValueTable(TChartOwnerRef owner, const std::vector<XyPoint>* points, int ySlot, int xSlot,
                           const ChannelConfig& config, QWidget* parent)
    : ValueTableBase(parent), owner_(owner), points_(points), xSlot_(xSlot), ySlot_(ySlot) {
  setObjectName(QStringLiteral("RValueTable"));
  for (size_t k = 0; k < decimals_.size(); ++k) decimals_[k] = config.Sensors[k].Decimals;
  xDecimals_ = xSlot_ < 0 ? -4 : decimals_[size_t(xSlot_)];
  yDecimals_ = decimals_[size_t(std::clamp(ySlot_, 0, 7))];
  if (xSlot_ >= 0) names_[0] = QString::fromStdString(config.Sensors[size_t(xSlot_)].ShortName());
  names_[1] = QString::fromStdString(config.Sensors[size_t(std::clamp(ySlot_, 0, 7))].ShortName());

  model_ = new PageModel(this);
  BuildFrame(model_);
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar's value is the top row less 1. The current row stays if it is still on the page, else
  // it moves to the nearer edge: with 25 rows, value 10 confines it to 11..35. positioning_
  // filters out the signals SetPosition itself causes.
  connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!positioning_) SetPosition(value + 1, std::clamp(current_, value + 1, value + visible_));
  });
  resize(200, 506);
  visible_ = std::max(1, ComputeVisibleRows());
  model_->Reset();
}

TRValueTable::~TRValueTable() {
  delete StringGrid1;  // the view asks the table for its rows: it goes first
  // Deleted here, while the members its callbacks read still exist, rather than left to the
  // parent's later child cleanup.
  delete model_;
}

int TRValueTable::ComputeVisibleRows() const {
  return std::max(1, StringGrid1->viewport()->height() / kRowHeight);
}

void TRValueTable::SetColumns() {
  constexpr int kCharWidth = 6;
  // A column at least as wide as its title in the header's own font ("Крутящий момент").
  const QHeaderView* header = StringGrid1->horizontalHeader();
  const QFontMetrics titleFont(header->font());
  const int titleMargin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 6;
  auto titleWidth = [&](const QString& title) { return titleFont.horizontalAdvance(title) + titleMargin; };
  if (xSlot_ < 0) {
    titles_[0] = QStringLiteral("Time");
    widths_[0] = std::max(64, titleWidth(titles_[0]));
  } else {
    titles_[0] = names_[0];
    widths_[0] = std::max({52, kCharWidth * int(names_[0].size()) + 12, titleWidth(titles_[0])});
  }
  titles_[1] = names_[1];
  widths_[1] = std::max({52, kCharWidth * int(names_[1].size()) + 16, titleWidth(titles_[1])});
  for (int c = 0; c < 2; ++c) StringGrid1->setColumnWidth(c, widths_[size_t(c)]);
  StringGrid1->setMinimumWidth(widths_[0] + 1 + widths_[1] + 1 + 20);
  model_->headerDataChanged(Qt::Horizontal, 0, 1);
}

int TRValueTable::TotalWidth() const {
  return widths_[0] + 1 + widths_[1] + 1 + 23;
}

QString TRValueTable::XText(size_t i) const {
  const double x = (*points_)[i].x;
  if (xSlot_ < 0) return QString::fromStdString(DoubleToStrDigits(x, -4, false));
  return QString::fromStdString(FloatToStrDigits(float(x), xDecimals_, true));
}

QString TRValueTable::YText(size_t i) const {
  return QString::fromStdString(FloatToStrDigits(float((*points_)[i].y), yDecimals_, true));
}

QString TRValueTable::CellText(int32_t gridRow, int column) const {
  // A row below 1 makes the unsigned index wrap; the next line rejects that row before any access.
  // With first_ 1, grid row 1 reads list index 1. The size test covers a list that has shrunk
  // since the last Fill.
  const size_t index = size_t(gridRow) - 1 + first_;
  if (gridRow < 1 || size_t(gridRow) > count_ || index >= points_->size()) return {};
  return column == 0 ? XText(index) : YText(index);
}

void TRValueTable::Fill() {
  if (points_->empty()) return;
  // A level of one record gives two equal points and so one row; a list of one point has no
  // repeated head to skip.
  first_ = points_->size() >= 2 ? 1 : 0;
  count_ = points_->size() - first_;
  SetPosition(1, 1);
  model_->Changed();
}

void TRValueTable::SetPosition(int32_t top, int32_t current) {
  const int32_t last = std::max<int32_t>(1, int32_t(count_));
  current = std::clamp(current, 1, last);
  top = std::clamp(top, 1, std::max(1, last - visible_ + 1));
  // The current row wins over the requested top: top 1 with current 30 on a 25-row page becomes
  // top 6.
  if (current < top) top = current;
  if (current >= top + visible_) top = current - visible_ + 1;
  top_ = top;
  current_ = current;
  // setRange and setValue can emit valueChanged, whose handler would otherwise call back in here
  // before the update is complete.
  positioning_ = true;
  ScrollBar->setRange(0, std::max(0, last - visible_));
  ScrollBar->setPageStep(std::max(1, visible_));
  ScrollBar->setValue(top_ - 1);
  positioning_ = false;
  model_->Changed();
  if (count_ > 0)
    StringGrid1->selectRow(current_ - top_);
  else
    StringGrid1->clearSelection();
}

void TRValueTable::RunTag(int tag) {
  const int32_t last = int32_t(count_);
  if (last == 0) return;
  const int32_t v = visible_;
  switch (tag) {
    case 0:  // bottom
      SetPosition(std::max(1, last - v - 1), last);
      break;
    case 1:  // page down
      // Pages move by v - 1, so one row stays in view: with 25 rows, top 1 is followed by top 25.
      // Near the end the current row goes straight to the last one.
      if (top_ >= last - v - 1)
        SetPosition(top_, last);
      else
        SetPosition(top_ + v - 1, current_ + v - 1);
      break;
    case 2:  // row down
      if (current_ < last) SetPosition(current_ + 1 >= top_ + v ? top_ + 1 : top_, current_ + 1);
      break;
    case 3:  // row up
      if (current_ != 1) SetPosition(current_ - 1 < top_ ? top_ - 1 : top_, current_ - 1);
      break;
    case 4:  // page up
      if (v - 1 >= top_)
        SetPosition(1, 1);
      else
        SetPosition(top_ - (v - 1), current_ - (v - 1));
      break;
    case 5:  // top
      SetPosition(1, 1);
      break;
    default:
      break;
  }
  StringGrid1->setFocus();
}

void TRValueTable::StringGrid1Click(int pageRow, bool mouse) {
  const int32_t row = top_ + pageRow;
  if (pageRow < 0 || row < 1 || size_t(row) > count_) return;
  // A click on the partly shown row below the page scrolls by one: page row 25 under top 1 is row
  // 26, and top becomes 2.
  SetPosition(top_, row);
  if (!mouse) return;
  // The point's own x, not its cell text read back (which holds fewer digits).
  clickedX_ = (*points_)[size_t(row - 1) + first_].x;
  // The x is stored before this call, so the owner can read ClickedX() in its handler.
  owner_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromValueTable, 1); });
}

void TRValueTable::SelectNearestRow(double x) {
  if (points_->size() <= first_ || count_ == 0) return;
  // The rows' points: the list without its repeated head.
  const XyPoint* p = points_->data() + first_;
  const size_t n = std::min(count_, points_->size() - first_);
  size_t b = n - 1;
  bool found = false;
  // A sensor X can turn back, so x may lie in several segments; the first in list order is taken,
  // and a tie goes to its earlier point.
  for (size_t i = 0; i + 1 < n; ++i) {
    const double a = p[i].x, c = p[i + 1].x;
    if (x >= std::min(a, c) && x <= std::max(a, c)) {
      b = std::abs(x - a) <= std::abs(c - x) ? i : i + 1;
      found = true;
      break;
    }
  }
  if (!found) b = x < p[0].x ? 0 : n - 1;
  const int32_t v = visible_;
  int32_t top;
  // Centres the row while more than a page remains: n 100, b 50 and v 25 give top 39, with row 51
  // in the middle. Closer to the end the requested top stays at n - v.
  if (int32_t(n) - int32_t(b) > v)
    top = v / 2 >= int32_t(b) ? 1 : int32_t(b) - v / 2 + 1;
  else
    top = std::max(1, int32_t(n) - v);
  SetPosition(top, int32_t(b) + 1);
}

void TRValueTable::FrameResize() {
  if (!ready_) return;
  const int rows = ComputeVisibleRows();
  if (rows != visible_) {
    visible_ = rows;
    // The reset also clears the view's selection; SetPosition below selects the row again and fits
    // top_ and the scroll range to the new page height.
    model_->Reset();
  }
  for (QToolButton* b : Buttons) b->setFixedWidth(std::max(1, (ToolBar1->width() - 2) / 6));
  const int total = widths_[0] + 1 + widths_[1] + 1;
  const int spare = std::max(0, (StringGrid1->width() - total - 11) / 2);
  for (int c = 0; c < 2; ++c) StringGrid1->setColumnWidth(c, spare + widths_[size_t(c)]);
  if (count_ > 0) SetPosition(top_, current_);
}

}  // namespace quillon
