// The transport-free classic unit: its answers and exception codes per family, the state and
// message blocks, the fault switches, and the D11 stream read back through the decoder's pieces.
#include "devicesim/classic_device_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/d11_stream.h"
#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
#include "decoders/decoder_codes.h"
#include "foundation/ret_codes.h"

namespace {

using devicesim::ClassicDeviceModel;
using Kind = ClassicDeviceModel::Answer::Kind;

ClassicDeviceModel::Config Family(ClassicDeviceModel::Family f) {
  ClassicDeviceModel::Config c;
  c.family = f;
  // With the clock stopped the tick count stays where SetClock() puts it, so tests can compare
  // block times exactly.
  c.clockRuns = false;
  return c;
}

TEST(ClassicDeviceModel, ExceptionCodesPerFamily) {
  const struct {
    ClassicDeviceModel::Family family;
    bool started, transducer;
    uint8_t command;
    Kind kind;
    uint8_t error;
  } rows[] = {
      {ClassicDeviceModel::Family::D15, false, true, READ_COMPLEX, Kind::Exception, 6},
      {ClassicDeviceModel::Family::D15, true, false, READ_COMPLEX, Kind::Exception, 3},
      {ClassicDeviceModel::Family::D15, true, false, GET_ID, Kind::Exception, 3},
      {ClassicDeviceModel::Family::D15, true, true, NON_EXISTENT, Kind::Exception, 1},
      {ClassicDeviceModel::Family::D15, true, true, GET_MESSAGE, Kind::Exception, 1},
      {ClassicDeviceModel::Family::D27, false, true, READ_COMPLEX, Kind::Exception, 101},
      {ClassicDeviceModel::Family::D27, true, false, READ_COMPLEX, Kind::Exception, 102},
      {ClassicDeviceModel::Family::D27, true, false, GET_ID, Kind::Exception, 102},
      {ClassicDeviceModel::Family::D27, true, true, NON_EXISTENT, Kind::Data, 0},  // the status byte 101
      {ClassicDeviceModel::Family::D27, true, true, READ_COMPLEX, Kind::Data, 0},
  };
  for (const auto& row : rows) {
    // The command is a uint8_t and would print as a character, so it is cast to int to show its
    // number.
    SCOPED_TRACE(testing::Message() << int(row.family) << " " << int(row.command) << " " << row.started);
    // Each row gets a fresh unit, so a start or a transducer switched off in one row cannot affect
    // the next.
    ClassicDeviceModel unit(Family(row.family));
    if (row.started) unit.Handle(START_MEASURING, {});
    unit.SetTransducerOn(row.transducer);
    const ClassicDeviceModel::Answer a = unit.Handle(row.command, {});
    EXPECT_EQ(a.kind, row.kind);
    EXPECT_EQ(a.error, row.error);
    // A D27 unit answers an unknown command with ordinary data, so kind and error alone look like
    // success; only the single data byte tells the refusal.
    if (row.command == NON_EXISTENT && a.kind == Kind::Data) {
      EXPECT_EQ(a.data, std::vector<uint8_t>{101});
    }
  }
}

TEST(ClassicDeviceModel, StateMessagesComplexAndFaults) {
  ClassicDeviceModel unit(Family(ClassicDeviceModel::Family::D27));
  unit.SetClock(80'000'000);
  ClassicDeviceModel::Answer a = unit.Handle(GET_STATE, {});
  classic::StateBlock state;
  ASSERT_EQ(classic::ReadState(a.data, state), RET_CODE_OK);
  EXPECT_EQ(a.data.size(), 10u);
  EXPECT_EQ(state.ticks, 80'000'000u);
  EXPECT_EQ(state.state, 1);

  // An empty list is 103; a start queues 2; at most 50 codes a list.
  EXPECT_EQ(unit.Handle(GET_MESSAGE, {}).error, ClassicDeviceModel::kNoData);
  unit.Handle(START_MEASURING, std::vector<uint8_t>(12, 0));
  // With the code queued by the start, 61 codes wait. The first list takes that code and 49 of
  // these, the second the remaining 11.
  std::vector<uint8_t> many(60, 9);
  unit.QueueMessages(many);
  a = unit.Handle(GET_MESSAGE, {});
  classic::MessageList list;
  ASSERT_EQ(classic::ReadMessageList(a.data, list), RET_CODE_OK);
  ASSERT_EQ(list.codes.size(), 50u);
  EXPECT_EQ(list.codes[0], MESSAGE_POLUCHEN_ID);
  a = unit.Handle(GET_MESSAGE, {});
  ASSERT_EQ(classic::ReadMessageList(a.data, list), RET_CODE_OK);
  EXPECT_EQ(list.codes.size(), 11u);

  // Complex blocks are numbered.
  for (uint64_t k = 0; k < 3; ++k) {
    // Block k must carry the values the model computes for index k, so a skipped or repeated block
    // shows up at once. The ticks are the same in all three because the clock stands still.
    classic::ComplexBlock block;
    ASSERT_EQ(classic::ReadComplex(unit.Handle(READ_COMPLEX, {}).data, block), RET_CODE_OK);
    EXPECT_EQ(block.ticks, 80'000'000u);
    EXPECT_EQ(block.base, ClassicDeviceModel::ComplexBase(k));
    EXPECT_EQ(block.temperature, ClassicDeviceModel::ComplexTemperature(k));
    EXPECT_EQ(block.speed, ClassicDeviceModel::ComplexSpeed(k));
    EXPECT_EQ(block.power, ClassicDeviceModel::ComplexPower(k));
  }
  EXPECT_EQ(unit.ComplexServed(), 3u);

  unit.FailNext(READ_COMPLEX, 7);
  EXPECT_EQ(unit.Handle(READ_COMPLEX, {}).error, 7);
  EXPECT_EQ(unit.Handle(READ_COMPLEX, {}).kind, Kind::Data);  // once
  unit.SetSilent(true);
  EXPECT_EQ(unit.Handle(GET_STATE, {}).kind, Kind::Silent);
  // Three reads in the loop, the one that failed and the one after it make five: a request
  // answered with an exception counts as well. The silent request was a GET_STATE and is not in
  // this number.
  EXPECT_EQ(unit.RequestCount(READ_COMPLEX), 5u);
}

TEST(ClassicDeviceModel, D11StreamReadsBack) {
  ClassicDeviceModel::Config config;
  config.d11Code = 7612;
  config.d11TemperatureCode = 120;
  config.d11MarkPeriod = 10;
  ClassicDeviceModel unit(config);
  const std::vector<uint8_t> bytes = unit.D11Frames(200);
  // A frame is four bytes holding two samples of two bytes, so 200 frames give 800 bytes and 400
  // samples.
  ASSERT_EQ(bytes.size(), 800u);
  d11::SerialReceiver rx;
  d11::SerialBlock block{};
  int blocks = 0;
  for (size_t f = 0; f < 200; ++f) {
    const std::span<const uint8_t, 4> frame(bytes.data() + 4 * f, 4);
    ASSERT_TRUE(d11::IsValidFrame(frame));
    for (uint64_t i = 0; i < 2; ++i) {
      // The sample number runs on through the frames: frame 3, second sample, is k = 7, unpacked
      // from frame bytes 2 and 3.
      const uint64_t k = 2 * f + i;
      const d11::Sample s = d11::UnpackSample(frame[2 * i], frame[2 * i + 1]);
      EXPECT_EQ(s.value, ClassicDeviceModel::D11Value(k));
      EXPECT_EQ(s.mark, unit.D11Mark(k));
    }
    // Each frame adds one bit to the serial block. The block is read only after Push() returns
    // true, when it is complete.
    if (rx.Push(d11::SerialBit(frame), block)) {
      ++blocks;
      EXPECT_EQ(d11::DecodeSerialBlock(block).id10, 7612u);
      EXPECT_EQ(block[2], 120);
    }
  }
  // The count also proves that the checks inside the if have run. 200 frames hold four periods of
  // 48, which is 192, and 8 frames over.
  EXPECT_EQ(blocks, 4);  // one block every 48 frames
  EXPECT_EQ(unit.D11FramesMade(), 200u);
}

}  // namespace

namespace {

TEST(ClassicDeviceModel, D14BlocksReadBackInBothForms) {
  for (const bool oldForm : {false, true}) {
    SCOPED_TRACE(oldForm);
    ClassicDeviceModel::Config config;
    config.d11MarkPeriod = 24;
    ClassicDeviceModel unit(config);
    const d14::Geometry g = d14::GeometryOf(oldForm);
    const size_t blocks = 160;  // 1,920 samples: three receptions of 580 bits
    const std::vector<uint8_t> bytes = unit.D14Blocks(blocks, oldForm);
    // One receiver serves all blocks, because a reception of 580 bits is not a whole number of
    // 12-sample blocks: 48 blocks give 576 bits, and the last 4 come from the next one. A receiver
    // made anew for each block would never see a whole reception.
    d14::ServiceInfoReceiver rx;
    int accepted = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const std::span<const uint8_t, d14::kBlockSize> block(bytes.data() + b * d14::kBlockSize,
                                                            d14::kBlockSize);
      // The old form counts in units of 2,461 ticks.
      EXPECT_EQ(d14::RawBlockTime(block, g) * g.multiplier,
                b * d14::kBlockTicks / g.multiplier * g.multiplier);
      for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
        const uint64_t k = b * d14::kSamplesPerBlock + i;
        // The stride depends on the form, so the sample's three bytes are found through the
        // geometry and not at a fixed step.
        const d14::Sample s = d14::UnpackSample(std::span<const uint8_t, 3>(block.data() + i * g.stride, 3));
        ASSERT_EQ(s.value, ClassicDeviceModel::D11Value(k));
        ASSERT_EQ(s.mark, unit.D11Mark(k));
        if (rx.Push(s.serialBit) == d14::ServiceInfoReceiver::Event::Accepted) ++accepted;
      }
    }
    // Three receptions take 1,740 of the 1,920 bits, yet Accepted is expected once, not once for
    // each reception.
    ASSERT_EQ(accepted, 1);
    EXPECT_EQ(rx.Accepted(), ClassicDeviceModel::DefaultServiceInfo());
  }
}

TEST(ClassicDeviceModel, D24RecordsReadBack) {
  ClassicDeviceModel unit(ClassicDeviceModel::Config{});
  const std::vector<uint8_t> bytes = unit.D24Records(300);
  const size_t records = d24::UsefulRecords(bytes);
  // 300 data records and 93 of the other two kinds make 393 records of 64 bytes. The loop below
  // relies on this count to stay inside the bytes.
  ASSERT_EQ(records, 300u + 75u + 18u);
  d24::BlockNumbers numbers;
  // Counts data records only, since r also runs over the speed and temperature records between
  // them.
  uint64_t block = 0;
  for (size_t r = 0; r < records; ++r) {
    d24::Record rec;
    ASSERT_EQ(d24::ParseRecord(std::span<const uint8_t, 64>(bytes.data() + r * 64, 64), rec), RET_CODE_OK);
    if (rec.kind == d24::kDataRecord) {
      // The numbers object lives through the whole loop and is given data records only; for blocks
      // that follow one another without a gap it must return false.
      EXPECT_FALSE(numbers.Next(d24::BlockNumber(rec)));
      EXPECT_EQ(rec.ticks, block * d14::kBlockTicks);
      // Twelve samples a block: in block 3, sample 5 is number 41 of the stream.
      EXPECT_EQ(d24::DataSample(rec, 5), static_cast<float>(ClassicDeviceModel::D11Value(block * 12 + 5)));
      ++block;
    } else if (rec.kind == d24::kSpeedRecord) {
      // block has already moved on, so the speed belongs to the data record before: after blocks 0
      // to 3 it is 4, and 1003 is expected. This needs at least one data record ahead of the first
      // speed record, or the unsigned block - 1 would wrap.
      EXPECT_EQ(d24::SpeedOf(rec), 1000.0f + static_cast<float>(block - 1));
    } else {
      EXPECT_EQ(d24::TemperatureOf(rec), 25.5f);
    }
  }
}

}  // namespace
