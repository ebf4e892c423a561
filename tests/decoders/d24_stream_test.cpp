// The pure pieces of the D24 stream: records checked by kind, the useful part of a read, the
// start-of-stream search and the block numbers.
#include "decoders/classic/d24_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One 64-byte record: length, kind, ticks, content.
Bytes MakeRecord(uint16_t length, uint8_t kind, uint64_t ticks, const Bytes& content = {}) {
  Bytes r(d24::kRecordSize, 0);
  // The length is written as given and not worked out from the content, which lets a test build
  // records whose length does not fit their kind.
  byte_image::PutLe<uint16_t>(r.data(), length);
  r[2] = kind;
  byte_image::PutLe<uint64_t>(r.data() + 3, ticks);
  // Content starts at byte 11, behind two bytes of length, one of kind and eight of ticks. What
  // does not fit in the 53 bytes left is dropped silently.
  for (size_t i = 0; i < content.size() && 11 + i < r.size(); ++i) r[11 + i] = content[i];
  return r;
}

Bytes Concat(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(D24Stream, RecordLengthsByKind) {
  // The length counts the bytes after the length field, so 9 is kind and ticks with no content,
  // and 62 fills the 64-byte record. Kind 100 is tested on both sides of its one length, 58. Kind
  // 103 takes a range from 9 to 62, and the unknown kind 104 is refused with the same code 4 as a
  // wrong length.
  const struct {
    uint16_t length;
    uint8_t kind;
    int32_t rc;
  } rows[] = {
      {58, 100, RET_CODE_OK},
      {57, 100, 4},
      {59, 100, 4},
      {17, 101, RET_CODE_OK},
      {16, 101, 4},
      {13, 102, RET_CODE_OK},
      {12, 102, 4},
      {9, 103, RET_CODE_OK},
      {62, 103, RET_CODE_OK},
      {63, 103, 4},
      {8, 103, 4},
      {20, 104, 4},
      {0, 100, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << " " << int(row.kind));
    const Bytes r = MakeRecord(row.length, row.kind, 7);
    d24::Record rec;
    ASSERT_EQ(d24::ParseRecord(std::span<const uint8_t, 64>(r.data(), 64), rec), row.rc);
    if (row.rc == RET_CODE_OK) {
      EXPECT_EQ(rec.ticks, 7u);
      // For a data record this is 58 - 9 = 49 bytes.
      EXPECT_EQ(rec.content.size(), row.length - 9u);
    }
  }
  // A message record of length 12 holds three codes.
  const Bytes m = MakeRecord(12, 103, 1, {2, 15, 7});
  d24::Record rec;
  ASSERT_EQ(d24::ParseRecord(std::span<const uint8_t, 64>(m.data(), 64), rec), RET_CODE_OK);
  // The range is built from two separate calls, which works only as long as both results view the
  // same bytes. Returning a container by value would break this line.
  EXPECT_EQ(Bytes(d24::MessageCodes(rec).begin(), d24::MessageCodes(rec).end()), (Bytes{2, 15, 7}));
  // A data record: twelve floats and the block number.
  Bytes content(49, 0);
  for (size_t i = 0; i < 12; ++i)
    byte_image::PutLe<float>(content.data() + 4 * i, 0.5f * static_cast<float>(i));
  // The number follows the 48 bytes of floats. 200 is above 127, so reading it as a signed byte
  // would fail the check below.
  content[48] = 200;
  const Bytes d = MakeRecord(58, 100, 1, content);
  ASSERT_EQ(d24::ParseRecord(std::span<const uint8_t, 64>(d.data(), 64), rec), RET_CODE_OK);
  EXPECT_EQ(d24::DataSample(rec, 11), 5.5f);
  EXPECT_EQ(d24::BlockNumber(rec), 200);
}

TEST(D24Stream, UsefulRecordsAndStreamStart) {
  const Bytes zero(d24::kRecordSize, 0);
  // A valid record stands behind the empty one to show that counting ends at the first unusable
  // record and does not skip over it.
  const Bytes read =
      Concat({MakeRecord(13, 102, 10), MakeRecord(17, 101, 20), zero, MakeRecord(13, 102, 30)});
  EXPECT_EQ(d24::UsefulRecords(read), 2u);                                     // the third has length 0
  // 100 bytes are one record of 64 and 36 bytes of a second, which does not count.
  EXPECT_EQ(d24::UsefulRecords(Bytes(read.begin(), read.begin() + 100)), 1u);  // whole records only

  // The ticks fall from 60 to 5, so the stream starts at index 2.
  const Bytes backwards = Concat({MakeRecord(13, 102, 50), MakeRecord(13, 102, 60), MakeRecord(13, 102, 5)});
  EXPECT_EQ(d24::StreamStart(backwards, 3), 2u);
  // Here the ticks rise throughout, and it is the message record (kind 103) at index 1 that marks
  // the start.
  const Bytes message = Concat({MakeRecord(13, 102, 1), MakeRecord(9, 103, 2), MakeRecord(13, 102, 3)});
  EXPECT_EQ(d24::StreamStart(message, 3), 1u);
  const Bytes rising = Concat({MakeRecord(13, 102, 1), MakeRecord(13, 102, 2)});
  EXPECT_EQ(d24::StreamStart(rising, 2), 0u);
}

TEST(D24Stream, BlockNumbers) {
  d24::BlockNumbers numbers;
  std::vector<bool> gaps;
  // 255 to 0 is the normal wrap and no gap. 3 after 1 and 5 after 3 are gaps, but 6 after 5 is
  // not: the number received becomes the new base even when it was a gap.
  for (uint8_t n : {254, 255, 0, 1, 3, 5, 6}) gaps.push_back(numbers.Next(n));
  EXPECT_EQ(gaps, (std::vector<bool>{false, false, false, false, true, true, false}));
  d24::BlockNumbers fresh;
  // The first number has nothing to be compared with, so any value is accepted.
  EXPECT_FALSE(fresh.Next(3));
  EXPECT_TRUE(fresh.Next(5));
}

}  // namespace
