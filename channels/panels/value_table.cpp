/*
 * Turns a channel's sensor settings into a column layout and feeds a grid from page_, a small
 * buffer of formatted records. A longer move works out a top record, lets GridReflection seek the
 * reader and refill the buffer, then calls SetPosition to store top and cursor and bring scroll
 * bar and selection into line; single-row steps shift the buffer instead. Buttons and keys meet in
 * RunTag, while the wheel and the scroll bar arrive through StringGrid1TopLeftChanged. PageModel
 * holds no data and reads the table's members live, so changes to them must be announced. After
 * construction, titles stay empty until SetColumnTitles runs, and resizes have no effect until
 * SetReady(true).
 */
#include "channels/panels/value_table.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "archive/direct_access.h"
#include "channels/chart_owner.h"
#include "channels/recording/channel_config.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/posted_message.h"

namespace {

// Reads two bytes with the low one first, so at may be 58 at most.
uint16_t Word(const std::array<uint8_t, 60>& b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}

// The low six bits are a number and the top two bits choose its left shift from the table. For
// 0x85 the number is 5 and the choice is 2, a shift of 4, which gives 80.
uint32_t Byte27Range(const std::array<uint8_t, 60>& b) {
  static constexpr int kShift[4] = {0, 2, 4, 8};
  return uint32_t(b[27] & 0x3F) << kShift[b[27] >> 6];
}

QString Fixed(double value, int decimals) {
  return QString::number(value, 'f', decimals);
}

// The paging step of a key (Page Up/Down, Home, End, Up, Down), -1 for any other.
int KeyTag(int key) {
  switch (key) {
    case Qt::Key_PageUp:
      return 4;
    case Qt::Key_PageDown:
      return 1;
    case Qt::Key_End:
      return 0;
    case Qt::Key_Home:
      return 5;
    case Qt::Key_Up:
      return 3;
    case Qt::Key_Down:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

// ---- column decision ----

ValueTableChannel ValueTableChannel::From(const ChannelConfig& config, uint8_t serviceInfoLayout,
                                          uint8_t multiComponentKind) {
  ValueTableChannel out;
  out.DecoderType = config.DecoderType;
  // The length comes from the destination array, so 60 bytes must be readable from this offset of
  // the record.
  std::memcpy(out.ServiceInformation.data(), config.DatchikID + ChannelConfig::kServiceInfoCopyOffset,
              out.ServiceInformation.size());
  out.ServiceInfoLayout = serviceInfoLayout;
  out.MultiComponentKind = multiComponentKind;
  out.ExtraQuantityMode = config.ExtraQuantity;
  for (size_t i = 0; i < out.Sensors.size(); ++i) {
    const SensorConfig& s = config.Sensors[i];
    out.Sensors[i].Present = s.InUse != 0;
    out.Sensors[i].RoundPower = s.Decimals;
    out.Sensors[i].SensorName = s.ShortName();
    out.Sensors[i].SensorCaption = s.QuantityName();
    // Taken over the limits and the recorded extremes alike, because recorded values may lie
    // outside the limits. SetColumnTitles uses it to size the column for the widest number.
    out.Sensors[i].Largest = std::max({std::fabs(s.UpperLimit), std::fabs(s.LowerLimit),
                                       std::fabs(s.RecordedMaximum), std::fabs(s.RecordedMinimum)});
  }
  return out;
}

ValueTableColumns DecideValueTableColumns(const ValueTableChannel& channel, uint8_t constructionType) {
  ValueTableColumns c;
  // The channel's own mode is only a starting value: types 19, 20 and the default case keep it,
  // the others replace it according to the speed range.
  c.extraQuantityMode = channel.ExtraQuantityMode;
  const auto& si = channel.ServiceInformation;
  switch (channel.DecoderType) {
    case 13:
    case 14:
    case 23:
    case 25: {
      c.sensorColumns = 6;
      switch (channel.ServiceInfoLayout) {
        case 0:
          c.speedRange = Byte27Range(si);
          break;
        case 1:
          c.speedRange = Word(si, 38);
          break;
        case 2:
          c.speedRange = Word(si, 6);
          break;
        default:
          c.speedRange = 0;
          break;  // unknown layout: no speed column
      }
      c.extraQuantityMode = c.speedRange == 0 ? 0 : 1;
      const uint8_t kind = channel.MultiComponentKind;
      // Kinds 1, 4 and 6 count two sensor columns, the others six. With the time column that makes
      // 3 or 7 grid columns, and one more when there is a speed range. sensorColumns stays 6
      // either way, since the present sensors may sit in any of the six slots.
      const int k = (kind == 1 || kind == 4 || kind == 6) ? 2 : 6;
      c.gridColumns = c.speedRange == 0 ? k + 1 : k + 2;
      break;
    }
    case 21:
      c.sensorColumns = 6;
      c.speedRange = Byte27Range(si);
      c.extraQuantityMode = c.speedRange == 0 ? 1 : 2;
      c.gridColumns = c.speedRange == 0 ? 7 : 9;
      break;
    case 19:
    case 20:
      c.sensorColumns = 6;
      c.gridColumns = 9;
      break;
    case 3: {
      const bool six = constructionType == 13 || constructionType == 14 || constructionType == 19 ||
                       constructionType == 20 || constructionType == 21;
      c.sensorColumns = six ? 6 : 1;
      // The range word sits at a different offset in the two forms of type 3, so the form has to
      // be settled from constructionType first.
      c.speedRange = six ? Word(si, 38) : Word(si, 5);
      c.extraQuantityMode = c.speedRange == 0 ? 0 : 1;
      c.gridColumns = c.speedRange == 0 ? c.sensorColumns + 1 : c.sensorColumns + (six ? 2 : 3);
      break;
    }
    default:
      c.sensorColumns = 1;
      // Time and one sensor make two columns; mode 1 adds one extra quantity, and higher modes add
      // two.
      c.gridColumns = c.extraQuantityMode == 0 ? 2 : (c.extraQuantityMode == 1 ? 3 : 4);
      break;
  }
  return c;
}

// An end time of 3600 reaches 10, 100 and 1000, so i is 3 and the width is 8 * 6 + 16 = 64 pixels.
// Below 10 it is 46, and the cap of nine steps holds it to 100.
int TimeColumnWidth(double endTime) {
  int i = 0;
  for (double limit = 10; i < 9 && limit <= endTime; limit *= 10) ++i;
  return (i + 5) * 6 + 4 + 12;
}

// ---- the frame every value table shares ----

void ValueTableBase::BuildFrame(QAbstractItemModel* model) {
  QWidget* host = this;
  Panel2 = new QLabel(QStringLiteral("Данные измерений"), host);
  Panel2->setFixedHeight(16);
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setAutoFillBackground(true);
  QPalette pal = Panel2->palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));
  pal.setColor(QPalette::WindowText, Qt::blue);
  Panel2->setPalette(pal);
  QFont bold = Panel2->font();
  bold.setBold(true);
  bold.setPixelSize(11);
  Panel2->setFont(bold);

  StringGrid1 = new QTableView(host);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setModel(model);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setDefaultSectionSize(kRowHeight);
  StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid1->horizontalHeader()->setFixedHeight(kRowHeight + 2);
  StringGrid1->horizontalHeader()->setStretchLastSection(false);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The grid holds just the current page, so its own bar would scroll within that page and not
  // through the level.
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  StringGrid1->setTabKeyNavigation(false);
  // Key events reach the view itself, but mouse, wheel and the visible area's resize events reach
  // its viewport, so both need the filter.
  StringGrid1->installEventFilter(this);
  gridViewport_ = StringGrid1->viewport();
  gridViewport_->installEventFilter(this);

  ScrollBar = new QScrollBar(Qt::Vertical, host);
  ScrollBar->setObjectName(QStringLiteral("ScrollBar"));

  ToolBar1 = new QWidget(host);
  ToolBar1->setFixedHeight(22);
  auto* bar = new QHBoxLayout(ToolBar1);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  // From the left: last record, page down, row down, row up, page up, first record.
  const struct {
    int index;  // Button<index + 1>
    int tag;
    Qt::ArrowType arrow;
    const char* tip;
  } order[] = {{5, 0, Qt::DownArrow, "В конец"},      {4, 1, Qt::DownArrow, "Страница вниз"},
               {3, 2, Qt::DownArrow, "Строка вниз"},  {2, 3, Qt::UpArrow, "Строка вверх"},
               {1, 4, Qt::UpArrow, "Страница вверх"}, {0, 5, Qt::UpArrow, "В начало"}};
  for (const auto& o : order) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QStringLiteral("Button%1").arg(o.index + 1));
    b->setArrowType(o.arrow);
    b->setToolTip(QString::fromUtf8(o.tip));
    // Clicking a button must not take the keyboard focus from the grid, or the paging keys would
    // stop working.
    b->setFocusPolicy(Qt::NoFocus);
    b->setProperty("tag", o.tag);
    Buttons[size_t(o.index)] = b;
    bar->addWidget(b);
    // The two end jumps have nothing to repeat, so only the four stepping buttons drive the timer.
    // Qt emits clicked after released while the pointer is still on the button: a short press
    // makes one step through clicked, and a long hold ends with one step more.
    if (o.tag >= 1 && o.tag <= 4) {
      connect(b, &QToolButton::pressed, this, [this, tag = o.tag] { TBNextMouseDown(tag); });
      connect(b, &QToolButton::released, this, [this] { TBNextMouseUp(); });
    }
    connect(b, &QToolButton::clicked, this, [this, tag = o.tag] { RunTag(tag); });
  }
  bar->addStretch(1);

  ToolBarTimer = new QTimer(host);
  // A press replaces this interval before it starts the timer.
  ToolBarTimer->setInterval(500);
  connect(ToolBarTimer, &QTimer::timeout, this, [this] { ToolBarTimerTimer(); });

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(StringGrid1, 1);
  middle->addWidget(ScrollBar);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel2);
  layout->addLayout(middle, 1);
  layout->addWidget(ToolBar1);
}

void ValueTableBase::SetButtonWidths(int width) {
  // Integer division gives no width at all for 0 to 5 pixels, so such a call leaves the buttons
  // alone. For 355 each button gets 59, and the stretch at the end of the bar takes the odd pixel.
  if (width / 6 == 0) return;
  for (QToolButton* b : Buttons) b->setFixedWidth(width / 6);
}

// This and the next five handlers only pass on their button's tag, so a call from code takes the
// same path as a real click.
void ValueTableBase::TBBottomClick() {
  RunTag(0);
}
void ValueTableBase::TBNextNextClick() {
  RunTag(1);
}
void ValueTableBase::TBNextClick() {
  RunTag(2);
}
void ValueTableBase::TBPrevClick() {
  RunTag(3);
}
void ValueTableBase::TBPrevPrevClick() {
  RunTag(4);
}
void ValueTableBase::TBTopClick() {
  RunTag(5);
}

// A press of tags 1..4 arms the timer for 300 ms, each tick then runs the held step and re-arms
// at 10 ms, the release stops it.
void ValueTableBase::TBNextMouseDown(int tag) {
  held_ = tag;
  ToolBarTimer->setInterval(300);
  ToolBarTimer->start();
}

void ValueTableBase::TBNextMouseUp() {
  ToolBarTimer->stop();
  // Zero can stand for "nothing held" because tag 0, the jump to the last row, never repeats.
  held_ = 0;
}

void ValueTableBase::ToolBarTimerTimer() {
  ToolBarTimer->setInterval(10);
  if (held_ != 0) RunTag(held_);
}

int ValueTableBase::RepeatInterval() const {
  return ToolBarTimer->isActive() ? ToolBarTimer->interval() : 0;
}

// Runs the layout's own handling first. FrameResize is called again from the viewport's resize
// event, by which time the grid has its final height.
void ValueTableBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FrameResize();
}

bool ValueTableBase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StringGrid1 && event->type() == QEvent::KeyPress) {
    // A key held down arrives as repeated presses, so each one runs a step without the button
    // timer.
    const int tag = KeyTag(static_cast<QKeyEvent*>(event)->key());
    if (tag >= 0) RunTag(tag);
    return true;  // the view's own keyboard navigation never runs
  }
  // The viewport as it was installed: a table deletes its view first, and the dying viewport's
  // last events come when the view is no longer a scroll area to ask for it.
  if (watched == gridViewport_) {
    switch (event->type()) {
      case QEvent::Resize:
        // The page follows the grid's height, which the frame's layout sets after the frame's
        // own resize.
        FrameResize();
        // The event is passed on, as the view still has to handle its own resize.
        return false;
      case QEvent::MouseButtonPress:
      // Qt sends an ordinary press before the double click, so a row gets RowPressed first and
      // RowDoubleClicked after it.
      case QEvent::MouseButtonDblClick: {
        const QModelIndex index =
            StringGrid1->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) {
          if (event->type() == QEvent::MouseButtonPress)
            RowPressed(index.row());
          else
            RowDoubleClicked(index.row());
        }
        return true;
      }
      // Swallowed so that the view can't change the selection by dragging; the table alone decides
      // which row is selected.
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
        return true;
      case QEvent::Wheel:
        // The bar changes its value and its valueChanged signal then moves the page, just as if it
        // had been dragged.
        return ScrollBar->event(event);
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the page model: only the rows of the page ----

class TRValueTable::PageModel : public QAbstractTableModel {
 public:
  explicit PageModel(TRValueTable* table) : QAbstractTableModel(table), table_(table) {}
  // Includes the extra row beyond the fully visible ones, since page_ holds visible_ + 1 rows.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(table_->page_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : table_->columns_.gridColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const PageRow& row = table_->page_[size_t(index.row())];
    // Rows not read, such as those past the end of the level, and columns without a cell show as
    // blank.
    if (!row.filled || size_t(index.column()) >= row.cells.size()) return {};
    return row.cells[size_t(index.column())];
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return table_->ColumnTitle(section);
  }
  // Needed whenever page_ changes its size, because the view caches the row count. Changed is
  // enough when only the contents differ.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  void Changed() {
    if (!table_->page_.empty())
      emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(0, columnCount() - 1)));
  }

 private:
  TRValueTable* table_;
};

// ---- the table ----

TRValueTable::TRValueTable(TChartOwnerRef owner, const ValueTableChannel& channel, TDirectAccess* reader,
                           uint8_t decoderType, int level, QWidget* parent)
    : ValueTableBase(parent),
      owner_(owner),
      channel_(channel),
      reader_(reader),
      decoderType_(decoderType),
      level_(level) {
  setObjectName(QStringLiteral("RValueTable"));
  // Without a reader the count is 0, and the paths that would read records check the count or the
  // reader before they do.
  count_ = reader_ ? std::max(0, reader_->RecordsPerLevel(level_)) : 0;
  columns_ = DecideValueTableColumns(channel_, decoderType_);
  for (size_t i = 0; i < precisions_.size(); ++i) precisions_[i] = channel_.Sensors[i].RoundPower;

  model_ = new PageModel(this);
  BuildFrame(model_);
  ScrollBar->setTracking(true);
  connect(ScrollBar, &QScrollBar::valueChanged, this,
          [this](int value) { StringGrid1TopLeftChanged(value); });
  resize(355, 506);
  // At least one row is assumed, since the clamps to top + visible_ - 1 need a range that isn't
  // reversed. The layout may not have sized the grid yet; FrameResize corrects the number later.
  visible_ = std::max(1, ComputeVisibleRows());
  page_.assign(size_t(visible_ + 1), PageRow{});
  model_->Reset();
}

TRValueTable::~TRValueTable() {
  // The view and its model ask the table for titles and rows: both go before its members.
  delete StringGrid1;
  delete model_;
}

// A viewport 410 pixels high gives 25 rows. The 10 pixels left over show part of a 26th, which is
// why one record more than this is read.
int TRValueTable::ComputeVisibleRows() const {
  // The rows that fit wholly below the title row.
  return std::max(0, StringGrid1->viewport()->height() / kRowHeight);
}

// With 100 records and 25 visible rows the last page starts at record 75 and ends at 99. A level
// shorter than the page gives 0.
int32_t TRValueTable::LastTop() const {
  return std::max(0, count_ - visible_);
}

// The order of the add calls must match the order in which FillRow pushes cells, because title,
// width and value are joined only by column index. Widths depend on extraDigit_, so SetExtraDigit
// has to come before this.
void TRValueTable::SetColumnTitles() {
  titles_.clear();
  widths_.clear();
  // The designed widths count characters of 6 pixels; the grid's font may be wider, so each
  // column also gets the width its title and its widest value take in the fonts in use.
  const QFontMetrics cells = StringGrid1->fontMetrics();
  const QFontMetrics heads = StringGrid1->horizontalHeader()->fontMetrics();
  const int headMargin = 2 * StringGrid1->horizontalHeader()->style()->pixelMetric(QStyle::PM_HeaderMargin,
                                                                                   nullptr, StringGrid1) +
                         6;
  auto add = [&](const QString& title, int designed, const QString& widest) {
    titles_.push_back(title);
    widths_.push_back(std::max({designed, heads.horizontalAdvance(title) + headMargin,
                                cells.horizontalAdvance(widest) + kCellMargin}));
  };
  const double endTime = reader_ ? reader_->Table().Header.EndTime : 0.0;
  add(QStringLiteral("Time"), TimeColumnWidth(endTime), Fixed(endTime, 4));
  for (int slot = 0; slot < columns_.sensorColumns; ++slot) {
    const ValueTableChannel::Sensor& sensor = channel_.Sensors[size_t(slot)];
    if (!sensor.Present) continue;
    // The minus sign is put in on purpose: a negative number of the largest magnitude takes the
    // most room. Absent sensors get no column, so later ones move left.
    add(QString::fromStdString(sensor.SensorName), 5 * 6 + 4 + 12,
        QString::fromStdString(FloatToStrRounded(-sensor.Largest, precisions_[size_t(slot)], extraDigit_)));
  }
  if (columns_.extraQuantityMode >= 1 && columns_.extraQuantityMode <= 3)
    add(QString::fromStdString(channel_.Sensors[6].SensorCaption), 6 * 6 + 12,
        Fixed(-channel_.Sensors[6].Largest, 1));
  if (columns_.extraQuantityMode == 2 || columns_.extraQuantityMode == 3)
    add(QString::fromStdString(channel_.Sensors[7].SensorCaption), 9 * 6 + 4 + 12,
        Fixed(-channel_.Sensors[7].Largest, 1));
  totalWidth_ = 0;
  for (int c = 0; c < columns_.gridColumns; ++c) {
    StringGrid1->setColumnWidth(c, ColumnWidth(c));
    // One pixel per column is added for the grid line.
    totalWidth_ += ColumnWidth(c) + 1;
  }
  model_->headerDataChanged(Qt::Horizontal, 0, std::max(0, columns_.gridColumns - 1));
}

QString TRValueTable::ColumnTitle(int column) const {
  return column >= 0 && size_t(column) < titles_.size() ? titles_[size_t(column)] : QString();
}

int TRValueTable::ColumnWidth(int column) const {
  // gridColumns is decided without looking at which sensors are present, so it can exceed the
  // number of titles; such a column gets 64 pixels.
  return column >= 0 && size_t(column) < widths_.size() ? widths_[size_t(column)] : 64;
}

int TRValueTable::GetTotalWidth() {
  // Counts afresh from the current widths, then adds 23 pixels for what lies beside the columns.
  totalWidth_ = 0;
  for (int c = 0; c < columns_.gridColumns; ++c) totalWidth_ += ColumnWidth(c) + 1;
  totalWidth_ += 23;
  return totalWidth_;
}

// The reader must already stand on the wanted record of level_, after a successful GoToRecord or
// Next. Values are turned into text here, so the row stays valid when the reader moves on.
void TRValueTable::FillRow(PageRow& row) {
  const LevelRecordView record = reader_->CurrentRecord(level_);
  row.filled = true;
  row.time = record.Time();
  row.cells.clear();
  row.cells.push_back(Fixed(row.time, 4));
  for (int slot = 0; slot < columns_.sensorColumns; ++slot) {
    if (!channel_.Sensors[size_t(slot)].Present) continue;
    row.cells.push_back(QString::fromStdString(
        FloatToStrRounded(record.Value(uint32_t(slot)), precisions_[size_t(slot)], extraDigit_)));
  }
  const uint8_t mode = columns_.extraQuantityMode;
  if (mode >= 1 && mode <= 3) row.cells.push_back(Fixed(record.Value(6), 1));
  if (mode == 2 || mode == 3) row.cells.push_back(Fixed(record.Value(7), 1));
}

void TRValueTable::LogFailure(const char* tag, int32_t code, double where) {
  const std::string text = archive::NavigationErrorText(code, level_, where);
  // Codes for which there is no text are passed over without a log entry.
  if (!text.empty()) DbgPrintText(1, tag, text);
}

int32_t TRValueTable::GridReflection(int32_t firstRecord) {
  if (reader_ == nullptr || count_ == 0) return TDirectAccess::kEndOfData;
  firstRecord = std::clamp(firstRecord, 0, std::max(0, count_ - 1));
  // The seek comes before any member is changed, so a failure here leaves the old page and top in
  // place.
  const int32_t result = reader_->GoToRecord(level_, firstRecord);
  if (result != 0) {
    LogFailure("TRValueTable::GridReflection", result, double(firstRecord));
    return result;
  }
  top_ = firstRecord;
  // All rows are blanked first, so that a page cut short by the end or by a failure can't show
  // records of the previous page below the new ones.
  page_.assign(size_t(visible_ + 1), PageRow{});
  FillRow(page_[0]);
  int32_t outcome = 0;
  for (int i = 1; i <= visible_; ++i) {
    const int32_t step = reader_->Next(level_);
    // The extra row makes this a normal result for the last page: with 100 records and 25 rows,
    // top 75 fills 25 rows and finds no 26th. Callers therefore accept kEndOfData as success.
    if (step == TDirectAccess::kEndOfData) {
      outcome = TDirectAccess::kEndOfData;
      break;
    }
    // The end of a fragment doesn't end the page: the record reached by that step is shown like
    // the others.
    if (step != 0 && step != TDirectAccess::kFragmentEnd) {
      LogFailure("TRValueTable::GridReflection", step, double(firstRecord + i));
      outcome = step;
      break;
    }
    FillRow(page_[size_t(i)]);
  }
  model_->Changed();
  return outcome;
}

void TRValueTable::ReadRowAt(int32_t record, PageRow& row) {
  const int32_t result = reader_->GoToRecord(level_, record);
  // On failure the row stays as it was passed in; LineUp hands over a blank one, so the gap shows
  // as an empty line.
  if (result != 0) {
    LogFailure("TRValueTable::GridReflection", result, double(record));
    return;
  }
  FillRow(row);
}

void TRValueTable::ShowPage() {
  // Setting range and value would otherwise emit valueChanged and have the page read again through
  // StringGrid1TopLeftChanged.
  const QSignalBlocker block(ScrollBar);
  ScrollBar->setRange(0, LastTop());
  ScrollBar->setPageStep(std::max(1, visible_));
  ScrollBar->setValue(top_);
  const int row = current_ - top_;
  // The cursor may lie outside the page, and then no row is selected.
  if (row >= 0 && row < int(page_.size()))
    StringGrid1->selectRow(row);
  else
    StringGrid1->clearSelection();
  // Selecting the partly hidden extra row can make the view scroll by some pixels; this puts the
  // top record back at the upper edge.
  StringGrid1->verticalScrollBar()->setValue(0);
}

// Reads nothing: page_ must already start at record top. The cursor is held to the existing
// records, or to 0 when the level is empty.
void TRValueTable::SetPosition(int32_t top, int32_t current) {
  top_ = top;
  current_ = std::clamp(current, 0, std::max(0, count_ - 1));
  ShowPage();
}

int32_t TRValueTable::NearestRecord(double time, int32_t& number) {
  // The record at or before the time inside its fragment, then whichever neighbour lies nearer.
  bool inGap = false;
  int32_t at = 0;
  const int32_t result = reader_->FindRandomTimeInFile(level_, time, at, inGap);
  if (result != 0 && result != 2) return reader_->FindNearestRecord(level_, time, number);
  number = std::clamp(at, 0, std::max(0, count_ - 1));
  // Relies on the search having left the reader on the record it found.
  const double here = reader_->CurrentRecord(level_).Time();
  // Only the neighbour on the far side of the time can be nearer. With records at 1.0 and 1.5 and
  // a time of 1.4, the search gives 1.0, the next one is 0.1 away against 0.4, and it wins. On a
  // tie the found record stays.
  const int32_t neighbour = here < time ? number + 1 : (here > time ? number - 1 : number);
  if (neighbour != number && neighbour >= 0 && neighbour < count_ &&
      reader_->GoToRecord(level_, neighbour) == 0) {
    const double there = reader_->CurrentRecord(level_).Time();
    if (std::abs(there - time) < std::abs(here - time)) number = neighbour;
  }
  // The reader may now stand on the rejected neighbour, so callers seek again before they read.
  return 0;
}

void TRValueTable::ShowFromRecord(int32_t record) {
  // Any number below the count, not just 0, leads to the first page; this isn't a jump to an
  // arbitrary record.
  const bool last = record >= count_ && count_ > 0;
  const int32_t top = last ? LastTop() : 0;
  const int32_t result = GridReflection(top);
  if (result == 0 || result == TDirectAccess::kEndOfData) SetPosition(top, last ? count_ - 1 : 0);
}

void TRValueTable::ControlsPositioning(double time) {
  if (reader_ == nullptr || count_ == 0) return;
  positioning_ = true;
  // Puts the record near the middle: with 25 rows half is 13, so record 100 gives top 87. Close to
  // either end of the level the clamp wins and the record sits off centre.
  const int32_t half = (visible_ + 1) / 2;
  int32_t m = 0;
  const int32_t result = NearestRecord(time, m);
  if (result != 0) {
    LogFailure("TRValueTable::ControlsPositioning", result, time);
    // Each way out must clear the flag, or the scroll bar would be ignored from then on.
    positioning_ = false;
    return;
  }
  m = std::clamp(m, 0, count_ - 1);
  const int32_t top = std::clamp(m - half, 0, LastTop());
  if (GridReflection(top) <= TDirectAccess::kEndOfData) SetPosition(top, m);
  positioning_ = false;
}

void TRValueTable::ChangeLevel(int newLevel) {
  if (reader_ == nullptr || newLevel == level_ || newLevel < 0 || newLevel >= archive::kLevelCount) return;
  // The cursor's distance from the top is kept across the change, so the eye finds it on the same
  // line where the new level allows: with d = 10, a match at record 12 gives top 2.
  const int32_t d = current_ - top_;
  if (count_ > 0) {
    // The reader may stand anywhere after the last page was read, so it returns to the cursor
    // record to get its time. If that fails, the table stays on the old level.
    const int32_t result = reader_->GoToRecord(level_, current_);
    if (result != 0) {
      LogFailure("TRValueTable::ChangeLevel", result, double(current_));
      return;
    }
  }
  const double time = count_ > 0 ? reader_->CurrentRecord(level_).Time() : 0.0;
  level_ = newLevel;
  count_ = std::max(0, reader_->RecordsPerLevel(level_));
  if (count_ == 0) {
    // An empty level has no record to seek, so the page is blanked here without GridReflection.
    top_ = current_ = 0;
    page_.assign(size_t(visible_ + 1), PageRow{});
    model_->Changed();
    ShowPage();
    return;
  }
  int32_t m = 0;
  const int32_t found = NearestRecord(time, m);
  if (found != 0) {
    LogFailure("TRValueTable::ChangeLevel", found, time);
    // The level has already been switched, so a failed search falls back to its first record.
    m = 0;
  }
  m = std::clamp(m, 0, count_ - 1);
  const int32_t top = std::clamp(m - d, 0, LastTop());
  positioning_ = true;
  if (GridReflection(top) <= TDirectAccess::kEndOfData) SetPosition(top, m);
  positioning_ = false;
}

// Moves the page only when the cursor would leave the fully visible rows, and then reads far less
// than a whole page.
void TRValueTable::LineDown() {
  if (current_ + 1 >= count_) return;
  if (current_ + 1 >= top_ + visible_) {
    // The row below the page comes into view: the page moves by one row, and the row that then
    // lies below it is read.
    top_ += 1;
    std::rotate(page_.begin(), page_.begin() + 1, page_.end());
    page_.back() = PageRow{};
    const size_t newCurrent = size_t(current_ + 1 - top_);
    if (!page_[newCurrent].filled) ReadRowAt(current_ + 1, page_[newCurrent]);
    if (current_ + 2 < count_) {
      const int32_t step = reader_->GoToRecord(level_, current_ + 2);
      if (step == 0)
        FillRow(page_.back());
      else
        LogFailure("TRValueTable::LineDown", step, double(current_ + 2));
    }
    model_->Changed();
  }
  SetPosition(top_, current_ + 1);
}

void TRValueTable::LineUp() {
  if (current_ <= 0) return;
  if (current_ - 1 < top_) {
    top_ -= 1;
    // The reverse rotation moves each row down one place; the old extra row lands in front and is
    // overwritten with the record above.
    std::rotate(page_.rbegin(), page_.rbegin() + 1, page_.rend());
    page_.front() = PageRow{};
    ReadRowAt(top_, page_.front());
    model_->Changed();
  }
  SetPosition(top_, current_ - 1);
}

void TRValueTable::PageDown() {
  if (top_ >= LastTop()) {
    return;  // the last page is shown
  }
  // Consecutive pages share a row: from top 0 with 25 rows the next top is 24, so the last full
  // line becomes the first.
  const int32_t top = std::min(top_ + visible_ - 1, LastTop());
  // Must be taken before GridReflection, which already sets top_ to the new page.
  const int32_t offset = current_ - top_;
  if (GridReflection(top) <= TDirectAccess::kEndOfData) SetPosition(top, top + offset);
}

void TRValueTable::PageUp() {
  // From top 30 with 25 rows this goes to 6, again with one shared row. With less than a page
  // above, the other branch shows the start and puts the cursor on record 0, unlike PageDown,
  // which leaves the cursor alone on the last page.
  if (top_ >= visible_ - 1 && top_ > 0) {
    const int32_t top = std::max(0, top_ + 1 - visible_);
    const int32_t offset = current_ - top_;
    if (GridReflection(top) <= TDirectAccess::kEndOfData) SetPosition(top, top + offset);
  } else {
    if (top_ != 0) GridReflection(0);
    SetPosition(0, 0);
  }
}

void TRValueTable::RunTag(int tag) {
  // Keeps scroll bar signals from starting a second page read while a step is running.
  positioning_ = true;
  switch (tag) {
    case 0:
      ShowFromRecord(count_);
      break;
    case 1:
      PageDown();
      break;
    case 2:
      LineDown();
      break;
    case 3:
      LineUp();
      break;
    case 4:
      PageUp();
      break;
    case 5:
      ShowFromRecord(0);
      break;
    default:
      break;
  }
  // Returns the keyboard to the grid, so that keys go on working after a button was used.
  StringGrid1->setFocus();
  positioning_ = false;
}

void TRValueTable::StringGrid1TopLeftChanged(int topRecord) {
  if (positioning_) return;
  positioning_ = true;
  const int32_t top = std::clamp(int32_t(topRecord), 0, LastTop());
  if (GridReflection(top) <= TDirectAccess::kEndOfData)
    SetPosition(top, std::clamp(current_, top, top + visible_ - 1));
  positioning_ = false;
}

void TRValueTable::StringGrid1Click(int pageRow) {
  if (pageRow < 0 || pageRow >= int(page_.size()) || !page_[size_t(pageRow)].filled) return;
  SetPosition(top_, top_ + pageRow);
  // The flag is set only by RowPressed, so a direct call moves the cursor without telling the
  // owner.
  if (!mouseDown_) return;
  // Stored before the owner is told, so ClickedTime() already gives the new time inside its
  // handler.
  clickedTime_ = page_[size_t(pageRow)].time;
  owner_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromValueTable, 0); });
}

void TRValueTable::RowPressed(int pageRow) {
  mouseDown_ = true;
  StringGrid1Click(pageRow);
  mouseDown_ = false;
}

// Leaves the cursor where the preceding press put it. Both times are written before the owner is
// told.
void TRValueTable::StringGrid1DblClick(int pageRow) {
  if (pageRow < 0 || pageRow >= int(page_.size()) || !page_[size_t(pageRow)].filled) return;
  clickedTime_ = page_[size_t(pageRow)].time;
  if (sharedCursorTime_) *sharedCursorTime_ = clickedTime_;
  owner_.Notify([](IChartOwner& o) { o.OnChartDblClick(kClickFromValueTable, 1); });
}

QString TRValueTable::CellText(int32_t gridRow, int column) const {
  // Grid row 0 is the title row, so with top_ at 10 row 11 is the first of the page. The title row
  // and rows off the page give an empty string.
  const int32_t index = gridRow - 1 - top_;
  if (index < 0 || index >= int32_t(page_.size())) return {};
  const PageRow& row = page_[size_t(index)];
  if (!row.filled || column < 0 || size_t(column) >= row.cells.size()) return {};
  return row.cells[size_t(column)];
}

void TRValueTable::FrameResize() {
  // gridHeight_ isn't updated here, so the first call after SetReady(true) still sees a changed
  // height and sizes the page.
  if (!ready_) return;
  positioning_ = true;
  // The viewport's height: the grid's own may change before its viewport follows.
  const int height = StringGrid1->viewport()->height();
  // One resize can bring two calls, from the frame and from the viewport; the second finds the
  // same height and does nothing.
  if (height != gridHeight_) {
    gridHeight_ = height;
    const int rows = ComputeVisibleRows();
    // A frame squeezed to one row or none keeps its former page size.
    if (rows > 1 && rows != visible_) {
      visible_ = rows;
      page_.assign(size_t(visible_ + 1), PageRow{});
      // Resetting the model also drops the view's selection; SetPosition selects the cursor row
      // again.
      model_->Reset();
      const int32_t top = std::clamp(top_, 0, LastTop());
      if (GridReflection(top) <= TDirectAccess::kEndOfData)
        SetPosition(top, std::clamp(current_, top, top + visible_ - 1));
    }
  }
  positioning_ = false;
}
