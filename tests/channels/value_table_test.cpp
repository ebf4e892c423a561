/*
 * Exercises the value table panel against a real archive written to a temporary folder, and checks
 * the pure functions that choose its columns and widths. The fixture's Write must run first,
 * because it creates the reader that Make hands to the table; Make then sizes the table to an
 * exact page, so the expected row numbers can be worked out by hand. Tests drive the table through
 * keys, mouse events, the scroll bar and direct handler calls, then compare rows, cell texts and
 * the calls kept by Owner. Throughout, grid row 0 is the heading, so record n stands on grid row n
 * + 1.
 */
#include "channels/panels/value_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "archive/direct_access.h"
#include "channels/window_messages.h"
#include "foundation/numbers.h"
#include "platform/qt/posted_message.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/chart_owner_stub.h"
#include "tests/support/temp_env.h"

namespace {

// The owner window: keeps the calls made to it.
class Owner : public testsupport::ChartOwnerStub {
 public:
  // The last field holds either the click's flag or the double click's synchronise argument,
  // depending on the call.
  struct Message {
    std::string call;
    int32_t source;
    int32_t flag;
  };
  void OnChartClick(int32_t source, int32_t flag) override { messages.push_back({"click", source, flag}); }
  void OnChartDblClick(int32_t source, int32_t synchronise) override {
    messages.push_back({"double click", source, synchronise});
  }
  // Kept in order of arrival, so a test can check both the sequence and the exact number of calls.
  std::vector<Message> messages;
};

constexpr double kPeriod = 0.01;

// One channel of eight components: sample i at i x 10 ms, value j = i + j / 10.
class ValueTableTest : public ::testing::Test {
 protected:
  // Writes the archive, closes it, then reopens the same folder for reading. Values encode both
  // record and component, for example record 3, component 5 gives 3.5, so a cell taken from the
  // wrong row or column shows up as a wrong number.
  void Write(int samples) {
    std::filesystem::create_directories(Folder());
    TDirectAccess writer(1, 0);
    const std::vector<uint8_t> kinds(8, 1);
    ASSERT_EQ(writer.Open(false, 1, Folder().string(), 8, kinds.data()), 0);
    for (int i = 0; i < samples; ++i) {
      SampleRecord s;
      s.Time = i * kPeriod;
      for (int j = 0; j < 8; ++j) s.SetValue(j, float(i) + float(j) / 10.0f);
      writer.AddRecord(s);
    }
    // The end time is one period past the last sample: 1250 samples end at 12.5 s although the
    // last one stands at 12.49 s. It must be closed before the reader opens the same files.
    ASSERT_EQ(writer.Close(samples * kPeriod), 0);
    reader_ = std::make_unique<TDirectAccess>(1, 0);
    ASSERT_EQ(reader_->Open(true, 1, Folder().string(), 0, nullptr), 0);
  }
  std::filesystem::path Folder() const { return env_.root() / "Adapter1"; }

  // All eight sensors are present, although the table for this type takes only six component
  // columns; the sensor at index 6 serves the speed column when there is one. Names start with S
  // and captions with Q, so a title shows which of the two it was taken from.
  static ValueTableChannel SixComponents(uint8_t type = 13) {
    ValueTableChannel c;
    c.DecoderType = type;
    for (int i = 0; i < 8; ++i) {
      c.Sensors[size_t(i)].Present = true;
      c.Sensors[size_t(i)].RoundPower = -2;
      c.Sensors[size_t(i)].SensorName = "S" + std::to_string(i);
      c.Sensors[size_t(i)].SensorCaption = "Q" + std::to_string(i);
    }
    return c;
  }

  // A table showing exactly `rows` whole rows.
  std::unique_ptr<TRValueTable> Make(const ValueTableChannel& channel, int rows, int level = 0) {
    // The table gets plain pointers to the owner and the reader, so Write has to come first and
    // the returned table must go before the fixture does. Tests hold it in a local variable, which
    // ensures that.
    auto table = std::make_unique<TRValueTable>(&owner_, channel, reader_.get(), channel.DecoderType, level);
    table->SetColumnTitles();
    table->show();
    table->SetReady(true);
    // Row height depends on the font and style, so the widget height is found by growing it one
    // pixel at a time until the wanted number of whole rows fits. The check below reports a height
    // that was not found before 900.
    for (int h = 200; h < 900 && table->VisibleRows() != rows; ++h) table->resize(355, h);
    EXPECT_EQ(table->VisibleRows(), rows);
    table->ShowFromRecord(0);
    return table;
  }

  static QString TimeText(int record) { return QString::number(record * kPeriod, 'f', 4); }

  // Every filled row of the page shows its own record.
  static void ExpectPageConsistent(const TRValueTable& t, double period = kPeriod) {
    // The range takes in the row just below the whole rows, which may be partly visible, and stops
    // at the last record. With top row 976, 25 visible rows and 1001 grid rows it ends at 1000,
    // not 1001.
    for (int32_t row = t.TopRow(); row <= std::min(t.TopRow() + t.VisibleRows(), t.RowCount() - 1); ++row)
      EXPECT_EQ(t.CellText(row, 0), QString::number((row - 1) * period, 'f', 4)) << "grid row " << row;
  }

  // Members are destroyed in reverse order, so declaring the environment first keeps it alive
  // until the reader on its folder is gone.
  testsupport::TempEnvironment env_;
  std::unique_ptr<TDirectAccess> reader_;
  Owner owner_;
};

// One row of the decision table: the inputs up to the service bytes, then the four expected
// results. Bytes not listed keep the channel's default.
struct DecisionCase {
  const char* what;
  uint8_t type;
  uint8_t construction;
  uint8_t layout;
  uint8_t kind;
  uint8_t recordMode;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // service-information bytes set
  int v;
  uint32_t w;
  uint8_t mode;
  // Not simply derived from the fields above: two-component kinds still report six sensor columns
  // but give a grid of 3 or 4, and type 20 has mode 0 with nine columns.
  int grid;
};

TEST(ValueTableColumnsTest, DecisionTable) {
  // In layout 0 the low six bits of byte 27 are a number and the top two choose a left shift: 0x45
  // is 5 with top bits 1, giving 5 << 2 = 20; 0x81 is 1 with top bits 2, giving 1 << 4 = 16; 0xC5
  // is 5 with top bits 3, giving 5 << 8 = 1280. In the other layouts the number is a word with the
  // low byte first, so 0x34 at 38 and 0x12 at 39 make 0x1234.
  const std::vector<DecisionCase> cases = {
      {"13 layout 0 W zero", 13, 13, 0, 0, 0, {}, 6, 0, 0, 7},
      {"14 layout 0 top bits 3", 14, 14, 0, 0, 0, {{27, 0xC5}}, 6, 5u << 8, 1, 8},
      {"23 layout 0 top bits 1", 23, 23, 0, 0, 0, {{27, 0x45}}, 6, 5u << 2, 1, 8},
      {"25 layout 1 word 38", 25, 25, 1, 0, 0, {{38, 0x34}, {39, 0x12}}, 6, 0x1234, 1, 8},
      {"13 layout 2 word 6", 13, 13, 2, 0, 0, {{6, 0x10}}, 6, 0x10, 1, 8},
      {"13 two-component kind 4", 13, 13, 2, 4, 0, {{6, 1}}, 6, 1, 1, 4},
      {"13 two-component kind 1, W zero", 13, 13, 0, 1, 0, {}, 6, 0, 0, 3},
      {"13 layout 3 gives W 0", 13, 13, 3, 0, 1, {{27, 0x3F}, {38, 9}, {6, 9}}, 6, 0, 0, 7},
      {"21 W zero", 21, 21, 0, 0, 0, {}, 6, 0, 1, 7},
      {"21 W set", 21, 21, 0, 0, 0, {{27, 0x81}}, 6, 16, 2, 9},
      {"19", 19, 19, 0, 0, 2, {{27, 0x81}}, 6, 0, 2, 9},
      {"20", 20, 20, 0, 0, 0, {}, 6, 0, 0, 9},
      {"3 remote six, W zero", 3, 13, 0, 0, 0, {}, 6, 0, 0, 7},
      {"3 remote six, word 38", 3, 21, 0, 0, 0, {{38, 2}}, 6, 2, 1, 8},
      {"3 remote single, word 5", 3, 10, 0, 0, 0, {{5, 7}}, 1, 7, 1, 4},
      {"3 remote single, W zero", 3, 10, 0, 0, 0, {{38, 7}}, 1, 0, 0, 2},
      {"other mode 0", 10, 10, 0, 0, 0, {}, 1, 0, 0, 2},
      {"other mode 1", 10, 10, 0, 0, 1, {}, 1, 0, 1, 3},
      {"other mode 2", 11, 11, 0, 0, 2, {}, 1, 0, 2, 4},
      {"other mode 3", 11, 11, 0, 0, 3, {}, 1, 0, 3, 4},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ValueTableChannel channel;
    channel.DecoderType = c.type;
    channel.ServiceInfoLayout = c.layout;
    channel.MultiComponentKind = c.kind;
    channel.ExtraQuantityMode = c.recordMode;
    for (const auto& [at, value] : c.bytes) channel.ServiceInformation[at] = value;
    // The construction is passed apart from the channel's own type because the type 3 rows depend
    // on it: 13 and 21 give six sensor columns, 10 gives one.
    const ValueTableColumns got = DecideValueTableColumns(channel, c.construction);
    EXPECT_EQ(got.sensorColumns, c.v);
    EXPECT_EQ(got.speedRange, c.w);
    EXPECT_EQ(got.extraQuantityMode, c.mode);
    EXPECT_EQ(got.gridColumns, c.grid);
    EXPECT_EQ(channel.ExtraQuantityMode, c.recordMode) << "the channel's record is never changed";
  }
}

TEST(ValueTableColumnsTest, TimeColumnWidth) {
  // Width grows by 6 pixels for each further digit before the decimal point: 46 for one digit, 52
  // for 12.5, 58 for 100, 64 for 1500. It stops at 100, where thirteen digits would otherwise need
  // 118.
  const std::pair<double, int> cases[] = {{0, 46},   {9.99, 46}, {12.5, 52},
                                          {100, 58}, {1500, 64}, {1e12, 100}};
  for (const auto& [end, width] : cases) EXPECT_EQ(TimeColumnWidth(end), width) << end;
}

TEST_F(ValueTableTest, ColumnsAndRowsOfASixComponentChannel) {
  Write(1250);  // ends at 12.5 s
  for (const bool speed : {false, true}) {
    SCOPED_TRACE(speed);
    ValueTableChannel channel = SixComponents();
    // Top bits 0 and a low part of 3 make the speed range non-zero, which adds the eighth column.
    if (speed) channel.ServiceInformation[27] = 3;
    // The remaining sensors close up: S3, S4 and S5 move to columns 3 to 5. Column 6 then holds
    // the speed if there is one and is otherwise left empty.
    channel.Sensors[2].Present = false;
    auto table = Make(channel, 10);
    const int expectedColumns = speed ? 8 : 7;
    EXPECT_EQ(table->Columns().gridColumns, expectedColumns);
    EXPECT_EQ(table->ColumnTitle(0).toStdString(), "Time");
    EXPECT_GE(table->ColumnWidth(0), 52);
    EXPECT_EQ(table->ColumnTitle(1).toStdString(), "S0");
    EXPECT_EQ(table->ColumnTitle(2).toStdString(), "S1");
    EXPECT_EQ(table->ColumnTitle(3).toStdString(), "S3") << "an absent sensor has no column";
    EXPECT_GE(table->ColumnWidth(3), 46);
    int expectedTotal = 23;
    // The extra pixel per column is counted on top of its width, and the fixed 23 is added once.
    for (int c = 0; c < expectedColumns; ++c) expectedTotal += table->ColumnWidth(c) + 1;
    EXPECT_EQ(table->GetTotalWidth(), expectedTotal);
    // Record 3: time 0.03, value j = 3 + j / 10.
    EXPECT_EQ(table->CellText(4, 0).toStdString(), "0.0300");
    EXPECT_EQ(table->CellText(4, 3).toStdString(), FloatToStrRounded(3.3f, -2, true));
    if (speed) {
      EXPECT_EQ(table->ColumnTitle(6).toStdString(), "Q6");
      EXPECT_GE(table->ColumnWidth(6), 48);
      EXPECT_EQ(table->CellText(4, 6).toStdString(), "3.6");
    } else {
      EXPECT_EQ(table->CellText(4, 5).toStdString(), FloatToStrRounded(3.5f, -2, true));
      EXPECT_EQ(table->CellText(4, 6).toStdString(), "") << "a column without a present sensor stays empty";
    }
  }
}

// Long component names and values of a 150 kN transducer are shown whole: every title and every
// cell fits its column in the fonts the grid uses, and the columns are never narrower than designed.
TEST_F(ValueTableTest, TitlesAndValuesFitTheirColumns) {
  Write(200);
  ValueTableChannel channel = SixComponents();
  channel.ServiceInformation[27] = 3;  // with the speed column
  for (int i = 0; i < 8; ++i) {
    channel.Sensors[size_t(i)].SensorName = i < 3 ? "Продольная сила" : "Крутящий момент";
    channel.Sensors[size_t(i)].Largest = i < 3 ? 150.3f : 50.1f;
  }
  channel.Sensors[6].SensorCaption = "Частота вращения";
  channel.Sensors[6].Largest = 12000;
  auto table = Make(channel, 10);
  const QFontMetrics heads = table->StringGrid1->horizontalHeader()->fontMetrics();
  const QFontMetrics cells = table->StringGrid1->fontMetrics();
  // The longest text expected in each group of columns: the last record's time (199 x 0.01), then
  // the negative of each sensor's Largest, with two decimals for the components and one for the
  // speed. The minus sign is included because it takes room too.
  const QString widest[] = {QStringLiteral("1.9900"), QStringLiteral("-150.30"), QStringLiteral("-50.10"),
                            QStringLiteral("-12000.0")};
  for (int c = 0; c < table->Columns().gridColumns; ++c) {
    SCOPED_TRACE(c);
    const int width = table->ColumnWidth(c);
    EXPECT_EQ(table->StringGrid1->columnWidth(c), width);
    EXPECT_GE(width, 46);
    EXPECT_LE(heads.horizontalAdvance(table->ColumnTitle(c)) + 8, width)
        << table->ColumnTitle(c).toStdString();
    // Column 0 is the time, 1 to 3 the first three sensors, 4 to 6 the next three, and 7 the
    // speed.
    const QString& value = widest[c == 0 ? 0 : c <= 3 ? 1 : c <= 6 ? 2 : 3];
    EXPECT_LE(cells.horizontalAdvance(value) + 8, width) << value.toStdString();
    for (int32_t row = table->TopRow(); row < table->TopRow() + table->VisibleRows(); ++row)
      EXPECT_LE(cells.horizontalAdvance(table->CellText(row, c)) + 8, width) << "row " << row;
  }
}

TEST_F(ValueTableTest, EndHomeAndPagingOnAThousandRecords) {
  Write(1000);
  auto table = Make(SixComponents(), 25);
  EXPECT_EQ(table->RowCount(), 1001);
  EXPECT_EQ(table->TopRow(), 1);
  EXPECT_EQ(table->CurrentRow(), 1);

  auto key = [&](Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(table->StringGrid1, &press);
  };
  key(Qt::Key_End);
  // The last full page starts at 1001 - 25 = 976, so record 999 on row 1000 is its bottom row.
  EXPECT_EQ(table->TopRow(), 976);
  EXPECT_EQ(table->CurrentRow(), 1000);
  EXPECT_EQ(table->CellText(976, 0), TimeText(975));
  EXPECT_EQ(table->CellText(1000, 0), TimeText(999));
  ExpectPageConsistent(*table);
  key(Qt::Key_PageDown);  // already the last page
  EXPECT_EQ(table->TopRow(), 976);

  key(Qt::Key_PageUp);
  // A page step is 24 rows, one less than the page, so one row stays in view: 976 - 24 = 952. The
  // cursor moves by the same amount, from 1000 to 976.
  EXPECT_EQ(table->TopRow(), 952);
  EXPECT_EQ(table->CurrentRow(), 976);
  ExpectPageConsistent(*table);

  key(Qt::Key_Home);
  EXPECT_EQ(table->TopRow(), 1);
  EXPECT_EQ(table->CurrentRow(), 1);
  key(Qt::Key_PageDown);
  EXPECT_EQ(table->TopRow(), 25);
  EXPECT_EQ(table->CurrentRow(), 25) << "the cursor keeps its place in the page";
  ExpectPageConsistent(*table);
  key(Qt::Key_PageUp);
  EXPECT_EQ(table->TopRow(), 1);
  key(Qt::Key_Up);
  EXPECT_EQ(table->CurrentRow(), 1);
}

TEST_F(ValueTableTest, StepsAcrossThePageEdgeShowTheirOwnRecords) {
  Write(1000);
  auto table = Make(SixComponents(), 25);
  for (int i = 0; i < 60; ++i) table->TBNextClick();
  EXPECT_EQ(table->CurrentRow(), 61);
  // The page scrolls only as far as needed to keep the cursor on its bottom row: 61 - 25 + 1 = 37.
  // Going back up, the page stays until the cursor passes its top, then follows it to 21.
  EXPECT_EQ(table->TopRow(), 37);
  EXPECT_EQ(table->CellText(61, 0), TimeText(60));
  ExpectPageConsistent(*table);
  for (int i = 0; i < 40; ++i) table->TBPrevClick();
  EXPECT_EQ(table->CurrentRow(), 21);
  EXPECT_EQ(table->TopRow(), 21);
  ExpectPageConsistent(*table);
  // The scroll bar moves the page; the cursor stays inside it.
  table->ScrollBar->setValue(500);
  EXPECT_EQ(table->TopRow(), 501);
  EXPECT_GE(table->CurrentRow(), 501);
  EXPECT_LE(table->CurrentRow(), 525);
  ExpectPageConsistent(*table);
}

TEST_F(ValueTableTest, PositioningIsClampedAtBothEnds) {
  Write(1000);
  auto table = Make(SixComponents(), 25);
  const struct {
    double time;
    int32_t top;
    int32_t current;
  } cases[] = {{-100, 1, 1}, {0.03, 1, 4}, {5.0, 501 - 13, 501}, {9.95, 976, 996}, {1e9, 976, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    table->ControlsPositioning(c.time);
    EXPECT_EQ(table->TopRow(), c.top);
    EXPECT_EQ(table->CurrentRow(), c.current);
    ExpectPageConsistent(*table);
  }
}

TEST_F(ValueTableTest, ChangeLevelKeepsTheCursorsPlace) {
  Write(1000);
  auto table = Make(SixComponents(), 25);
  table->ControlsPositioning(4.0);  // record 400 on level 0
  // Record 400 is on row 401 with the top at 388, so the place is 13. On level 1 the same time is
  // record 200, and the page start has to shift to keep that distance.
  const int32_t place = table->CurrentRow() - table->TopRow();
  table->ChangeLevel(1);
  EXPECT_EQ(table->Level(), 1);
  EXPECT_EQ(table->RowCount(), reader_->RecordsPerLevel(1) + 1);
  EXPECT_EQ(table->CurrentRow() - table->TopRow(), place);
  EXPECT_EQ(table->CellText(table->CurrentRow(), 0), QString::number(4.0, 'f', 4)) << "the same time";
  // Back near the start: the page cannot start before the first record.
  table->ControlsPositioning(0.08);  // level 1: record 4, the cursor four rows below the top
  EXPECT_EQ(table->CurrentRow() - table->TopRow(), 4);
  table->ChangeLevel(2);
  // On level 2 records are 0.04 s apart, so 0.08 s is record 2 on row 3. Keeping four rows above
  // it would need top row -1, so the page start wins and the cursor's place changes.
  EXPECT_EQ(table->TopRow(), 1);
  EXPECT_EQ(table->CellText(table->CurrentRow(), 0), QString::number(0.08, 'f', 4));
  ExpectPageConsistent(*table, 0.04);
}

TEST_F(ValueTableTest, ClicksPostTheRecordsTimeAndHeldButtonsRepeat) {
  Write(1000);
  const char previous = UserFormatSettings().decimalSeparator;
  // A comma as decimal separator must not affect the clicked time, which is compared as a number
  // below.
  UserFormatSettings().decimalSeparator = ',';
  auto table = Make(SixComponents(), 25);
  table->ControlsPositioning(5.0);
  double shared = 0;
  table->SetSharedCursorTime(&shared);
  // The grid's model counts rows from the top of the page, so model row 3 is grid row TopRow() +
  // 3. With the top at 488 that is row 491, record 490, time 4.9 s.
  const QRect cell = table->StringGrid1->visualRect(table->StringGrid1->model()->index(3, 0));
  QMouseEvent press(QEvent::MouseButtonPress, cell.center(),
                    table->StringGrid1->viewport()->mapToGlobal(cell.center()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(table->StringGrid1->viewport(), &press);
  EXPECT_EQ(table->CurrentRow(), table->TopRow() + 3);
  const double expected = (table->TopRow() + 3 - 1) * kPeriod;
  EXPECT_DOUBLE_EQ(table->ClickedTime(), expected);
  table->StringGrid1DblClick(3);
  // The shared time is already set before the posted messages are delivered, so the owner can read
  // it while handling the double click.
  EXPECT_DOUBLE_EQ(shared, expected);
  // The notices are posted, not called directly, so the owner has received nothing until its queue
  // is delivered here. Exactly two are expected, which also shows that the positioning above
  // posted none.
  QCoreApplication::sendPostedEvents(&owner_);
  ASSERT_EQ(owner_.messages.size(), 2u);
  EXPECT_EQ(owner_.messages[0].call, "click");
  EXPECT_EQ(owner_.messages[0].source, kClickFromValueTable);
  EXPECT_EQ(owner_.messages[0].flag, 0);
  EXPECT_EQ(owner_.messages[1].call, "double click");
  EXPECT_EQ(owner_.messages[1].source, kClickFromValueTable);
  EXPECT_EQ(owner_.messages[1].flag, 1);
  UserFormatSettings().decimalSeparator = previous;

  // Held "row down": first repeat after 300 ms, then every 10 ms; released, nothing repeats.
  const int32_t before = table->CurrentRow();
  // Pressing only arms the repeat and moves nothing by itself: the two steps counted below come
  // from the two timer calls. The timer handler is called directly, so the test does not wait for
  // real time.
  table->TBNextMouseDown(2);
  EXPECT_EQ(table->RepeatInterval(), 300);
  table->ToolBarTimerTimer();
  EXPECT_EQ(table->RepeatInterval(), 10);
  table->ToolBarTimerTimer();
  EXPECT_EQ(table->CurrentRow(), before + 2);
  table->TBNextMouseUp();
  EXPECT_EQ(table->RepeatInterval(), 0);
  EXPECT_EQ(table->HeldTag(), 0);
}

TEST_F(ValueTableTest, LevelShorterThanThePage) {
  Write(10);
  auto table = Make(SixComponents(), 25);
  // With 10 records the last page would start at 11 - 25 = -14, so the top is held at 1 while the
  // cursor still reaches the last record on row 10. A further page step must not scroll either.
  table->TBBottomClick();
  EXPECT_EQ(table->TopRow(), 1);
  EXPECT_EQ(table->CurrentRow(), 10);
  table->TBNextNextClick();
  EXPECT_EQ(table->TopRow(), 1);
  ExpectPageConsistent(*table);
}

}  // namespace
