// Device error (exception) answers on a running current-generation channel, the same checks for
// every family: the device answers READ_FILE_RECORD with each exception code 1..6 in turn; the
// request fails with one code (128, or 103 for 6, "busy", which callers retry), the channel keeps
// its link and its data, and no message 6 (nor a new message 7) comes. With the fault gone the
// link serves the next request.
//
//   TEST_P(FamilyTest, ExceptionAnswersLeaveTheChannelRunning) {
//     ... bring the channel up until data arrive ...
//     exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
//   }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/q7_device_model.h"
#include "foundation/ret_codes.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace exceptiontest {

struct ExceptionCase {
  uint8_t code;      // the exception code the device answers with
  int32_t expected;  // what the decoder's ReadFileRecord returns
};

inline constexpr std::array<ExceptionCase, 6> kExceptionCases{{
    {1, RET_CODE_ANSWER_ERROR},  // illegal function: once read as "decoder off" (1)
    {2, RET_CODE_ANSWER_ERROR},  // illegal data address
    {3, RET_CODE_ANSWER_ERROR},  // illegal data value: once read as an I/O error (3)
    {4, RET_CODE_ANSWER_ERROR},  // device failure: once read as data distortion (4)
    {5, RET_CODE_ANSWER_ERROR},  // acknowledge
    {6, RET_CODE_NO_DATA},       // busy: 103 on every link
}};

// The file asked for (the cross-influence table's).
inline constexpr uint8_t kFile = 5;

inline size_t CountOf(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// The channel must already deliver data to listener (the first records are in). moreRecords: how
// many records must follow each refused request (a slow polling family passes fewer).
inline void ExpectExceptionAnswersLeaveTheChannelRunning(TDecoder& decoder, devicesim::Q7DeviceModel& model,
                                                         const RecordingListener& listener,
                                                         size_t moreRecords = 50) {
  ASSERT_TRUE(testsupport::Eventually([&] { return listener.DataCount() > 0; })) << "the channel runs";
  ASSERT_EQ(decoder.Params->DecoderOff.load(), 0);
  const std::vector<int32_t> before = listener.MessageCodes();
  for (const ExceptionCase& c : kExceptionCases) {
    SCOPED_TRACE(testing::Message() << "exception " << int(c.code));
    model.SetFault(q7::READ_FILE_RECORD, devicesim::Q7DeviceModel::Fault::Exception, c.code);
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = -1;
    EXPECT_EQ(decoder.ReadFileRecord(kFile, 0, answer, length), c.expected);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(decoder.Params->DecoderOff.load(), 0) << "the error answer took the decoder off";
    const size_t after = listener.DataCount();
    ASSERT_TRUE(testsupport::Eventually([&] { return listener.DataCount() >= after + moreRecords; }))
        << "the data stopped after the refused request";
  }
  const std::vector<int32_t> codes = listener.MessageCodes();
  EXPECT_EQ(CountOf(codes, MESSAGE_DECODER_OFF), CountOf(before, MESSAGE_DECODER_OFF));
  EXPECT_EQ(CountOf(codes, MESSAGE_DECODER_ON), CountOf(before, MESSAGE_DECODER_ON));
  EXPECT_EQ(CountOf(codes, MESSAGE_DATA_DISTORSION), CountOf(before, MESSAGE_DATA_DISTORSION));

  // The link still serves requests once the device answers again.
  model.ClearFaults();
  double seconds = 0;
  EXPECT_EQ(decoder.GetDecoderCurrentTime(seconds), RET_CODE_OK);
  EXPECT_EQ(decoder.Params->DecoderOff.load(), 0);
}

}  // namespace exceptiontest
