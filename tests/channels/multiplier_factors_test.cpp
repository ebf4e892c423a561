// The multiplier-factor text and the D38 extra-parameters dialog.
#include "channels/recording/multiplier_factors.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableWidget>

#include "channels/dialogs/additional_params_d38.h"
#include "foundation/numbers.h"
#include "tests/channels/channel_test_support.h"

namespace {

using Factors = std::array<float, 6>;

// Sets the user's decimal mark for one test and restores it.
class DecimalMark {
 public:
  // The old mark is read in the initialiser, before the body overwrites it. Nested instances
  // therefore restore in reverse order, each handing back the mark that was set when it was made.
  explicit DecimalMark(char mark) : saved_(UserFormatSettings().decimalSeparator) {
    UserFormatSettings().decimalSeparator = mark;
  }
  ~DecimalMark() { UserFormatSettings().decimalSeparator = saved_; }

 private:
  char saved_;
};

// The rows are filled from the last item backwards. "2;3" gives 3 to the sixth factor, 2 to the
// fifth, and the first number is repeated for the four that are left. With seven items,
// "1;1;1;1;1;1;7;", the 7 is still the sixth factor and the surplus item at the front is dropped.
TEST(MultiplierFactorsTest, ReadsTextsFromTheirEnd) {
  struct Case {
    const char* text;
    char mark;
    Factors expected;
    int32_t result;
  };
  // An item that is no number counts as 1, and "4;;;" yields 4 everywhere, so empty items do not
  // turn into 1 when a number stands before them. Only the empty text returns 1; ";;;" gives the
  // same factors but returns 0.
  const Case cases[] = {
      {"1;1;1;1;1;1;", '.', {1, 1, 1, 1, 1, 1}, 0},
      {"0.5;2;1,5;1;1;1;", ',', {0.5f, 2, 1.5f, 1, 1, 1}, 0},
      // Both marks read under a dot locale too (texts written under a comma locale).
      {"0.5;2;1,5;1;1;1;", '.', {0.5f, 2, 1.5f, 1, 1, 1}, 0},
      {"2;3", '.', {2, 2, 2, 2, 2, 3}, 0},
      {"1;1;1;1;1;1;7;", '.', {1, 1, 1, 1, 1, 7}, 0},
      {"1;x;1;1;1;1;", '.', {1, 1, 1, 1, 1, 1}, 0},
      {"1.000;2.500;1,000;1.000;1.000;-0.250;", ',', {1, 2.5f, 1, 1, 1, -0.25f}, 0},
      {"", '.', {1, 1, 1, 1, 1, 1}, 1},
      {";;;", '.', {1, 1, 1, 1, 1, 1}, 0},
      {"4;;;", '.', {4, 4, 4, 4, 4, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mark " + c.mark);
    DecimalMark mark(c.mark);
    // No row expects a 9, so a factor that the parser leaves unwritten fails the comparison.
    Factors f{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(MultiplierFactorsFromString(c.text, f), c.result);
    EXPECT_EQ(f, c.expected);
  }
}

// The text must not depend on the user's mark. A factor of 0 is the one exception to the dots: it
// is written as "1,000", with a comma, under both marks.
TEST(MultiplierFactorsTest, WritesDotsUnderEveryLocaleAndRoundTrips) {
  const Factors factors{1, 2.5f, 0, 1, 1, -0.25f};
  for (char m : {'.', ','}) {
    SCOPED_TRACE(m);
    DecimalMark mark(m);
    std::string text;
    EXPECT_EQ(MultiplierFactorsToString(text, factors), 0);
    EXPECT_EQ(text, "1.000;2.500;1,000;1.000;1.000;-0.250;");
    for (char other : {'.', ','}) {
      // This inner mark covers the outer one only until the end of the pass, so the text written
      // under m is read under both marks.
      DecimalMark reader(other);
      Factors back{};
      MultiplierFactorsFromString(text, back);
      EXPECT_EQ(back, (Factors{1, 2.5f, 1, 1, 1, -0.25f}));  // 0 reads back as 1
    }
  }
  DecimalMark mark('.');
  std::string text;
  // The values exercise rounding to three places: 1.23456 becomes 1.235 and -7.0004 becomes
  // -7.000. As a float 0.0005 lies slightly above its decimal value, so it becomes 0.001 and not
  // 0.
  MultiplierFactorsToString(text, Factors{1.23456f, -7.0004f, 1000.5f, 0.0005f, 3, 4});
  Factors back{};
  MultiplierFactorsFromString(text, back);
  const Factors rounded{1.235f, -7.0f, 1000.5f, 0.001f, 3, 4};  // three decimals
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], rounded[i], 1e-6) << i;
}

class D38DialogTest : public ::testing::Test {
 protected:
  // The maxima carry fractions (100.7 to 105.7, and 3000.9) so that cutting can be told from
  // rounding. The minimum of -3 mirrors no maximum, so a stored -MaxY is visible as a change.
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      config.Sensors[size_t(i)].MaxY = 100.7f + float(i);
      config.Sensors[size_t(i)].MinY = -3;
    }
    config.Sensors[6].MaxY = 3000.9f;
    config.SpeedMeasurementPeriod = 100;
    config.MinimumSpeed = 10;
    config.VneshnDatchSkor = 0;
  }
  // Comparing serialised images covers every field that is written out, not just the ones a test
  // happens to name.
  ChannelConfigImage Image() const { return SerializeChannelConfig(config); }
  ChannelConfig config;
};

TEST_F(D38DialogTest, ShowsAndStoresTheValues) {
  // The index counts from 0 and the title from 1, so index 2 ends with 3. Row 0 of each grid holds
  // the names and row 1 the maxima: the force grid shows sensors 0 to 2, the moment grid sensors 3
  // to 5.
  TFAdditionalParametersD38 dialog(nullptr, 2, &config);
  EXPECT_TRUE(dialog.windowTitle().endsWith(QStringLiteral(" 3")));
  EXPECT_EQ(dialog.SGTableForce->item(0, 1)->text(), QStringLiteral("Fy"));
  EXPECT_EQ(dialog.SGTableMoment->item(0, 2)->text(), QStringLiteral("Mz"));
  EXPECT_EQ(dialog.SGTableForce->item(1, 0)->text(), QStringLiteral("100"));
  EXPECT_EQ(dialog.SGTableMoment->item(1, 2)->text(), QStringLiteral("105"));
  EXPECT_EQ(dialog.CSEAxisSpeedMax->text(), QStringLiteral("3000"));

  dialog.SGTableForce->item(1, 0)->setText(QStringLiteral("1500"));
  // This and the next two entries lie outside the accepted ranges and are expected to be stored at
  // the nearest bound: 45000 as 30000, 5 as 10 and 20000 as 10000.
  dialog.CSEAxisSpeedMax->setText(QStringLiteral("45000"));
  dialog.ESpeedMeasurementPeriod->setText(QStringLiteral("5"));
  dialog.EMinimumSpeed->setText(QStringLiteral("20000"));
  dialog.VneshnDatchSkor->setChecked(true);
  dialog.BBtnOKClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(config.Sensors[0].MaxY, 1500);
  // Only the maximum is typed in; the minimum is stored as its negative. The speed in sensor 6
  // differs, with a minimum of 0.
  EXPECT_EQ(config.Sensors[0].MinY, -1500);
  // Fractions cut by confirming without edits.
  EXPECT_EQ(config.Sensors[1].MaxY, 101);
  EXPECT_EQ(config.Sensors[1].MinY, -101);
  EXPECT_EQ(config.Sensors[5].MaxY, 105);
  EXPECT_EQ(config.Sensors[6].MaxY, 30000);
  EXPECT_EQ(config.Sensors[6].MinY, 0);
  EXPECT_EQ(config.SpeedMeasurementPeriod, 10u);
  EXPECT_EQ(config.MinimumSpeed, 10000u);
  EXPECT_EQ(config.VneshnDatchSkor, 1);
}

TEST_F(D38DialogTest, EveryCellIsWholeAndEditable) {
  config.Sensors[2].MaxY = 2500000;  // wider than the designed column
  TFAdditionalParametersD38 dialog(nullptr, 1, &config);
  // The dialog has to be shown, since scroll bars in a hidden window are not visible whatever the
  // layout, and the checks below would prove nothing.
  dialog.show();
  for (QTableWidget* grid : {dialog.SGTableForce, dialog.SGTableMoment}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    const QFontMetrics fm(grid->font());
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        const QRect cell = grid->visualItemRect(grid->item(r, c));
        EXPECT_TRUE(grid->viewport()->rect().contains(cell)) << r << "," << c;
        EXPECT_GE(cell.height(), fm.height() + 4) << r << "," << c;
        EXPECT_GE(cell.width(), fm.horizontalAdvance(grid->item(r, c)->text()) + 6) << r << "," << c;
      }
    // A value cell opens an editor as high as a line of its font.
    grid->editItem(grid->item(1, 1));
    // The open editor is a child of the viewport, so it can be found only after editItem has
    // created it.
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_GE(editor->height(), QFontMetrics(editor->font()).height());
  }
  EXPECT_TRUE(dialog.SGTableForce->item(1, 2)->text() == QStringLiteral("2500000"));
}

TEST_F(D38DialogTest, ABadCellStoresNothing) {
  struct Case {
    const char* what;
    std::function<void(TFAdditionalParametersD38&)> edit;
    const char* named;
  };
  const Case cases[] = {
      {"not a number", [](auto& d) { d.SGTableMoment->item(1, 1)->setText(QStringLiteral("1x")); }, "My"},
      {"negative maximum", [](auto& d) { d.SGTableForce->item(1, 2)->setText(QStringLiteral("-5")); }, "Fz"},
      {"empty period", [](auto& d) { d.ESpeedMeasurementPeriod->setText(QString()); }, "Период"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image is taken anew for each row, before the dialog exists, so any store by the dialog
    // appears as a difference.
    const ChannelConfigImage before = Image();
    TFAdditionalParametersD38 dialog(nullptr, 0, &config);
    // If cells were stored one by one while being checked, this 1500 would already be in the
    // configuration when the bad cell is met.
    dialog.SGTableForce->item(1, 0)->setText(QStringLiteral("1500"));  // a good cell before the bad one
    c.edit(dialog);
    dialog.BBtnOKClick();
    EXPECT_EQ(Image(), before);
    ASSERT_NE(dialog.FieldMessage(), nullptr);
    EXPECT_TRUE(dialog.FieldMessage()->text().contains(QString::fromUtf8(c.named)));
    EXPECT_EQ(dialog.result(), 0);  // still open
    dialog.BBtnCancelClick();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Image(), before);
  }
}

}  // namespace
