// TFKalibrovka6 against a fake decoder: the golden request, the table read (good, failed, a
// decoder without the table, a non-finite value), the cells that stop a transfer, both decimal
// marks under a comma locale, the widening steps.
#include "channels/dialogs/cross_influence.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>
#include <limits>

#include "foundation/byte_image.h"
#include "foundation/numbers.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/message_boxes.h"

namespace {

using channeltest::CallLog;
using channeltest::Settle;
using channeltest::TestWindow;

// A decoder with a table to read and a SendRequest that keeps what it is sent.
class TableDecoder : public channeltest::FakeDecoder {
 public:
  using FakeDecoder::FakeDecoder;
  // A non-zero tableResult returns before the copy, so the caller's buffer stays as it was handed
  // in. With result 0 the canned answer is copied whole, even when it is still all zeros; that is
  // how a test plays a decoder that reports success but delivers no table.
  int32_t ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize> answer) override {
    if (tableResult != 0) return tableResult;
    std::copy(tableAnswer.begin(), tableAnswer.end(), answer.begin());
    return 0;
  }
  // The request is copied because the span only borrows the caller's bytes. It is recorded before
  // sendResult is returned, so a send that fails is kept in sent too. Length 0 tells the caller
  // that no answer bytes came back.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t>, int32_t& length) override {
    sent.emplace_back(request.begin(), request.end());
    length = 0;
    return sendResult;
  }
  int32_t tableResult = 0;
  std::array<uint8_t, kCrossInfluenceAnswerSize> tableAnswer{};
  int32_t sendResult = 0;
  std::vector<std::vector<uint8_t>> sent;
};

// Builds the answer a decoder would give for t: a four-byte header, then the 36 values as
// little-endian floats, element i at byte 4 + 4 * i. Element 6 starts at byte 28 and element 35
// fills bytes 144 to 147. The parser checks the header, so the cases below spoil single bytes of
// it.
std::array<uint8_t, kCrossInfluenceAnswerSize> AnswerOf(const CrossInfluenceTable& t) {
  std::array<uint8_t, kCrossInfluenceAnswerSize> a{};
  a[0] = 20, a[1] = 146, a[2] = 145, a[3] = 6;
  for (size_t i = 0; i < t.size(); ++i) byte_image::PutLe<float>(a, 4 + 4 * i, t[i]);
  return a;
}

// The request is a 9-byte header and 36 floats of 4 bytes, 153 bytes in all. Elements run row by
// row, index = 6 * row + column counted from zero, so row Fy, column Fx is element 6 at byte 33. A
// transposed table would put 2.0 elsewhere and fail.
TEST(CrossInfluencePdu, GoldenBytes) {
  CrossInfluenceTable t{};
  t[0] = -1.0f;    // row Fx, column Fx
  t[1] = 0.5f;     // row Fx, column Fy
  t[6] = 2.0f;     // row Fy, column Fx
  t[35] = -0.25f;  // row Mz, column Mz
  std::vector<uint8_t> expected = {21, 151, 6, 2, 0, 0, 0, 72, 0};
  // The growth appends zeros, which are also the bytes of 0.0f, so only the four non-zero elements
  // need to be put in by hand.
  expected.resize(153, 0);
  const auto put = [&](size_t index, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 9 + 4 * static_cast<std::ptrdiff_t>(index));
  };
  put(0, {0x00, 0x00, 0x80, 0xBF});
  put(1, {0x00, 0x00, 0x00, 0x3F});
  put(6, {0x00, 0x00, 0x00, 0x40});
  put(35, {0x00, 0x00, 0x80, 0xBE});
  const CrossInfluencePdu pdu = BuildCrossInfluencePdu(t);
  EXPECT_EQ(std::vector<uint8_t>(pdu.begin(), pdu.end()), expected);
}

TEST(CrossInfluencePdu, AnswersThatHoldNoTable) {
  CrossInfluenceTable t = UnitCrossInfluenceTable();
  CrossInfluenceTable out{};
  EXPECT_TRUE(ParseCrossInfluenceAnswer(AnswerOf(t), out));
  EXPECT_EQ(out, t);
  std::array<uint8_t, kCrossInfluenceAnswerSize> zeroed{};
  EXPECT_FALSE(ParseCrossInfluenceAnswer(zeroed, out)) << "an untouched buffer";
  auto shortRecord = AnswerOf(t);
  shortRecord[2] = 100;
  EXPECT_FALSE(ParseCrossInfluenceAnswer(shortRecord, out)) << "a record shorter than the table";
  auto otherFunction = AnswerOf(t);
  otherFunction[0] = 3;
  EXPECT_FALSE(ParseCrossInfluenceAnswer(otherFunction, out));
  CrossInfluenceTable nan = t;
  nan[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(ParseCrossInfluenceAnswer(AnswerOf(nan), out));
  EXPECT_FALSE(ParseCrossInfluenceAnswer(std::span<const uint8_t>(zeroed.data(), 100), out));
}

// Tests set the decoder's canned results first and call Open() afterwards, because the dialog
// reads the table as it opens. The log is declared first and so destroyed last: the decoder and
// the window both hold a pointer to it.
class CrossInfluenceTest : public ::testing::Test {
 protected:
  CrossInfluenceTest() {
    params_ = &DecoderParamsTable()[2];
    auto d = std::make_unique<TableDecoder>(3, params_, &log_);
    // The raw pointer is taken before the move below hands ownership to the configuration; tests
    // use it to set results and look at what was sent.
    decoder_ = d.get();
    config_.DecoderType = 13;
    config_.DecoderObject = std::move(d);
    window_ = std::make_unique<TestWindow>(nullptr, nullptr, &config_, 3, &log_);
  }
  ~CrossInfluenceTest() override { window_->Close(); }
  std::unique_ptr<TFKalibrovka6> Open() {
    auto dialog = std::make_unique<TFKalibrovka6>(window_->DialogOwners().Device());
    Settle(*window_);
    EXPECT_TRUE(dialog->ReadDone());
    return dialog;
  }
  // Row 0 and column 0 hold the component names, so values start at cell (1, 1) and cell (r, c)
  // shows element 6 * (r - 1) + (c - 1).
  QString CellText(TFKalibrovka6& d, int r, int c) { return d.SGMultiplierFactors->item(r, c)->text(); }

  CallLog log_;
  DecoderParams* params_ = nullptr;
  ChannelConfig config_;
  TableDecoder* decoder_ = nullptr;
  std::unique_ptr<TestWindow> window_;
};

TEST_F(CrossInfluenceTest, ReadTableFillsTheGrid) {
  CrossInfluenceTable t{};
  // Multiples of 0.25 are exact in a float, so the values can be compared for equality, and all 36
  // differ (-4.0 up to 4.75), so a swapped row and column would show.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i) * 0.25f - 4.0f;
  decoder_->tableAnswer = AnswerOf(t);
  testsupport::RecordedBoxes boxes;
  auto d = Open();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(d->ReadFailed());
  EXPECT_EQ(d->Values(), t);
  EXPECT_EQ(CellText(*d, 1, 1), QStringLiteral("-4.0000"));
  EXPECT_EQ(CellText(*d, 2, 1), QStringLiteral("-2.5000"));  // element 6
  EXPECT_EQ(CellText(*d, 0, 1), QStringLiteral("Fx"));
  EXPECT_EQ(CellText(*d, 6, 0), QStringLiteral("Mz"));
  // isVisibleTo asks whether the image would show if the dialog did, which works while the dialog
  // itself is hidden.
  EXPECT_TRUE(d->ImageRUS->isVisibleTo(d.get()));
  EXPECT_FALSE(d->ImageENU->isVisibleTo(d.get()));
}

TEST_F(CrossInfluenceTest, FailedReadsStartFromTheUnitTable) {
  struct Case {
    const char* name;
    int32_t rc;
  };
  // The first case fails by its return code. The second returns 0 with an all-zero answer, which
  // the parser refuses by its header; both must end in the same message and the unit table.
  for (const Case& c : {Case{"error", 4}, Case{"no table (base result)", 0}}) {
    SCOPED_TRACE(c.name);
    decoder_->tableResult = c.rc;
    decoder_->tableAnswer = {};
    testsupport::RecordedBoxes boxes;
    auto d = Open();
    EXPECT_TRUE(d->ReadFailed());
    EXPECT_EQ(d->Values(), UnitCrossInfluenceTable());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Failed to read CrossInfluenceTable"));
    EXPECT_EQ(boxes.shown[0].title, d->windowTitle());
    EXPECT_EQ(CellText(*d, 3, 3), QStringLiteral("1.0000"));
    EXPECT_EQ(CellText(*d, 3, 4), QStringLiteral("0.0000"));
  }
}

TEST_F(CrossInfluenceTest, CellsThatAreNoNumberStopTheTransfer) {
  decoder_->tableAnswer = AnswerOf(UnitCrossInfluenceTable());
  auto d = Open();
  // "1e40" is a valid number but exceeds the float range of about 3.4e38, so it is refused like
  // the others.
  for (const char* text : {"", "abc", "nan", "inf", "1e40"}) {
    SCOPED_TRACE(text);
    d->SGMultiplierFactors->item(2, 4)->setText(QString::fromLatin1(text));
    testsupport::RecordedBoxes boxes;
    int32_t row = 0, column = 0;
    EXPECT_EQ(d->TransferCrossInfluenceTable(row, column), -1);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 4);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Wrong parameter Fy - Mx"));
    d->BBKalibrovkaClick();
    EXPECT_EQ(d->SGMultiplierFactors->currentRow(), 2);
    EXPECT_EQ(d->SGMultiplierFactors->currentColumn(), 4);
    // Lets any send that was started finish, otherwise the empty list would prove nothing.
    Settle(*window_);
    EXPECT_TRUE(decoder_->sent.empty()) << "something was sent";
  }
}

TEST_F(CrossInfluenceTest, DotAndCommaUnderACommaLocale) {
  const char saved = UserFormatSettings().decimalSeparator;
  UserFormatSettings().decimalSeparator = ',';
  decoder_->tableAnswer = AnswerOf(UnitCrossInfluenceTable());
  auto d = Open();
  d->SGMultiplierFactors->item(1, 2)->setText(QStringLiteral("1.5"));
  d->SGMultiplierFactors->item(1, 3)->setText(QStringLiteral("-1,25"));
  d->BBKalibrovkaClick();
  Settle(*window_);
  // The separator is shared by the whole program, so it is restored before the first ASSERT, which
  // would leave the test early and pass the comma on to later tests.
  UserFormatSettings().decimalSeparator = saved;
  ASSERT_EQ(decoder_->sent.size(), 1u);
  ASSERT_EQ(decoder_->sent[0].size(), 153u);
  EXPECT_EQ(byte_image::GetLe<float>(decoder_->sent[0], 9 + 4 * 1), 1.5f);
  EXPECT_EQ(byte_image::GetLe<float>(decoder_->sent[0], 9 + 4 * 2), -1.25f);
  EXPECT_EQ(d->L_Rezult->text(), QStringLiteral("Запись прошла успешно"));
}

TEST_F(CrossInfluenceTest, FailedSendIsReported) {
  decoder_->tableAnswer = AnswerOf(UnitCrossInfluenceTable());
  decoder_->sendResult = 1;
  auto d = Open();
  d->BBKalibrovkaClick();
  Settle(*window_);
  EXPECT_EQ(d->L_Rezult->text(), QStringLiteral("Ошибка записи в EEPROM"));
  EXPECT_TRUE(d->L_Rezult->styleSheet().contains(QStringLiteral("red")));
}

TEST_F(CrossInfluenceTest, WideningRewritesInMoreDecimalsAndKeepsEdits) {
  decoder_->tableAnswer = AnswerOf(UnitCrossInfluenceTable());
  auto d = Open();
  const int width = d->width();
  // Three decimals on purpose: a rewrite at either step would change this text, for example to
  // 0.33300.
  d->SGMultiplierFactors->item(4, 5)->setText(QStringLiteral("0.333"));  // typed, not sent
  // A hidden form gets its resize event only when shown: the handler is called as the event would.
  d->resize(width + 50, d->height());
  d->FormResize();
  EXPECT_EQ(d->AppliedStep(), 1);
  EXPECT_EQ(CellText(*d, 1, 1), QStringLiteral("1.00000"));
  d->resize(width + 100, d->height());
  d->FormResize();
  EXPECT_EQ(d->AppliedStep(), 2);
  EXPECT_EQ(CellText(*d, 1, 1), QStringLiteral("1.000000"));
  EXPECT_EQ(CellText(*d, 1, 2), QStringLiteral("0.000000"));
  EXPECT_EQ(CellText(*d, 4, 5), QStringLiteral("0.333")) << "an edit not yet sent was dropped";
  EXPECT_EQ(d->SGMultiplierFactors->columnWidth(1), 69 + 16);
  // Going below the starting width does not take back a step already applied.
  d->resize(width - 20, d->height());
  d->FormResize();
  EXPECT_EQ(d->AppliedStep(), 2) << "narrower than at the start: the grid stays as it was";
  EXPECT_EQ(CellText(*d, 1, 1), QStringLiteral("1.000000"));
}

}  // namespace
