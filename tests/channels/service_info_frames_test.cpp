// The service-information frames and the about-transducer dialogs, offscreen, filled from a
// channel window's block: the identifier and range texts, the purpose switch, the lists, the
// packing of each layout back into the very bytes it was filled from, the refusals of values
// that do not fit their bits, the block comparison without the status byte, read-only frames.
#include "channels/dialogs/service_info_frames.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <functional>
#include <memory>

#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/number_edit.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/message_boxes.h"

namespace {

using channeltest::CallLog;
using channeltest::TestWindow;

// Neighbouring fields get different values (corrections 10, 20 and 30, unequal bytes in 0x0102),
// so a field shown in one control but packed from another would change the bytes. Type 6 is chosen
// to lie past the end of the force list.
ServiceInfoBytes SingleInfoBlock() {
  SingleServiceInfo s;
  s.purpose = 1, s.type = 6, s.code = {9, 6}, s.serial = 0x2A, s.status = 0x55;
  s.correctionPlus = 10, s.teeth = 0x0102, s.maxSpeed100 = 30, s.date = {15, 6, 24};
  s.correctionMinus = 20, s.correctionRough = 30, s.backupMark = kBackupCopyPresent;
  s.SetAdditionalInfo("ABC");
  return EncodeServiceInfo(s);
}

// First-version block with values near the limits of their fields, such as the sensitivity 250,
// which a signed byte could not hold.
ServiceInfoBytes V1Block() {
  MultiServiceInfoV1 v;
  for (size_t c = 0; c < 6; ++c) v.components[c] = {static_cast<uint8_t>(8 + c), static_cast<uint8_t>(c)};
  v.serial = 7;
  v.sensitivity = {1, 2, 3, 250, 5, 6};
  for (size_t p = 0; p < v.pairs.size(); ++p) {
    v.pairs[p].corrected = static_cast<uint8_t>(p);
    v.pairs[p].correcting = static_cast<uint8_t>(5 - p);
    // Even pairs get negative corrections (-7, -47, -87 for p = 0, 2, 4) and odd pairs small
    // positive ones. The cast to int comes before the minus, as negating the unsigned size_t would
    // wrap around.
    SetCrossCorrectionV1(v.pairs[p], p % 2 == 0 ? -static_cast<int>(20 * p + 7) : static_cast<int>(p));
  }
  v.status = 140, v.typeIndex = 1, v.teethCode = 0x59, v.maxSpeed100 = 25, v.date = {1, 12, 30};
  // A recognisable filler for the bytes the frame does not show; the round trip fails if packing
  // touches them.
  v.tail.fill(0x33);
  return EncodeServiceInfo(v);
}

// Second-version block. The type index is a parameter so that a test can ask for one the frame's
// list does not have.
ServiceInfoBytes V2Block(uint8_t typeIndex = 2) {
  MultiServiceInfoV2 v;
  for (size_t c = 0; c < 6; ++c)
    v.components[c] = {static_cast<uint8_t>(15 - c), static_cast<uint8_t>(9 - c)};
  v.serial = 200;
  v.sensitivity = {9, 8, 7, 6, 5, 4};
  for (size_t p = 0; p < v.pairs.size(); ++p) {
    v.pairs[p].corrected = static_cast<uint8_t>(p % 6);
    v.pairs[p].correcting = static_cast<uint8_t>(p / 2);
    // The lowest accepted correction, -63, falls on every third pair and the flag on every odd
    // one, so both flag values meet a negative number: p = 0 has it clear, p = 3 has it set.
    SetCrossCorrectionV2(v.pairs[p], p % 3 == 0 ? -63 : static_cast<int>(p), p % 2 == 1);
  }
  // 300 teeth do not fit in one byte, so both bytes of the count are exercised.
  v.status = 160, v.teeth = 300, v.typeIndex = typeIndex, v.maxSpeed100 = 12, v.date = {28, 2, 25};
  v.tail.fill(0x44);
  return EncodeServiceInfo(v);
}

// Two-component block, with the text and the table of signed corrections that the multi-component
// layouts above do not have.
ServiceInfoBytes V2IBlock() {
  TwoComponentServiceInfoV2I v;
  v.force = {9, 6}, v.moment = {8, 2}, v.serial = 0x11, v.variant = 3, v.status = 77, v.teeth = 60;
  v.maxSpeed100 = 400, v.date = {5, 5, 26}, v.unused13 = 0;
  for (size_t i = 0; i < v.corrections.size(); ++i) {
    const int k = static_cast<int>(i);
    // Odd places get large negative values and even places small positive ones, for example -3000
    // at 3 and 28 at 4, so sign and order both matter. The index is made an int first to keep the
    // arithmetic signed.
    v.corrections[i] = static_cast<int16_t>(k % 2 != 0 ? -1000 * k : 7 * k);
  }
  v.SetAdditionalInfo("Variant X");
  return EncodeServiceInfo(v);
}

// One window serves as the owner of all frames in a test; its block is what a frame is filled
// from. The log and the config are declared before the window because it is given their addresses.
class FramesTest : public ::testing::Test {
 protected:
  void Identify(const ServiceInfoBytes& block) {
    window_.State().SetServiceInfo(block);
    // Without this mark a frame shows the transducer as not connected, whatever block the window
    // holds.
    window_.State().SetIdentified(1);
  }
  template <typename Frame>
  std::unique_ptr<Frame> Make(const ServiceInfoBytes& block, bool readOnly = false) {
    // The block has to be in the window before the frame is built, since the constructor does the
    // filling. A second call replaces the block in the window that earlier frames have as their
    // owner too.
    Identify(block);
    return std::make_unique<Frame>(window_.DialogOwners().Info(), readOnly);
  }

  CallLog log_;
  ChannelConfig config_;
  TestWindow window_{nullptr, nullptr, &config_, 1, &log_};
};

TEST_F(FramesTest, SingleIdentifierAndRange) {
  auto f = Make<TRParamTrSingle>(SingleInfoBlock());
  // The text is put together from purpose 1, type 6, the code's 9 and 6, and the serial number 2A
  // in hexadecimal.
  EXPECT_EQ(f->LIdent->text(), QStringLiteral("16962A"));
  EXPECT_EQ(f->E_Diapazon->text(), QStringLiteral("-5000 / 5000 kN"));
  EXPECT_EQ(f->CBNazn->currentIndex(), 1);
  // Six entries have the indexes 0 to 5, so the block's type 6 has none to select.
  EXPECT_EQ(f->CBTip->count(), 6);
  EXPECT_EQ(f->CBTip->currentIndex(), -1)
      << "type 6 is beyond the force list: no selection, kept when packed";
  EXPECT_EQ(f->CBMnogitel->currentIndex(), 6);
  EXPECT_EQ(f->ENomer->text(), QStringLiteral("2A"));
  EXPECT_TRUE(f->CB_BackupCopy->isChecked());
  // The block's {15, 6, 24} is day, month and year counted from 2000.
  EXPECT_EQ(f->DateTimePicker1->date(), QDate(2024, 6, 15));
}

TEST_F(FramesTest, PurposeZeroSwitchesToTheNewtonMetreList) {
  auto f = Make<TRParamTrSingle>(SingleInfoBlock());
  // Changing the purpose resets the type and the unit to their first entries, while the multiplier
  // 6 and the serial 2A stay: the identifier goes from 16962A to 00062A.
  f->CBNazn->setCurrentIndex(0);
  EXPECT_EQ(f->CBRazmernost->currentIndex(), 0);
  EXPECT_EQ(f->CBRazmernost->itemText(0), QStringLiteral("0 - XXXX  uNm  (10^-6)"));
  EXPECT_EQ(f->CBRazmernost->itemText(15), QStringLiteral("F - XXXX  GNm  (10^+9)"));
  EXPECT_EQ(f->CBTip->currentIndex(), 0);
  EXPECT_TRUE(f->E_Diapazon->text().endsWith(QStringLiteral("uNm"))) << f->E_Diapazon->text().toStdString();
  EXPECT_EQ(f->LIdent->text(), QStringLiteral("00062A"));
}

TEST_F(FramesTest, SecondVersionTypeBeyondTheListShowsNoSelection) {
  auto f = Make<TRParamTrMultiV2>(V2Block(5));
  EXPECT_EQ(f->CB_TransducerType->count(), 3);
  EXPECT_EQ(f->CB_TransducerType->currentIndex(), -1);
  // One column for each of the 12 pairs.
  EXPECT_EQ(f->SGInterCorrectionTable->columnCount(), 12);
  EXPECT_EQ(f->SGInterCorrectionTable->rowCount(), 5);
}

TEST_F(FramesTest, NoDecodedInformationShowsNotConnected) {
  // Identify() is not used here because it would set the mark; the frame must come up empty
  // without it.
  window_.State().SetIdentified(0);
  TRParamTrSingle f(window_.DialogOwners().Info(), false);
  EXPECT_EQ(f.LIdent->text(), QStringLiteral("Датчик не подключен"));
  EXPECT_EQ(f.CBNazn->currentIndex(), -1);
  EXPECT_TRUE(f.ENomer->text().isEmpty());
}

// Each frame filled from a block packs it back byte for byte, with the meaningful length of its
// layout; the bytes it does not show come from the block handed in.
struct RoundTrip {
  const char* name;
  // A function and not a ready block, so that each case builds its own when its turn comes.
  std::function<ServiceInfoBytes()> block;
  std::function<std::unique_ptr<TRParamFrame>(ITransducerInfoOwner*)> make;
  // The number of meaningful bytes that packing must report, which for V1 and V2 is less than the
  // whole block.
  int32_t length;
};

TEST_F(FramesTest, FillThenPackGivesTheSameBytes) {
  // V2Block goes in through a lambda: a default argument is not part of a function's type, so it
  // could not be called without arguments through std::function.
  const RoundTrip cases[] = {
      {"single", SingleInfoBlock,
       [](ITransducerInfoOwner* w) { return std::make_unique<TRParamTrSingle>(w, false); }, 60},
      {"V1", V1Block, [](ITransducerInfoOwner* w) { return std::make_unique<TRParamTrMultiV1>(w, false); },
       32},
      {"V2", [] { return V2Block(); },
       [](ITransducerInfoOwner* w) { return std::make_unique<TRParamTrMultiV2>(w, false); }, 45},
      {"V2I", V2IBlock, [](ITransducerInfoOwner* w) { return std::make_unique<TRParamTrMultiV2I>(w, false); },
       60},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceInfoBytes block = c.block();
    Identify(block);
    std::unique_ptr<TRParamFrame> f = c.make(window_.DialogOwners().Info());
    // Packing writes into a copy of the original, because the bytes a frame does not show, such as
    // the tail, are taken from what it is handed.
    ServiceInfoBytes packed = block;
    int32_t length = 0;
    // Starts at a value that cannot be right, so the 0 expected below proves that packing sets it
    // even when nothing asks for a wait.
    uint32_t extra = 99;
    testsupport::RecordedBoxes boxes;
    ASSERT_TRUE(f->SlugInfExtraction(packed, length, extra)) << f->LastRefusal().toStdString();
    EXPECT_EQ(boxes.shown.size(), 0u);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(packed, block);
  }
}

TEST_F(FramesTest, SingleTextIsCutTo28CharactersAndTerminated) {
  auto f = Make<TRParamTrSingle>(SingleInfoBlock());
  f->E_SlugInf->setText(QStringLiteral("0123456789ABCDEFGHIJabcdefghijKLMNOPQRST"));  // 40
  ServiceInfoBytes packed = SingleInfoBlock();
  int32_t length = 0;
  uint32_t extra = 0;
  ASSERT_TRUE(f->SlugInfExtraction(packed, length, extra));
  // The text field starts at byte 31 and takes 28 characters, up to byte 58; byte 59 is left for
  // the terminating zero. The 12 characters beyond that are dropped.
  EXPECT_EQ(std::string(packed.begin() + 31, packed.begin() + 59), "0123456789ABCDEFGHIJabcdefgh");
  EXPECT_EQ(packed[59], 0);
  // The bytes between the backup mark at 13 and the text are filled with spaces.
  for (size_t i = 14; i <= 30; ++i) EXPECT_EQ(packed[i], ' ') << i;
}

TEST_F(FramesTest, BackupMarkChangeAsksForTheLongerWait) {
  auto f = Make<TRParamTrSingle>(SingleInfoBlock());
  ServiceInfoBytes packed = SingleInfoBlock();
  int32_t length = 0;
  uint32_t extra = 0;
  // The block came with the mark set, so unchecking is a real change; an unchanged mark asks for
  // no extra wait, as the round trip shows.
  f->CB_BackupCopy->setChecked(false);
  ASSERT_TRUE(f->SlugInfExtraction(packed, length, extra));
  EXPECT_EQ(packed[13], kBackupCopyAbsent);
  EXPECT_EQ(extra, 1500u);

  // A mark that is neither value is kept and cannot be changed.
  ServiceInfoBytes odd = SingleInfoBlock();
  odd[13] = 0x12;
  auto g = Make<TRParamTrSingle>(odd);
  EXPECT_FALSE(g->CB_BackupCopy->isEnabled());
  EXPECT_FALSE(g->CB_BackupCopy->isChecked());
  ServiceInfoBytes again = odd;
  // `extra` still holds 1500 from the first frame, so the 0 below must come from this call.
  ASSERT_TRUE(g->SlugInfExtraction(again, length, extra));
  EXPECT_EQ(again[13], 0x12);
  EXPECT_EQ(extra, 0u);
}

TEST_F(FramesTest, ComparisonIgnoresTheStatusByteOnly) {
  struct Case {
    // The frame class is a template argument of Make, so the layout is turned into a type by the
    // switch below.
    ServiceInfoLayout layout;
    size_t status;
    size_t meaningful;
  };
  for (const Case& c :
       {Case{ServiceInfoLayout::Single, 3, 60}, Case{ServiceInfoLayout::MultiV1, 25, 32},
        Case{ServiceInfoLayout::MultiV2, 37, 45}, Case{ServiceInfoLayout::TwoComponentV2I, 5, 60}}) {
    std::unique_ptr<TRParamFrame> f;
    switch (c.layout) {
      case ServiceInfoLayout::Single:
        f = Make<TRParamTrSingle>(SingleInfoBlock());
        break;
      case ServiceInfoLayout::MultiV1:
        f = Make<TRParamTrMultiV1>(V1Block());
        break;
      case ServiceInfoLayout::MultiV2:
        f = Make<TRParamTrMultiV2>(V2Block());
        break;
      case ServiceInfoLayout::TwoComponentV2I:
        f = Make<TRParamTrMultiV2I>(V2IBlock());
        break;
    }
    SCOPED_TRACE(c.status);
    const ServiceInfoBytes a = window_.State().ServiceInfo();
    ServiceInfoBytes b = a;
    // All eight bits are inverted, so no part of the status byte may count in the comparison.
    b[c.status] ^= 0xFF;
    EXPECT_TRUE(f->SameBlocks(a, b));
    // The status byte stays inverted and a single bit of another byte is added. For the single
    // layout that is byte 4, right behind the status at 3; for the others it is byte 0.
    b[c.status == 3 ? 4 : 0] ^= 0x01;
    EXPECT_FALSE(f->SameBlocks(a, b));
    // Layouts shorter than the block also ignore what lies past their meaningful length: byte 59
    // is outside V1's 32 bytes and V2's 45.
    if (c.meaningful < 60) {
      ServiceInfoBytes tail = a;
      tail[59] ^= 0xFF;
      EXPECT_TRUE(f->SameBlocks(a, tail));
    }
  }
}

// Values that would spill into the neighbouring bits, or that a field cannot hold, refuse the whole
// block with a message naming the field.
struct Refusal {
  const char* name;
  int layout;  // 0 single, 1 V1, 2 V2, 3 V2I
  // The edit casts the base reference down without a check, so the frame class it names must agree
  // with `layout`; 1 and 2 share the base TRParamTrMulti.
  std::function<void(TRParamFrame&)> edit;
  // A part of the message, not the whole of it: the box only has to contain this text.
  const char* field;
};

TEST_F(FramesTest, OverflowingValuesAreRefusedNamingTheField) {
  auto cell = [](QTableWidget* g, int r, int c, const char* text) {
    // item() gives null for a cell that was never filled, so this works only on cells the frame
    // has created.
    g->item(r, c)->setText(QString::fromUtf8(text));
  };
  // Most cases sit just past a limit: corrections reach 127 either way in V1 (-128 is refused
  // though a signed byte could hold it) and 63 in V2, a nibble ends at 15, a byte at 255. Pairs
  // are numbered from 1 in the messages, so column 11 is reported as pair 12. An empty field is
  // refused and not read as zero.
  const Refusal cases[] = {
      {"V1 correction 128", 1,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGInterCorrectionTable, 3, 0, "128"); },
       "Пара 1: поправка"},
      {"V1 correction -128", 1,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGInterCorrectionTable, 3, 5, "-128"); },
       "Пара 6: поправка"},
      {"V2 correction 64", 2,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGInterCorrectionTable, 3, 11, "64"); },
       "Пара 12: поправка"},
      {"V2 flag 2", 2,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGInterCorrectionTable, 4, 0, "2"); },
       "сложение по модулю"},
      {"nibble 16", 1,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGIdentificationTable, 1, 2, "16"); },
       "Степень Fz"},
      {"pair nibble 16", 2,
       [&](TRParamFrame& f) { cell(static_cast<TRParamTrMulti&>(f).SGInterCorrectionTable, 1, 0, "16"); },
       "корректируемая"},
      {"byte 256", 1,
       [&](TRParamFrame& f) {
         // Columns follow the component order, so column 3 is Mx.
         cell(static_cast<TRParamTrMulti&>(f).SGSensitivityCorrectionTable, 1, 3, "256");
       },
       "Коррекция чувствительности Mx"},
      {"not a number", 2,
       [&](TRParamFrame& f) {
         cell(static_cast<TRParamTrMulti&>(f).SGSensitivityCorrectionTable, 1, 0, "x");
       },
       "Коррекция чувствительности Fx"},
      {"V1 teeth 65", 1,
       [](TRParamFrame& f) { static_cast<TRParamTrMulti&>(f).E_Zub->setText(QStringLiteral("65")); },
       "Количество зубьев"},
      {"serial G1", 0,
       [](TRParamFrame& f) { static_cast<TRParamTrSingle&>(f).ENomer->setText(QStringLiteral("G1")); },
       "Порядковый номер датчика (16 с/с)"},
      {"serial empty", 0, [](TRParamFrame& f) { static_cast<TRParamTrSingle&>(f).ENomer->clear(); },
       "Порядковый номер датчика (16 с/с)"},
      {"empty number", 0, [](TRParamFrame& f) { static_cast<TRParamTrSingle&>(f).E_KorrektPlus->clear(); },
       "Коррекция чувствительности \"+\""},
      {"int16 40000", 3,
       [&](TRParamFrame& f) {
         // 40000 is above 32767, the largest value of a signed 16-bit correction.
         cell(static_cast<TRParamTrMultiV2I&>(f).SGFValueCorrectionTable, 2, 1, "40000");
       },
       "Mz, строка 2"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TRParamFrame> f;
    if (c.layout == 0) f = Make<TRParamTrSingle>(SingleInfoBlock());
    if (c.layout == 1) f = Make<TRParamTrMultiV1>(V1Block());
    if (c.layout == 2) f = Make<TRParamTrMultiV2>(V2Block());
    if (c.layout == 3) f = Make<TRParamTrMultiV2I>(V2IBlock());
    c.edit(*f);
    // Taken after the edit, which changes only the frame's controls; the window's block is still
    // the one the frame was filled from.
    const ServiceInfoBytes before = window_.State().ServiceInfo();
    ServiceInfoBytes packed = before;
    int32_t length = -1;
    uint32_t extra = 0;
    // Created anew for each case, so the count of one below belongs to this refusal alone.
    testsupport::RecordedBoxes boxes;
    EXPECT_FALSE(f->SlugInfExtraction(packed, length, extra));
    EXPECT_EQ(packed, before) << "a refused block is left as it was";
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains(QString::fromUtf8(c.field)))
        << boxes.shown[0].text.toStdString();
  }
}

TEST_F(FramesTest, FirstVersionTeethOfAnExactCodeAreTaken) {
  auto f = Make<TRParamTrMultiV1>(V1Block());
  // One byte has to cover counts up to 16128, so not every number has a code: 64 is taken here
  // while 65 is refused in the test above. 252, 1008 and 16128 are 63 times 4, 16 and 256.
  for (int teeth : {0, 63, 64, 252, 1008, 16128}) {
    f->E_Zub->setText(QString::number(teeth));
    // The frame is reused with only the teeth changed, but each count is packed into a fresh
    // block, so no code is left over from the previous one.
    ServiceInfoBytes packed = V1Block();
    int32_t length = 0;
    uint32_t extra = 0;
    ASSERT_TRUE(f->SlugInfExtraction(packed, length, extra)) << teeth;
    EXPECT_EQ(DecodeTeethV1(packed[27]), static_cast<uint32_t>(teeth));
  }
}

TEST_F(FramesTest, ReadOnlyFramesLetNoValueBeChanged) {
  std::vector<std::unique_ptr<TRParamFrame>> frames;
  frames.push_back(Make<TRParamTrSingle>(SingleInfoBlock(), true));
  frames.push_back(Make<TRParamTrMultiV1>(V1Block(), true));
  frames.push_back(Make<TRParamTrMultiV2>(V2Block(), true));
  frames.push_back(Make<TRParamTrMultiV2I>(V2IBlock(), true));
  for (const auto& f : frames) {
    ASSERT_TRUE(f->ReadOnly());
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(f->ValueControls().empty());
    for (QWidget* w : f->ValueControls()) {
      auto* line = qobject_cast<QLineEdit*>(w);
      // Only a line edit may stay enabled, and then it must be read-only; for other controls the
      // cast gives null and they have to be disabled.
      EXPECT_TRUE(!w->isEnabled() || (line != nullptr && line->isReadOnly()))
          << w->objectName().toStdString();
    }
  }
}

// Every grid below root shows all its cells without scrolling.
void ExpectWholeGrids(QWidget* root) {
  // Call this only while the window is shown: the scroll bars of a hidden window are never
  // visible, so the first two checks would prove nothing.
  for (QTableWidget* g : root->findChildren<QTableWidget*>()) {
    SCOPED_TRACE(g->objectName().toStdString());
    EXPECT_FALSE(g->verticalScrollBar()->isVisible());
    EXPECT_FALSE(g->horizontalScrollBar()->isVisible());
    for (int r = 0; r < g->rowCount(); ++r)
      for (int c = 0; c < g->columnCount(); ++c) {
        // The rectangle is in the viewport's coordinates, so it can be compared with the
        // viewport's own directly.
        const QRect cell = g->visualItemRect(g->item(r, c));
        EXPECT_TRUE(g->viewport()->rect().contains(cell)) << r << "," << c;
        // A cell may be fully in view and still cut its text, so its height must also take a line
        // of the font.
        EXPECT_GE(cell.height(), g->fontMetrics().height()) << r << "," << c;
      }
  }
}

TEST_F(FramesTest, AboutMultiPicksTheFrameByDetailedType) {
  struct Case {
    uint16_t detail;
    const char* frame;
    // The size of the frame where there is one, and of the whole dialog where there is none.
    QSize size;
  };
  for (const Case& c : {Case{0, "RParamTrMultiV1", {688, 527}}, Case{0x0301, "RParamTrMultiV2", {1081, 551}},
                        Case{2, "RParamTrMultiV2I", {790, 577}}, Case{3, nullptr, {1076, 598}}}) {
    SCOPED_TRACE(c.detail);
    // The window reads this config through the pointer it was given, so the type must be set
    // before the dialog picks its frame.
    config_.DecoderTypeDetail = c.detail;
    // The second-version case gets a V1 block on purpose of the table: the detailed type decides
    // the frame, not the bytes of the block.
    Identify(c.detail == 2 ? V2IBlock() : V1Block());
    TFAboutTrMulti about(window_.DialogOwners().Info());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("О датчике"));
    if (c.frame == nullptr) {
      EXPECT_EQ(about.Frame(), nullptr);
      EXPECT_EQ(about.size(), c.size);
    } else {
      ASSERT_NE(about.Frame(), nullptr);
      EXPECT_EQ(about.Frame()->objectName().toStdString(), c.frame);
      EXPECT_TRUE(about.Frame()->ReadOnly());
      // The frame keeps its designed size; the close button's row lies below it.
      about.layout()->activate();
      EXPECT_EQ(about.Frame()->size(), c.size);
      EXPECT_GE(about.BBClose->geometry().top(), about.Frame()->geometry().bottom());
      EXPECT_LE(about.BBClose->geometry().bottom(), about.height());
      // The grids can be judged only once the dialog is on screen; the positions above needed just
      // the activated layout.
      about.show();
      ExpectWholeGrids(about.Frame());
      about.hide();
    }
    about.CreateParamFrame();  // new service information: a new frame, still one
    // No events are processed after the call, so an old frame merely scheduled for deletion would
    // still be found and counted here.
    EXPECT_EQ(about.findChildren<TRParamFrame*>().size(), c.frame == nullptr ? 0u : 1u);
  }
}

TEST_F(FramesTest, AboutSingleHostsAReadOnlyFrame) {
  Identify(SingleInfoBlock());
  TFAboutTrSingle about(window_.DialogOwners().Info());
  ASSERT_NE(about.Frame(), nullptr);
  EXPECT_TRUE(about.Frame()->ReadOnly());
  EXPECT_EQ(about.Frame()->LIdent->text(), QStringLiteral("16962A"));
  EXPECT_EQ(about.size(), QSize(593, 551));
  // Its own button closes it, as the title bar's does.
  about.show();
  ASSERT_NE(about.BBClose, nullptr);
  EXPECT_EQ(about.BBClose->text(), QStringLiteral("Закрыть"));
  // Measured from the frame's designed height, so the button may not cover the frame even if the
  // layout had squeezed it.
  EXPECT_GE(about.BBClose->geometry().top(),
            about.Frame()->geometry().top() + about.Frame()->DesignedSize().height());
  // click() runs the connected slots before it returns, so the dialog's state can be checked at
  // once. It was shown first, which makes the hidden state below a result of the click.
  about.BBClose->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
