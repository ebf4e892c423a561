// The classic command set: request bodies, the three link framings and the answer readers.
#include "decoders/classic/classic_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ret_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using classic::Framing;

constexpr size_t kBufferSize = 512;  // the answer buffers of the decoders

// Copies the bytes into a vector, so that arrays and spans can be compared with a golden list and
// printed on failure. The copy also outlives a temporary array returned by an encoder.
Bytes Of(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

const char* FramingName(Framing f) {
  switch (f) {
    case Framing::Frame485:
      return "Frame485";
    case Framing::Usb:
      return "Usb";
    case Framing::Raw:
      return "Raw";
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

// A 60-byte service-information block with recognisable bytes.
Bytes ServiceInfoPattern() {
  Bytes b(kServiceInfoSize);
  // The bytes run from 0xA0 to 0xDB without repeating, so a shifted, swapped or missing byte
  // changes the comparison.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
  return b;
}

// ---- Clock and request bodies ------------------------------------------------------------------

TEST(ClassicClock, SecondsAndTicks) {
  // The counter runs at 80,000,000 ticks a second: 1.5 s gives 120,000,000.
  EXPECT_EQ(classic::SecondsToTicks(1.5), 120'000'000u);
  EXPECT_EQ(classic::TicksToSeconds(80'000'000u), 1.0);
  EXPECT_EQ(classic::SecondsToTicks(1e-9), 0u);  // truncated, not rounded
  // This count needs more than 32 bits, so it would expose a narrower intermediate value.
  EXPECT_EQ(classic::SecondsToTicks(123456.789), 9'876'543'120'000u);
  // Outside the counter's range the conversion saturates instead of being undefined.
  EXPECT_EQ(classic::SecondsToTicks(-0.5), 0u);
  // NaN fails ordinary range comparisons, so it needs its own case. It ends at 0 like a negative
  // time.
  EXPECT_EQ(classic::SecondsToTicks(std::nan("")), 0u);
  EXPECT_EQ(classic::SecondsToTicks(1e300), std::numeric_limits<uint64_t>::max());
}

TEST(ClassicRequestBodies, GoldenBytes) {
  // 120,000,000 is 0x07270E00, sent as eight bytes with the lowest first.
  EXPECT_EQ(Of(classic::EncodeSetCurrentTime(1.5)),
            (Bytes{0x00, 0x0E, 0x27, 0x07, 0x00, 0x00, 0x00, 0x00}));  // 120,000,000 ticks

  // D15 start: averaging, speed-period flag, first correction; the flag turns at 2,000 ms.
  EXPECT_EQ(Of(classic::EncodeStartMeasuringD15(0x0102, 1999, 0.5f)),
            (Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F}));
  // The averaging factor 0x0102 goes out as 02 01, then the flag, then 0.5f (0x3F000000) with its
  // low byte first. Only the flag differs from the 1,999 ms request.
  EXPECT_EQ(Of(classic::EncodeStartMeasuringD15(0x0102, 2000, 0.5f)),
            (Bytes{0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x3F}));

  // D15 parameters: the first correction alone, negated under Inversion.
  EXPECT_EQ(Of(classic::EncodeSetDecoderParamD15(0.75f, false)), (Bytes{0x00, 0x00, 0x40, 0x3F}));
  // 0.75f is 0x3F400000. Negating it sets the sign bit, so only the last byte changes, from 0x3F
  // to 0xBF.
  EXPECT_EQ(Of(classic::EncodeSetDecoderParamD15(0.75f, true)), (Bytes{0x00, 0x00, 0x40, 0xBF}));
}

// ---- Requests per framing ----------------------------------------------------------------------

struct RequestCase {
  const char* name;
  Framing framing;
  // Only the 485 framing puts it on the wire; the USB and raw requests carry no address.
  uint8_t address;
  uint8_t command;
  Bytes data;
  Bytes golden;
};

TEST(ClassicFraming, RequestsAreFramedAsTheLinkCarriesThem) {
  // Twelve bytes: 00, then 34 12, then -1.25f as 00 00 A0 BF, then 2000 as D0 07 00 00, then 01.
  // The 485 case therefore has the length byte 0x0C.
  const auto start = EncodeStartMeasuring(0, 0x1234, -1.25f, 2000, 1);
  const auto startD15 = classic::EncodeStartMeasuringD15(10, 2000, 0.5f);
  const auto time = classic::EncodeSetCurrentTime(1.5);
  // A 485 request is address, command, one length byte, the data and a two-byte CRC, five bytes
  // more than the data. USB and raw requests are the command byte followed directly by the data,
  // without length or CRC.
  const std::vector<RequestCase> cases{
      {"485 GET_STATE", Framing::Frame485, 3, GET_STATE, {}, {0x03, 0x48, 0x00, 0xB7, 0xC0}},
      {"485 SET_CURRENT_TIME",
       Framing::Frame485,
       1,
       SET_CURRENT_TIME,
       Of(time),
       {0x01, 0x44, 0x08, 0x00, 0x0E, 0x27, 0x07, 0x00, 0x00, 0x00, 0x00, 0x7A, 0x0E}},
      {"485 D15 START_MEASURING",
       Framing::Frame485,
       2,
       START_MEASURING,
       Of(startD15),
       {0x02, 0x65, 0x07, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0xD0, 0xA9}},
      {"485 D27 START_MEASURING",
       Framing::Frame485,
       7,
       START_MEASURING,
       Of(start),
       {0x07, 0x65, 0x0C, 0x00, 0x34, 0x12, 0x00, 0x00, 0xA0, 0xBF, 0xD0, 0x07, 0x00, 0x00, 0x01, 0x82,
        0xD8}},
      {"USB GET_ID", Framing::Usb, 0, GET_ID, {}, {0x67}},
      {"USB SET_CURRENT_TIME",
       Framing::Usb,
       0,
       SET_CURRENT_TIME,
       Of(time),
       {0x44, 0x00, 0x0E, 0x27, 0x07, 0x00, 0x00, 0x00, 0x00}},
      {"USB START_MEASURING",
       Framing::Usb,
       0,
       START_MEASURING,
       Of(start),
       {0x65, 0x00, 0x34, 0x12, 0x00, 0x00, 0xA0, 0xBF, 0xD0, 0x07, 0x00, 0x00, 0x01}},
      {"D14 start",
       Framing::Raw,
       0,
       classic::kD14StartByte,
       Of(start),
       {0x04, 0x00, 0x34, 0x12, 0x00, 0x00, 0xA0, 0xBF, 0xD0, 0x07, 0x00, 0x00, 0x01}},
      {"D14 stop", Framing::Raw, 0, classic::kD14StopByte, {}, {0x05}},
  };
  for (const RequestCase& c : cases) {
    // The filler makes a byte that was counted but not written show up as 0xCC.
    std::vector<uint8_t> request(kBufferSize, 0xCC);
    const size_t length = classic::BuildRequest(c.framing, c.address, c.command, c.data, request);
    // A refused request has length 0 and leaves an empty vector, which matches none of the golden
    // requests.
    request.resize(length);
    EXPECT_EQ(request, c.golden) << c.name;
  }
}

TEST(ClassicFraming, RequestsThatDoNotFitAreRefused) {
  const Bytes big(256, 0x11);
  // Large enough for both requests, so the refusal of 256 data bytes comes from the length byte
  // and not from lack of room. 255 bytes still fit: 255 + 5 = 260.
  std::vector<uint8_t> request(1024, 0xCC);
  EXPECT_EQ(classic::BuildRequest(Framing::Frame485, 1, GET_ID, big, request), 0u);  // one length byte
  EXPECT_EQ(classic::BuildRequest(Framing::Frame485, 1, GET_ID, Bytes(255, 0x11), request), 260u);

  // The request buffer is never written past its end.
  std::vector<uint8_t> room(5, 0xCC);
  // One data byte needs 6 bytes in the 485 framing, one more than the buffer has. The USB request
  // below also needs 6, the command and 5 data bytes.
  EXPECT_EQ(classic::BuildRequest(Framing::Frame485, 1, GET_ID, Bytes{1}, std::span(room).first(5)), 0u);
  EXPECT_EQ(classic::BuildRequest(Framing::Usb, 1, GET_ID, Bytes(5, 1), std::span(room).first(5)), 0u);
  // A refusal must come before the first write, so not even the start of a request may be left in
  // the buffer.
  EXPECT_EQ(room, Bytes(5, 0xCC));
}

// ---- Answers per framing -----------------------------------------------------------------------

struct AnswerCase {
  // Check and parse results are kept apart because an answer that reports a device error can still
  // carry data that has to be read.
  const char* name;
  Framing framing;
  Bytes answer;
  int32_t check;  // CheckAnswer
  Bytes data;     // ParseAnswer
};

TEST(ClassicFraming, AnswersAreCheckedAndParsed) {
  // Byte 0 precedes the tick count, which fills bytes 1 to 8 with the lowest first (0x04C4B400);
  // byte 9 is the state.
  const Bytes state{0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01};  // 80,000,000 ticks
  // The USB form of the same data starts with a 16-bit length, low byte first: 0A 00 for ten
  // bytes.
  const Bytes usbState{0x0A, 0x00, 0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01};
  // A set top bit in the command byte marks a 485 exception, as in 0xE7 for command 0x67.
  // Exception code 0 becomes RET_CODE_ANSWER_ERROR so that it cannot pass for success. In USB and
  // raw answers a single data byte is the status and becomes the check result, while longer data
  // gives 0. Bytes beyond the USB length are ignored.
  const std::vector<AnswerCase> cases{
      {"485 GET_STATE",
       Framing::Frame485,
       {0x03, 0x48, 0x0A, 0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0x1F},
       0,
       state},
      {"485 status", Framing::Frame485, {0x01, 0x44, 0x01, 0x00, 0x40, 0x5D}, 0, {0x00}},
      // The address is the caller's business (logged only): the frame itself is good.
      {"485 other address",
       Framing::Frame485,
       {0x09, 0x43, 0x08, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x37, 0xF3},
       0,
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      // Exception answers: the error byte is the code and the answer is still parsed.
      {"485 exception 6", Framing::Frame485, {0x07, 0xE7, 0x01, 0x06, 0x30, 0xF5}, 6, {0x06}},
      {"485 exception 0",
       Framing::Frame485,
       {0x07, 0xE7, 0x01, 0x00, 0xB0, 0xF7},
       RET_CODE_ANSWER_ERROR,
       {0x00}},
      {"USB GET_STATE", Framing::Usb, usbState, 0, state},
      {"USB status done", Framing::Usb, {0x01, 0x00, 0x00}, 0, {0x00}},
      {"USB status 101", Framing::Usb, {0x01, 0x00, 0x65}, 101, {0x65}},
      {"USB empty data", Framing::Usb, {0x00, 0x00}, 0, {}},
      {"USB padded block", Framing::Usb, {0x02, 0x00, 0x11, 0x22, 0x00, 0x00}, 0, {0x11, 0x22}},
      {"D14 status 5", Framing::Raw, {0x05}, 5, {0x05}},
      {"D14 status 0", Framing::Raw, {0x00}, 0, {0x00}},
      {"D14 nothing", Framing::Raw, {}, 0, {}},
      {"D14 block", Framing::Raw, {0x11, 0x22, 0x33}, 0, {0x11, 0x22, 0x33}},
  };
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(classic::CheckAnswer(c.framing, c.answer), c.check) << c.name;
    std::vector<uint8_t> data(kBufferSize, 0xCC);
    // Starts at -1, so a parser that does not set the length is caught by the assertion below.
    int32_t length = -1;
    EXPECT_EQ(classic::ParseAnswer(c.framing, c.answer, data, length), RET_CODE_OK) << c.name;
    // Must stop the test here, because a negative length cast to size_t would make the resize
    // enormous.
    ASSERT_GE(length, 0) << c.name;
    data.resize(static_cast<size_t>(length));
    EXPECT_EQ(data, c.data) << c.name;
  }
}

// The two results often differ: CheckAnswer verifies the CRC, whereas ParseAnswer looks only at
// the lengths and still hands out the data of a frame with a wrong CRC.
struct CorruptAnswer {
  const char* name;
  Framing framing;
  Bytes answer;
  int32_t check;
  int32_t parse;
};

TEST(ClassicFraming, CorruptAnswersGiveDistortion) {
  // A valid status frame. Its CRC is in the last two bytes, low byte first, and the variants below
  // each break one thing in it.
  const Bytes good{0x01, 0x44, 0x01, 0x00, 0x40, 0x5D};
  Bytes badCrc = good;
  badCrc[5] ^= 0x01;
  Bytes swappedCrc = good;  // the CRC sent high byte first
  std::swap(swappedCrc[4], swappedCrc[5]);
  Bytes badData = good;
  badData[3] = 0x01;
  // The intact exception frame ends in 0xF5. With a wrong CRC the error byte must not be reported
  // as code 6.
  Bytes badExceptionCrc{0x07, 0xE7, 0x01, 0x06, 0x30, 0xF4};
  Bytes longLength = good;  // says two data bytes, carries one
  longLength[2] = 0x02;
  // ParseAnswer takes the one byte that the length announces and tolerates the extra one, while
  // CheckAnswer rejects the frame.
  Bytes trailing = good;
  trailing.push_back(0x00);
  const int32_t D = RET_CODE_DATA_DISTORSION;
  // Parsing a 485 answer needs the announced length plus 5 bytes: a length of 2 needs 7, but the
  // frame has 6. A USB answer needs the length plus 2, so 05 00 needs 7 bytes and has 4.
  const std::vector<CorruptAnswer> cases{
      {"485 empty", Framing::Frame485, {}, D, D},
      {"485 head only", Framing::Frame485, {0x01, 0x44, 0x00}, D, D},
      {"485 four bytes", Framing::Frame485, {0x01, 0x44, 0x00, 0x00}, D, D},
      {"485 wrong CRC", Framing::Frame485, badCrc, D, 0},
      {"485 CRC high byte first", Framing::Frame485, swappedCrc, D, 0},
      {"485 data changed", Framing::Frame485, badData, D, 0},
      {"485 exception with wrong CRC", Framing::Frame485, badExceptionCrc, D, 0},
      {"485 exception without error byte", Framing::Frame485, {0x07, 0xE7, 0x00, 0x8B, 0xF1}, D, 0},
      {"485 length byte beyond the frame", Framing::Frame485, longLength, D, D},
      {"485 length byte 255 in a short frame", Framing::Frame485, {0x01, 0x44, 0xFF, 0x00, 0x00, 0x00}, D, D},
      {"485 bytes behind the CRC", Framing::Frame485, trailing, D, 0},
      {"USB empty", Framing::Usb, {}, D, D},
      {"USB one byte", Framing::Usb, {0x01}, D, D},
      {"USB status without its byte", Framing::Usb, {0x01, 0x00}, D, D},
      {"USB length beyond the answer", Framing::Usb, {0x05, 0x00, 0x01, 0x02}, D, D},
      {"USB length 0xFFFF", Framing::Usb, {0xFF, 0xFF, 0x01, 0x02}, D, D},
  };
  for (const CorruptAnswer& c : cases) {
    EXPECT_EQ(classic::CheckAnswer(c.framing, c.answer), c.check) << c.name;
    std::vector<uint8_t> data(kBufferSize, 0xCC);
    int32_t length = -1;
    EXPECT_EQ(classic::ParseAnswer(c.framing, c.answer, data, length), c.parse) << c.name;
    // After a distortion the length must be 0, so a caller cannot take the old contents of the
    // buffer for data.
    if (c.parse != 0) {
      EXPECT_EQ(length, 0) << c.name;
    }
  }
}

TEST(ClassicFraming, AnswerDataThatDoesNotFitIsRefused) {
  // Serves the USB and the raw framing. Raw has no header, so there all five bytes count as data.
  const Bytes usb{0x03, 0x00, 0x11, 0x22, 0x33};
  const Bytes frame{0x01, 0x44, 0x01, 0x00, 0x40, 0x5D};
  for (Framing f : {Framing::Frame485, Framing::Usb, Framing::Raw}) {
    const Bytes& answer = f == Framing::Frame485 ? frame : usb;
    std::vector<uint8_t> data(8, 0xCC);
    int32_t length = -1;
    // The span has no room at all, yet lies over a real buffer, so a stray write would change the
    // 0xCC filler.
    EXPECT_EQ(classic::ParseAnswer(f, answer, std::span(data).first(0), length), RET_CODE_DATA_DISTORSION)
        << FramingName(f);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(data, Bytes(8, 0xCC)) << FramingName(f);
  }
}

// The completion codes keep the numbers callers and the library's C interface see.
static_assert(RET_CODE_FIRST_ANSWERED == 101 && RET_CODE_UNKNOWN_COMMAND == 101 &&
              classic::kD15AnswerUnknownCommand == 101 && classic::kD15AnswerBadData == 102 &&
              classic::kD15AnswerBusy == 103 && classic::kServiceInfoNotYetRead == 1 &&
              classic::kServiceInfoNotFound == 2 && classic::kTransducerNotConnected == 2 &&
              classic::kStartRefused == 1 && classic::kSubscriptionFailed == 1 &&
              classic::kD14EepromWriteFailed == 1 && classic::kD24EepromWriteFailed == 3 &&
              classic::kOpenFailed == 6);

TEST(ClassicFraming, Frame485ErrorCodesAndAddress) {
  // D15 reports its exception codes 1, 3, 6 as 101, 102, 103 (which come with an answer);
  // D27 keeps 6, which does not.
  struct Row {
    // Each answer is checked first and its code then translated. Codes 0 and
    // RET_CODE_DATA_DISTORSION pass through D15AnswerCode unchanged.
    Bytes answer;
    int32_t plain;
    int32_t d15;
  };
  const std::vector<Row> rows{
      {{0x02, 0xEB, 0x01, 0x01, 0xB1, 0xF8},
       classic::kD15ExceptionUnknownCommand,
       classic::kD15AnswerUnknownCommand},
      {{0x02, 0xEB, 0x01, 0x03, 0x30, 0x39}, classic::kD15ExceptionBadData, classic::kD15AnswerBadData},
      {{0x02, 0xEB, 0x01, 0x06, 0xF0, 0x3A}, classic::kD15ExceptionBusy, classic::kD15AnswerBusy},
      {{0x01, 0x44, 0x01, 0x00, 0x40, 0x5D}, 0, 0},
      {{0x01, 0x44, 0x01, 0x00, 0x40, 0x5C}, RET_CODE_DATA_DISTORSION, RET_CODE_DATA_DISTORSION},
  };
  for (const Row& r : rows) {
    const int32_t code = classic::CheckAnswer(Framing::Frame485, r.answer);
    EXPECT_EQ(code, r.plain);
    EXPECT_EQ(classic::D15AnswerCode(code), r.d15);
  }
  // An answer counts as arrived for 0 and for codes from RET_CODE_FIRST_ANSWERED (101) on. Lower
  // positive codes such as 6 and 100, and negative ones such as -3, mean that there is no answer
  // to read.
  EXPECT_FALSE(classic::AnswerArrived(6));
  EXPECT_FALSE(classic::AnswerArrived(-3));
  EXPECT_TRUE(classic::AnswerArrived(0));
  EXPECT_TRUE(classic::AnswerArrived(RET_CODE_FIRST_ANSWERED));
  EXPECT_FALSE(classic::AnswerArrived(RET_CODE_FIRST_ANSWERED - 1));
  EXPECT_TRUE(classic::AnswerArrived(classic::kD15AnswerBusy));
  EXPECT_TRUE(classic::AnswerArrived(RET_CODE_ANSWER_ERROR));

  // Both inputs are too short to be a complete exception frame, so the error byte cannot be
  // trusted to exist and the result is distortion.
  EXPECT_EQ(classic::AnswerErrorCode485(Bytes{0x07}), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(classic::AnswerErrorCode485(Bytes{0x07, 0xE7, 0x01}), RET_CODE_DATA_DISTORSION);

  const Bytes request{0x03, 0x48, 0x00, 0xB7, 0xC0};
  // Only the first byte is compared, so a partial answer is enough. An empty answer has no address
  // and counts as different.
  EXPECT_TRUE(classic::SameAddress485(request, Bytes{0x03, 0x48}));
  EXPECT_FALSE(classic::SameAddress485(request, Bytes{0x09, 0x48}));
  EXPECT_FALSE(classic::SameAddress485(request, Bytes{}));
}

// A request built for one framing, answered in that framing and read back through the three
// hooks, the way the decoder base does it.
TEST(ClassicFraming, RoundTripOfGetStatePerFraming) {
  // Eleven bytes, so the state is read as 16 bits: 01 00 gives 1.
  const Bytes state{0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  std::vector<uint8_t> answer485(kBufferSize);
  // 485 requests and answers share one layout, so the request builder can also make the answer. It
  // needs the full buffer first; the resize then cuts the buffer to the length it returns.
  answer485.resize(classic::BuildRequest(Framing::Frame485, 5, GET_STATE, state, answer485));
  // A USB answer starts with a length where a request has its command, so this one is put together
  // by hand.
  Bytes answerUsb{static_cast<uint8_t>(state.size()), 0x00};
  answerUsb.insert(answerUsb.end(), state.begin(), state.end());

  for (const auto& [framing, answer] : {std::pair{Framing::Frame485, answer485}, {Framing::Usb, answerUsb}}) {
    ASSERT_EQ(classic::CheckAnswer(framing, answer), 0) << FramingName(framing);
    std::vector<uint8_t> data(kBufferSize);
    int32_t length = 0;
    ASSERT_EQ(classic::ParseAnswer(framing, answer, data, length), 0);
    classic::StateBlock block;
    // Only the parsed bytes are passed on. The whole 512-byte buffer would let an answer that is
    // too short look complete.
    ASSERT_EQ(classic::ReadState(std::span(data).first(static_cast<size_t>(length)), block), 0);
    EXPECT_EQ(classic::TicksToSeconds(block.ticks), 1.0);
    EXPECT_EQ(block.state, 1);
  }
}

// ---- Answer data -------------------------------------------------------------------------------

TEST(ClassicAnswers, BlocksAreReadFieldByField) {
  // GET_CURRENT_TIME: further bytes are ignored.
  uint64_t ticks = 0;
  // The eight bytes are the tick count from byte 0 on, unlike GET_STATE and GET_MESSAGE, where it
  // starts at byte 1.
  EXPECT_EQ(classic::ReadCurrentTime(Bytes{0x00, 0xB4, 0xC4, 0x04, 0, 0, 0, 0, 0xEE}, ticks), 0);
  EXPECT_EQ(ticks, 80'000'000u);

  // GET_STATE: a 10-byte answer gives byte 9 alone; from 11 bytes on the state is 16 bits.
  classic::StateBlock state;
  // Byte 0 is 0x99 to show that it does not enter the tick count, which starts at byte 1.
  EXPECT_EQ(classic::ReadState(Bytes{0x99, 1, 2, 3, 4, 5, 6, 7, 8, 0x34}, state), 0);
  EXPECT_EQ(state.ticks, 0x0807060504030201u);
  EXPECT_EQ(state.state, 0x34);
  // Bytes 9 and 10 are combined low byte first, 34 12 giving 0x1234, and the 0xEE behind them is
  // ignored.
  EXPECT_EQ(classic::ReadState(Bytes{0x99, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12, 0xEE}, state), 0);
  EXPECT_EQ(state.state, 0x1234);
  EXPECT_EQ(classic::ReadState(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, state), 0);
  EXPECT_EQ(state.state, 0);  // decoder answers, no transducer

  // GET_MESSAGE: 9 bytes hold no codes, 59 bytes hold 50.
  classic::MessageList list;
  // The leading 103 is part of neither the ticks nor the codes; the codes start at byte 9.
  Bytes messages{103, 0x00, 0xB4, 0xC4, 0x04, 0, 0, 0, 0};
  EXPECT_EQ(classic::ReadMessageList(messages, list), 0);
  EXPECT_EQ(list.ticks, 80'000'000u);
  EXPECT_TRUE(list.codes.empty());
  // Codes 1 to 50 are appended in order, so the first and last entries show that none was dropped
  // or shifted.
  for (uint8_t i = 0; i < 50; ++i) messages.push_back(static_cast<uint8_t>(i + 1));
  EXPECT_EQ(classic::ReadMessageList(messages, list), 0);
  ASSERT_EQ(list.codes.size(), 50u);
  EXPECT_EQ(list.codes.front(), 1);
  EXPECT_EQ(list.codes.back(), 50);

  // READ_COMPLEX: the D15 block is read from byte 0 on, the others' from byte 8 on.
  const Bytes complex{8,    7,    6,    5,    4, 3, 2, 1,  // ticks
                      0x00, 0x00, 0x80, 0x3F,              // 1.0
                      0x00, 0x00, 0x00, 0x40,              // 2.0
                      0x00, 0x00, 0x40, 0x40,              // 3.0
                      0x00, 0x00, 0x80, 0x40};             // 4.0
  classic::ComplexBlock c;
  // The four floats are base, temperature, speed and power here, but base, speed, power and
  // temperature in the D15 block.
  EXPECT_EQ(classic::ReadComplex(complex, c), 0);
  EXPECT_EQ(c.ticks, 0x0102030405060708u);
  EXPECT_EQ(c.base, 1.0f);
  EXPECT_EQ(c.temperature, 2.0f);
  EXPECT_EQ(c.speed, 3.0f);
  EXPECT_EQ(c.power, 4.0f);
  // The block is reused with its old tick count, so the 0 below proves that the D15 reader clears
  // the field its data does not contain.
  EXPECT_EQ(classic::ReadComplexD15(std::span(complex).subspan(8), c), 0);
  EXPECT_EQ(c.ticks, 0u);
  EXPECT_EQ(c.base, 1.0f);
  EXPECT_EQ(c.speed, 2.0f);
  EXPECT_EQ(c.power, 3.0f);
  EXPECT_EQ(c.temperature, 4.0f);

  classic::BaseBlock base;
  // Eight bytes of ticks and one float, exactly the smallest size the reader accepts.
  EXPECT_EQ(classic::ReadBase(std::span(complex).first(12), base), 0);
  EXPECT_EQ(base.ticks, 0x0102030405060708u);
  EXPECT_EQ(base.base, 1.0f);
  classic::SpeedBlock speed;
  // The two floats after the ticks are speed and power, which gives 1.0 and 2.0 from the same
  // bytes that were base and temperature above.
  EXPECT_EQ(classic::ReadSpeed(std::span(complex).first(16), speed), 0);
  EXPECT_EQ(speed.speed, 1.0f);
  EXPECT_EQ(speed.power, 2.0f);
  classic::TemperatureBlock temperature;
  EXPECT_EQ(classic::ReadTemperature(std::span(complex).first(12), temperature), 0);
  EXPECT_EQ(temperature.temperature, 1.0f);

  ServiceInfoBytes info{};
  const Bytes pattern = ServiceInfoPattern();
  EXPECT_EQ(classic::ReadServiceInfo(pattern, info), 0);
  EXPECT_EQ(Of(info), pattern);

  std::string version;
  // The text ends at the zero byte, so the two x characters are dropped. Byte 0xE2 is the Cyrillic
  // letter в in Windows-1251 and has to be converted.
  EXPECT_EQ(classic::ReadVersionText(Bytes{'D', '2', '7', ' ', 0xE2, '1', 0, 'x', 'x'}, version), 0);
  EXPECT_EQ(version, "D27 в1");

  EXPECT_EQ(classic::ReadStatus(Bytes{0}), 0);
  EXPECT_EQ(classic::ReadStatus(Bytes{101}), 101);
}

TEST(ClassicAnswers, ShortDataAndStatusBytes) {
  // For every reader: one byte short of its block is distortion, a lone non-zero byte is the
  // device's status and becomes the result, a lone zero is distortion; nothing is written.
  struct Reader {
    const char* name;
    // The smallest answer the reader accepts as data.
    size_t size;
    // The readers fill different types, so each is wrapped in a lambda that holds its own target
    // and leaves one common signature.
    std::function<int32_t(std::span<const uint8_t>)> read;
  };
  // The targets start at 7, a value that none of the inputs below contains, so any write by a
  // failing reader is visible.
  uint64_t ticks = 7;
  classic::StateBlock state{7, 7};
  classic::MessageList list{7, {}};
  classic::ComplexBlock complex{7, 7, 7, 7, 7};
  classic::BaseBlock base{7, 7};
  classic::SpeedBlock speed{7, 7, 7};
  classic::TemperatureBlock temperature{7, 7};
  ServiceInfoBytes info{};
  info.fill(7);
  std::string version = "7";
  // The version text needs at least two bytes, because a single byte is already taken as a status.
  const std::vector<Reader> readers{
      {"time", 8, [&](auto d) { return classic::ReadCurrentTime(d, ticks); }},
      {"state", 10, [&](auto d) { return classic::ReadState(d, state); }},
      {"messages", 9, [&](auto d) { return classic::ReadMessageList(d, list); }},
      {"complex", 24, [&](auto d) { return classic::ReadComplex(d, complex); }},
      {"complex D15", 16, [&](auto d) { return classic::ReadComplexD15(d, complex); }},
      {"base", 12, [&](auto d) { return classic::ReadBase(d, base); }},
      {"speed", 16, [&](auto d) { return classic::ReadSpeed(d, speed); }},
      {"temperature", 12, [&](auto d) { return classic::ReadTemperature(d, temperature); }},
      {"service information", 60, [&](auto d) { return classic::ReadServiceInfo(d, info); }},
      {"version", 2, [&](auto d) { return classic::ReadVersionText(d, version); }},
  };
  const int32_t D = RET_CODE_DATA_DISTORSION;
  for (const Reader& r : readers) {
    // For the version reader one byte short means exactly one byte, so 0x55 is returned as a
    // status. The other readers still have several bytes and report distortion.
    EXPECT_EQ(r.read(Bytes(r.size - 1, 0x55)), r.size - 1 == 1 ? 0x55 : D) << r.name;
    EXPECT_EQ(r.read(Bytes{}), D) << r.name;
    EXPECT_EQ(r.read(Bytes{0}), D) << r.name;
    EXPECT_EQ(r.read(Bytes{101}), 101) << r.name;
    // The status byte is unsigned: 0xFF becomes 255 and not -1, so it cannot be confused with a
    // negative return code.
    EXPECT_EQ(r.read(Bytes{0xFF}), 255) << r.name;
  }
  EXPECT_EQ(ticks, 7u);
  EXPECT_EQ(state.ticks, 7u);
  EXPECT_EQ(state.state, 7);
  EXPECT_EQ(list.ticks, 7u);
  EXPECT_EQ(complex.base, 7.0f);
  EXPECT_EQ(base.ticks, 7u);
  EXPECT_EQ(speed.speed, 7.0f);
  EXPECT_EQ(temperature.temperature, 7.0f);
  EXPECT_EQ(info[0], 7);
  EXPECT_EQ(version, "7");

  // A status answer is exactly one byte.
  EXPECT_EQ(classic::ReadStatus(Bytes{}), D);
  // Two zero bytes are distortion although a single zero means success here. In the block readers
  // above even a lone zero is distortion, because the expected data is missing.
  EXPECT_EQ(classic::ReadStatus(Bytes{0, 0}), D);
}

// ---- USB I/O control ---------------------------------------------------------------------------

TEST(ClassicUsb, IoControlCodesAndRequests) {
  // The codes follow the Windows control code layout, with the function number starting at bit 2.
  // From 0x80012000 on, each function adds four: 4 gives 0x80012010, 5 gives 0x80012014 and 15
  // gives 0x8001203C.
  EXPECT_EQ(classic::ClassicIoctlCode(classic::kIoctlFunctionRequest), 0x80012008u);
  EXPECT_EQ(classic::IOCTL_NachatIzm, 0x80012010u);
  EXPECT_EQ(classic::ClassicIoctlCode(classic::kIoctlFunctionStop), 0x80012014u);
  EXPECT_EQ(classic::IOCTL_ZapisEEPROM, 0x80012024u);
  EXPECT_EQ(classic::ClassicIoctlCode(classic::kIoctlFunctionPassThrough), 0x8001203Cu);

  EXPECT_EQ(classic::D24IoctlFunction(START_MEASURING), 4u);
  EXPECT_EQ(classic::D24IoctlFunction(STOP_MEASURING), 5u);
  // Start, stop and command 254 have functions of their own. The other commands tried here,
  // WRITE_EEPROM included, go through the general request function 2.
  EXPECT_EQ(classic::D24IoctlFunction(254), 15u);
  EXPECT_EQ(classic::D24IoctlFunction(GET_STATE), 2u);
  EXPECT_EQ(classic::D24IoctlFunction(classic::WRITE_EEPROM), 2u);

  // D24's EEPROM write: command 253 and the 60 bytes, 61 bytes in all.
  const Bytes pattern = ServiceInfoPattern();
  std::vector<uint8_t> request(kBufferSize);
  request.resize(classic::BuildRequest(Framing::Usb, 0, classic::WRITE_EEPROM, pattern, request));
  // The size is asserted before the bytes are indexed, since a refused request would leave an
  // empty vector.
  ASSERT_EQ(request.size(), 61u);
  EXPECT_EQ(request[0], 0xFD);
  EXPECT_EQ(Bytes(request.begin() + 1, request.end()), pattern);

  EXPECT_EQ(Of(classic::kD14SaveEepromRequest), (Bytes{0xEE, 0x00}));
  std::vector<uint8_t> raw(16, 0xCC);
  raw.resize(classic::BuildD14RawWrite(Bytes{0x11, 0x22, 0x33}, 4, raw));
  // The third byte is the number of data bytes, 3, and the fourth is 5 for the argument 4. The
  // data follows after this four-byte head.
  EXPECT_EQ(raw, (Bytes{0xEE, 0x01, 0x03, 0x05, 0x11, 0x22, 0x33}));
  // Three data bytes and the four-byte head need 7 bytes, one more than there is.
  std::vector<uint8_t> small(6);
  EXPECT_EQ(classic::BuildD14RawWrite(Bytes{0x11, 0x22, 0x33}, 4, small), 0u);
  // 300 bytes would hold the head and the data, so the refusal comes from the count: 256 does not
  // fit in one byte.
  std::vector<uint8_t> large(300);
  EXPECT_EQ(classic::BuildD14RawWrite(Bytes(256, 0), 0, large), 0u);
}

}  // namespace
