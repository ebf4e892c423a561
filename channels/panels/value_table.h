// TRValueTable: the records of one averaging level of a recorded channel as a table, one row per
// record (time, the present sensors' values, the extra quantities).
//
// A level may hold millions of records, so the view is one page tall: the table keeps the record
// number of its top row and of its cursor, reads only the page plus one row from the channel
// reader, and moves through the level with its own scroll bar over the records, the six paging
// buttons (held: repeated every 10 ms after 300 ms) and the keys Page Up/Down, Home, End, Up and
// Down. Rows are addressed as the grid of the other programs addresses them: row 0 holds the
// titles, row r + 1 shows record r (TopRow(), CurrentRow(), RowCount()).
//
// A click on a row stores that record's time and tells the owner OnChartClick(kClickFromValueTable,
// 0); a double click also copies it into the shared cursor time and tells it
// OnChartDblClick(kClickFromValueTable, 1) (channels/chart_owner.h).
// GUI thread only. The reader and the channel belong to the owner window; the table never reads
// while the owner exports through the same reader (the owner does not call it meanwhile).
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/chart_owner.h"

struct ChannelConfig;
class QAbstractItemModel;
class QAbstractTableModel;
class QScrollBar;
class QTableView;
class QTimer;
class QToolButton;
class QLabel;
class TDirectAccess;

// What the table reads of a channel's record.
struct ValueTableChannel {
  struct Sensor {
    bool Present = false;
    int32_t RoundPower = 0;
    std::string SensorName;     // UTF-8
    std::string SensorCaption;  // UTF-8; for slots 6 and 7 the names of the extra quantities
    float Largest = 0;          // the largest magnitude of its limits and recorded extremes
  };
  uint8_t DecoderType = 10;
  std::array<uint8_t, 60> ServiceInformation{};
  uint8_t ServiceInfoLayout = 0;
  uint8_t MultiComponentKind = 0;
  uint8_t ExtraQuantityMode = 0;
  std::array<Sensor, 8> Sensors;

  // From a channel record; the layout variant and the transducer kind are not fields of that
  // record, so the caller gives them (decoded from the service information).
  static ValueTableChannel From(const ChannelConfig& config, uint8_t serviceInfoLayout,
                                uint8_t multiComponentKind);
};

// The column decision of a channel.
struct ValueTableColumns {
  int sensorColumns = 1;    // V: sensor slots looked at (1 or 6)
  uint32_t speedRange = 0;  // W (0 where the type has none)
  uint8_t extraQuantityMode = 0;
  int gridColumns = 2;
};
// constructionType: the decoder type the table was made with (for the remote type 3). A
// ServiceInfoLayout outside 0..2 gives W = 0. The channel's own record is never changed: the
// mode is the table's.
ValueTableColumns DecideValueTableColumns(const ValueTableChannel& channel, uint8_t constructionType);
// The time column: (i + 5) x 6 + 16, i the number of 10, 100, ..., 10^9 not above the end time.
int TimeColumnWidth(double endTime);

// What every value table shares: the title bar "Данные измерений", a grid one page tall (rows 16
// pixels, whole-row selection, no scroll bar of its own) with a scroll bar beside it, and six
// paging buttons below, Button6 .. Button1 from the left with the tags 0 (last row) .. 5 (first
// row). A click runs RunTag(tag); a held button of tags 1..4 repeats its step every 10 ms after
// 300 ms. The grid consumes every key: Page Up/Down, Home, End, Up and Down run their steps. A
// mouse press on a row calls RowPressed, a double click RowDoubleClicked; the wheel moves the
// scroll bar. The subclass gives the grid its model (BuildFrame) and the paging.
class ValueTableBase : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 16;

  void SetButtonWidths(int width);
  virtual void FrameResize() = 0;

  // Handlers.
  void TBTopClick();
  void TBBottomClick();
  void TBNextNextClick();
  void TBNextClick();
  void TBPrevClick();
  void TBPrevPrevClick();
  void TBNextMouseDown(int tag);
  void TBNextMouseUp();
  void ToolBarTimerTimer();

  int HeldTag() const { return held_; }
  int RepeatInterval() const;  // 0 while stopped

  QLabel* Panel2 = nullptr;
  QTableView* StringGrid1 = nullptr;
  QScrollBar* ScrollBar = nullptr;
  QWidget* ToolBar1 = nullptr;
  std::array<QToolButton*, 6> Buttons{};  // Button1 .. Button6
  QTimer* ToolBarTimer = nullptr;

 protected:
  explicit ValueTableBase(QWidget* parent) : QWidget(parent) {}
  // Builds the frame around the grid showing model.
  void BuildFrame(QAbstractItemModel* model);
  // One paging step: 0 last row, 1 page down, 2 row down, 3 row up, 4 page up, 5 first row.
  virtual void RunTag(int tag) = 0;
  // A mouse press or double click on row pageRow of the page.
  virtual void RowPressed(int pageRow) = 0;
  virtual void RowDoubleClicked(int /*pageRow*/) {}

  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int held_ = 0;
  QWidget* gridViewport_ = nullptr;  // StringGrid1's viewport, which the frame filters
};

class TRValueTable : public ValueTableBase {
  Q_OBJECT

 public:
  static constexpr int kCellMargin = 12;  // the room a cell keeps beside its text

  TRValueTable(TChartOwnerRef owner, const ValueTableChannel& channel, TDirectAccess* reader,
               uint8_t decoderType, int level, QWidget* parent = nullptr);
  ~TRValueTable() override;

  void SetColumnTitles();
  int GetTotalWidth();
  // 0, 1 (the level ended before the page was full) or the reader's failure code (logged; the
  // page keeps what it showed).
  int32_t GridReflection(int32_t firstRecord);
  void ShowFromRecord(int32_t record);  // 0: first page; the record count: last page
  void ControlsPositioning(double time);
  void ChangeLevel(int newLevel);
  void LineDown();
  void LineUp();
  void PageDown();
  void PageUp();
  void FrameResize() override;

  // Handlers.
  void StringGrid1Click(int pageRow);
  void StringGrid1DblClick(int pageRow);
  void StringGrid1TopLeftChanged(int topRecord);

  // Grid coordinates: row r + 1 shows record r.
  int32_t TopRow() const { return top_ + 1; }
  int32_t CurrentRow() const { return current_ + 1; }
  int32_t RowCount() const { return count_ + 1; }
  int VisibleRows() const { return visible_; }
  int Level() const { return level_; }
  const ValueTableColumns& Columns() const { return columns_; }
  // The text of a cell of the page: row r of the grid (TopRow() <= r <= TopRow() + VisibleRows()).
  QString CellText(int32_t gridRow, int column) const;
  QString ColumnTitle(int column) const;
  // The column's width: the designed width in characters, widened where the grid's font needs
  // more for the title or the widest value the column can show.
  int ColumnWidth(int column) const;
  double ClickedTime() const { return clickedTime_; }
  void SetReady(bool ready) { ready_ = ready; }
  void SetExtraDigit(bool on) { extraDigit_ = on; }
  // The program's shared cursor time, set on a double click (null: none).
  void SetSharedCursorTime(double* time) { sharedCursorTime_ = time; }

 protected:
  void RunTag(int tag) override;
  void RowPressed(int pageRow) override;
  void RowDoubleClicked(int pageRow) override { StringGrid1DblClick(pageRow); }

 private:
  struct PageRow {
    bool filled = false;
    double time = 0;
    std::vector<QString> cells;
  };
  class PageModel;

  void FillRow(PageRow& row);
  void ReadRowAt(int32_t record, PageRow& row);
  void ShowPage();
  void SetPosition(int32_t top, int32_t current);
  void LogFailure(const char* tag, int32_t code, double where);
  int32_t LastTop() const;
  // The record of the level nearest to a time (0, or the reader's failure code).
  int32_t NearestRecord(double time, int32_t& number);
  int ComputeVisibleRows() const;

  TChartOwnerRef owner_;
  ValueTableChannel channel_;
  TDirectAccess* reader_;
  uint8_t decoderType_;
  int level_;
  int32_t count_ = 0;
  ValueTableColumns columns_;
  int visible_ = 25;
  int gridHeight_ = -1;
  std::array<int32_t, 8> precisions_{};
  int totalWidth_ = 0;
  int32_t top_ = 0;
  int32_t current_ = 0;
  bool positioning_ = false;
  bool mouseDown_ = false;
  double clickedTime_ = 0;
  bool ready_ = false;
  bool extraDigit_ = true;
  double* sharedCursorTime_ = nullptr;
  std::vector<QString> titles_;
  std::vector<int> widths_;
  std::vector<PageRow> page_;  // records top_ .. top_ + visible_
  PageModel* model_ = nullptr;
};
