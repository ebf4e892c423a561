// What the review program shows of an experiment recorded by the recorder (a single- and a
// six-component channel, 5 kHz, a pause), opened through the picker:
//   - the single-component window's value axes (the measured quantity, speed and power side by
//     side, a fixed scale) leave every tick label room, whatever size the window is given;
//   - exported to "Data.txt" through the export dialog, the cursor set at a time shows in each
//     value field the level-0 sample "Data.txt" holds at that time (or the one nearest it),
//     whatever level the charts draw from, and nothing in the pause.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "channels/charts/complex_chart.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "decoders/decoder_codes.h"
#include "export/export_thread.h"
#include "export/ui/form_wait.h"
#include "review/main_form.h"
#include "review/multi_static.h"
#include "review/single_static.h"
#include "review/start_conversion.h"
#include "tests/review/review_session.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tools/recorded_experiment.h"

namespace {

namespace fs = std::filesystem;

::testing::Environment* const kRecordedViewQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_recorded_view_test", true));

// "Data.txt" read back: per row its time and the cells that follow, as numbers.
struct DataRow {
  double time = 0;
  std::vector<double> values;
  std::vector<std::string> cells;  // as written
};

double Number(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  return std::stod(text);
}

std::vector<DataRow> ReadDataTxt(const fs::path& file) {
  std::vector<DataRow> rows;
  std::ifstream in(file);
  std::string line;
  for (int header = 0; header < 3 && std::getline(in, line); ++header) {
  }
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream cells(line);
    std::string cell;
    DataRow row;
    if (!std::getline(cells, cell, '\t')) continue;
    row.time = Number(cell);
    while (std::getline(cells, cell, '\t')) {
      row.cells.push_back(cell);
      row.values.push_back(Number(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The row at the time, else the nearer of the two around it.
const DataRow& RowNearest(const std::vector<DataRow>& rows, double time) {
  size_t best = 0;
  for (size_t i = 1; i < rows.size(); ++i)
    if (std::fabs(rows[i].time - time) < std::fabs(rows[best].time - time)) best = i;
  return rows[best];
}

// Half a unit of the last digit a number text shows (0.5 for a whole number).
double HalfLastDigit(const std::string& text) {
  const size_t point = text.find_first_of(".,");
  if (point == std::string::npos) return 0.5;
  size_t digits = 0;
  for (size_t i = point + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    ++digits;
  return 0.5 * std::pow(10.0, -double(digits));
}

// The left axes of a chart that cut one of their tick labels: past the chart's left edge, or
// across the base line of the axis beyond (measured as the plot draws them: beside the axis'
// offset, its out-ticks and padding, in the label font a twentieth of a point larger).
std::vector<std::string> CutTickLabels(QCustomPlot& plot) {
  std::vector<std::string> cut;
  QCPAxisRect* rect = plot.axisRect();
  const QList<QCPAxis*> left = rect->axes(QCPAxis::atLeft);
  for (QCPAxis* axis : left) {
    if (!axis->visible() || !axis->tickLabels()) continue;
    QFont font = axis->tickLabelFont();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 0.05);
    const QFontMetrics fm(font);
    const int base = rect->left() - axis->offset();
    const int right =
        base - std::max(axis->tickLengthOut(), axis->subTickLengthOut()) - axis->tickLabelPadding();
    // The nearest base line beyond this axis (the chart's edge when there is none).
    int limit = -1;
    for (QCPAxis* other : left)
      if (other != axis && other->visible() && other->offset() > axis->offset())
        limit = std::max(limit, rect->left() - other->offset());
    for (const QString& label : axis->tickVectorLabels()) {
      const int width = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, label).width();
      if (right - width < limit + 1)
        cut.push_back("\"" + label.toStdString() + "\" of the axis at offset " +
                      std::to_string(axis->offset()) + " needs " + std::to_string(width) + " px left of " +
                      std::to_string(right) + ", the next base line or edge is at " + std::to_string(limit));
    }
  }
  return cut;
}

class RecordedViewTest : public reviewtest::ReviewRecordingFixture {
 protected:
  void SetUp() override {
    ReviewRecordingFixture::SetUp();
    previousHook_ = TExportSession::SetWindowHook(
        [](TFormWait& wait) { wait.SetBoxPresenter([](QWidget*, const QString&, const QString&) {}); });
  }
  void TearDown() override {
    TExportSession::SetWindowHook(previousHook_);
    ReviewRecordingFixture::TearDown();
  }

  // Every channel exported to its "Data.txt" through the main window's export dialog (OK returns
  // while the export runs: the GUI thread turns until the dialog has ended it).
  void ExportDataTxt(review::TMainForm& form) {
    modal = [](QDialog& d) {
      auto* dialog = qobject_cast<review::TFStartConversion*>(&d);
      if (dialog == nullptr) return int(QDialog::Rejected);
      const auto turnUntil = [](const std::function<bool()>& done) {
        return testsupport::Eventually([&] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          return done();
        });
      };
      EXPECT_TRUE(turnUntil([&] { return !dialog->Checking(); })) << "the history was never read";
      dialog->OKBtn->click();
      EXPECT_TRUE(turnUntil([&] { return !dialog->Checking() && !dialog->Session().Running(); }))
          << "the export did not end";
      EXPECT_TRUE(testsupport::Eventually([&] { return !dialog->Session().Ending(); }));
      return dialog->result();
    };
    form.AConversion->trigger();
    modal = nullptr;
  }

  TExportSession::WindowHook previousHook_;
};

TEST_F(RecordedViewTest, TheCursorShowsTheLevelZeroSampleOfDataTxtAtItsTime) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 2.0;  // a first view of 60 s: the charts draw level 7 (128 samples a point)
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive().string(), channels, plan);

  OpenFirstListed({}, [&](review::TMainForm& form) {
    auto* single = qobject_cast<review::TFSingleStatic*>(form.ChannelWindow(1));
    auto* multi = qobject_cast<review::TFMultiStatic*>(form.ChannelWindow(2));
    ASSERT_NE(single, nullptr);
    ASSERT_NE(multi, nullptr);
    ASSERT_GT(single->CurrentLevel(), 0) << "the charts draw averages, not level 0";
    ASSERT_GT(multi->CurrentLevel(), 0);

    ExportDataTxt(form);
    const std::vector<DataRow> one = ReadDataTxt(fs::path(recorded.folder) / "Adapter1" / "Data.txt");
    const std::vector<DataRow> six = ReadDataTxt(fs::path(recorded.folder) / "Adapter2" / "Data.txt");
    ASSERT_GT(one.size(), 5000u);
    ASSERT_GT(six.size(), 5000u);
    ASSERT_GE(six.front().values.size(), 6u);
    // The values at the cursor are read on the windows' view runners and come back posted.
    auto cursorValuesRead = [&] {
      return testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return !single->ReadingCursor() && !multi->ReadingCursor();
      });
    };

    const struct {
      const char* what;
      double time;
    } cases[] = {
        {"on a sample", 0.2504},
        {"between two samples, nearer the later", 0.25053},
        {"between two samples, nearer the earlier", 1.23446},
        {"where the signal is steepest", 1.0002},
        {"the last sample before the pause", 0.39978},
        {"just after the pause", 0.6004},
        {"near the end", 1.9986},
    };
    for (const auto& c : cases) {
      single->SetKursor(c.time, true, true);
      multi->SetKursor(c.time, true, true);
      ASSERT_TRUE(cursorValuesRead()) << c.what;

      const DataRow& row = RowNearest(one, c.time);
      ASSERT_FALSE(row.values.empty()) << c.what;
      const std::string shown = single->ValuePanel()->LValue->text().toStdString();
      ASSERT_FALSE(shown.empty()) << c.what;
      EXPECT_NEAR(Number(shown), row.values[0], HalfLastDigit(shown) + HalfLastDigit(row.cells[0]))
          << c.what << ": channel 1 at " << c.time << " shows " << shown << ", Data.txt holds "
          << row.cells[0] << " at " << row.time;

      const DataRow& rows = RowNearest(six, c.time);
      for (int p = 0; p < 6; ++p) {
        const std::string value = multi->Frame(p)->ValuePanel()->STValue->text().toStdString();
        ASSERT_FALSE(value.empty()) << c.what << ", component " << p + 1;
        EXPECT_NEAR(Number(value), rows.values[size_t(p)],
                    HalfLastDigit(value) + HalfLastDigit(rows.cells[size_t(p)]))
            << c.what << ": channel 2, component " << p + 1 << " at " << c.time << " shows " << value
            << ", Data.txt holds " << rows.cells[size_t(p)] << " at " << rows.time;
      }
    }

    // In the pause nothing was measured: the fields are empty.
    single->SetKursor(0.5, true, true);
    multi->SetKursor(0.5, true, true);
    ASSERT_TRUE(cursorValuesRead());
    EXPECT_TRUE(single->ValuePanel()->LValue->text().trimmed().isEmpty())
        << single->ValuePanel()->LValue->text().toStdString();
    for (int p = 0; p < 6; ++p)
      EXPECT_TRUE(multi->Frame(p)->ValuePanel()->STValue->text().trimmed().isEmpty()) << p;
  });
}

// With a fixed scale no range changes when the window is resized, yet the ticks (and so the
// widest label) follow the chart's height: the margin must follow them too.
TEST_F(RecordedViewTest, EveryValueAxisLabelHasRoomWhateverTheWindowSize) {
  // The measured quantity with speed and power: three axes side by side.
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1, 3}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 0.6;
  plan.pauseFrom = 0.2;
  plan.pauseTo = 0.3;
  reviewtest::RecordExperiment(archive().string(), channels, plan);
  OpenFirstListed({}, [&](review::TMainForm& form) {
    auto* single = qobject_cast<review::TFSingleStatic*>(form.ChannelWindow(1));
    ASSERT_NE(single, nullptr);
    ASSERT_FALSE(single->AutoScaling());
    TRComplexChart* chart = single->Chart();
    ASSERT_NE(chart, nullptr);
    QMdiSubWindow* frame = form.SubWindow(1);
    ASSERT_NE(frame, nullptr);

    const struct {
      const char* what;
      QSize size;  // empty: maximised
    } cases[] = {
        {"as opened", QSize()},       {"low", QSize(520, 260)},
        {"tall", QSize(520, 700)},    {"wide and tall", QSize(900, 640)},
        {"maximised", QSize(-1, -1)},
    };
    for (const auto& c : cases) {
      if (c.size == QSize(-1, -1))
        frame->showMaximized();
      else if (c.size.isValid())
        frame->showNormal(), frame->resize(c.size);
      // Replots and margins settle (a margin change asks for one more replot).
      for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents();
        chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
      }
      ASSERT_GE(chart->Chart1()->axisRect()->axes(QCPAxis::atLeft).size(), 3) << c.what;
      const std::vector<std::string> cut = CutTickLabels(*chart->Chart1());
      EXPECT_TRUE(cut.empty()) << c.what << ": " << cut.front();
    }
  });
}

}  // namespace
