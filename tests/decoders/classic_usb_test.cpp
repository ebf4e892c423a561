// The classic USB decoders D14 and D24 on the simulated USB device (ClassicUsbFirmware over the
// classic unit model): the transfers as the device receives them, the answers, the reading threads'
// block and record processing, and the channel end to end through the process-wide USB manager:
// arrival, the stream, removal, replugging, the serial filter and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "decoders/channel_decoder.h"
#include "decoders/classic/classic_commands.h"
#include "decoders/classic/classic_scaling.h"
#include "decoders/classic/d14_stream.h"
#include "decoders/classic/decoder_d14.h"
#include "decoders/classic/decoder_d24.h"
#include "decoders/decoder_codes.h"
#include "devicesim/classic_device_model.h"
#include "devicesim/classic_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/usb/usb_device_path.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_counts.h"

namespace {

using devicesim::ClassicDeviceModel;
using devicesim::ClassicUsbFirmware;
using devicesim::UsbSimBackend;
using devicesim::UsbSimDevice;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;
using Product = ClassicUsbFirmware::Product;

using testsupport::ThreadCount;

size_t CountClassicUsb(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// A unit that answers every request with the bytes it is given (none: silence).
class ScriptedFirmware : public devicesim::IUsbFirmware {
 public:
  explicit ScriptedFirmware(Bytes answer) : answer_(std::move(answer)) {}
  // The request is ignored, so the code a decoder returns depends on the scripted bytes alone. A
  // real firmware model would choose its answer by the command.
  Bytes OnRequest(std::span<const uint8_t>) override { return answer_; }

 private:
  Bytes answer_;
};

// Puts a decoder on simulated USB hardware. MakeDevice builds a device that streams but is not
// plugged in yet, and the test plugs it into backend_ itself. A test then either makes a decoder
// and calls its requests or a hand-made reading thread directly, or opens it and waits for
// arrival, data and messages. In the first case results are there when the call returns; in the
// second they come from other threads and are awaited with Eventually.
class ClassicUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timeouts& t = *timeouts_;
    // Long, so that a slow answer on a loaded machine is not taken for silence. Tests that wait
    // for an answer that never comes lower it to 150 or 200 ms before they open a device.
    t.usbAnswerMs = 2000;
    t.classicUsbIdPauseMs = 5;
    t.classicUsbExamineMs = 20000;
    t.readIdPauseMs = 1;
    t.readLoopPauseMs = 10;
    t.ioErrorPauseMs = 10;
    t.d24GetIdPauseMs = 5;
    // With a factor of 1 each sample becomes a record of its own. The counts in the thread tests
    // rest on this: three blocks of 12 samples give 36 records.
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 10;
    model_ = std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{});
  }
  // The listener goes first, so nothing the closing reports reaches it. Close may be the second
  // one for this decoder, since a test can have closed it already. A test that reset decoder_
  // itself leaves nothing to do here. The streams stop last, when no decoder reads them any more.
  void TearDown() override {
    if (decoder_) {
      decoder_->RemoveListener(&listener_);
      decoder_->Close();
      decoder_.reset();
    }
    for (auto& d : devices_) d->StopStream();
  }

  std::shared_ptr<UsbSimDevice> MakeDevice(Product product, std::string serial,
                                           std::shared_ptr<ClassicDeviceModel> model = nullptr,
                                           bool oldForm = false) {
    // firmware_ refers to the device made last, so after two calls the switches of the first
    // device are out of reach through it. Without a model of its own the device shares model_,
    // which the tests use to look at the unit's state.
    firmware_ = std::make_shared<ClassicUsbFirmware>(product, model ? model : model_, oldForm);
    auto device = UsbSimDevice::Create(ClassicUsbFirmware::Config(product, std::move(serial)), firmware_);
    device->StartStream(2);
    devices_.push_back(device);
    return device;
  }
  static std::string PathOf(const std::shared_ptr<UsbSimDevice>& device) {
    // Tests that call CreateUSBDevice themselves need the path that otherwise comes with the
    // arrival of the device.
    return BuildUsbDevicePath(device->Present().PathStem, kClassicUsbClassGuid);
  }
  // Makes the decoder and attaches the listener but opens nothing, so requests and hand-made
  // reading threads can be tried without a channel running beside them.
  void MakeDecoderOf(Product product) {
    params_.DecoderType = product == Product::D14 ? kTypeD14Usb : kTypeD24Usb;
    if (product == Product::D14) {
      decoder_ = MakeDecoder<TDecoderD14>(1, 0, &params_);
    } else {
      decoder_ = MakeDecoder<TDecoderD24>(1, 0, &params_);
    }
    // The hand-made reading threads are given &params_ and no decoder, so params_ has to name the
    // decoder they work for.
    params_.DecoderObject = decoder_.get();
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
  // into its own waits.
  void OpenDecoder(Product product) {
    MakeDecoderOf(product);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }
  // The values at the listener from `from` on are the model's samples (times scale) at their
  // times: sample k has the value D11Value(k) and sample k + n comes n x 0.2 ms after it.
  void ExpectModelValuesAtTheirTimes(size_t from, size_t count, double scale) {
    // One copy is checked throughout, since the stream may add records while the loop runs.
    const std::vector<DecoderDataRecord> data = listener_.Data();
    ASSERT_GE(data.size(), from + count);
    const auto valueOf = [&](int64_t k) {
      return static_cast<double>(ClassicDeviceModel::D11Value(static_cast<uint64_t>(k))) * scale;
    };
    // Turns the first value back into a sample number, taking value k - 4000 for sample k. With a
    // scale of 0.5 a value of -1.5 is raw -3, hence sample 3997. The first pass of the loop has dk
    // = 0 and so proves this number before the later samples rely on it.
    const int64_t k0 = static_cast<int64_t>(std::lround(data[from].Values[0] / scale)) + 4000;
    for (size_t j = from; j < from + count; ++j) {
      // The sample number follows from the time, not from the position in the list, so a lost
      // block does not fail the check as long as values and times still agree: 2.4 ms later must
      // be 12 samples on. Rounding is needed because the quotient of two doubles can come out just
      // below the whole number.
      const int64_t dk = std::llround((data[j].Time - data[from].Time) / 0.0002);
      // At scale 1 the margin is 0.002, while neighbouring samples lie 1 apart, so a shift by a
      // single sample is caught. The fixed part covers the rounding of values stored as float.
      ASSERT_NEAR(data[j].Values[0], valueOf(k0 + dk), 1e-3 + std::fabs(scale) * 1e-3) << j;
      if (j > from) {
        ASSERT_GT(data[j].Time, data[j - 1].Time) << j;
      }
    }
  }

  testsupport::ScopedTimeouts timeouts_;
  UsbSimBackend backend_;
  // Holds a reference to backend_, so it must be declared after it and is destroyed before it.
  devicesim::UsbSimBackendScope scope_{backend_};
  DecoderParams params_;
  std::shared_ptr<ClassicDeviceModel> model_;
  std::shared_ptr<ClassicUsbFirmware> firmware_;
  // Keeps each device from MakeDevice alive after it is unplugged, so that TearDown can still stop
  // its stream.
  std::vector<std::shared_ptr<UsbSimDevice>> devices_;
  RecordingListener listener_;
  // Declared last and therefore destroyed first, while the listener, the parameters and the
  // backend it was working with still exist.
  std::unique_ptr<TDecoderUSB> decoder_;
};

// ---- Transfers and answers -----------------------------------------------------------------------------

TEST_F(ClassicUsbTest, D24TransfersAsTheDeviceReceivesThem) {
  auto device = MakeDevice(Product::D24, "24A");
  ASSERT_TRUE(backend_.Plug(device));
  MakeDecoderOf(Product::D24);
  ASSERT_EQ(decoder_->CreateUSBDevice(PathOf(device)), RET_CODE_OK);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // The lambda returns by value, so the transfer is copied out and stays valid when the list it
  // came from is gone or has grown.
  const auto last = [&] { return device->Requests().back(); };

  EXPECT_EQ(decoder_->DecoderStart(1, 1, 500, params_.Popravka, 0), RET_CODE_OK);
  Bytes start = last();
  // Two leading bytes and a start block of 12. Only the leading bytes are compared here.
  ASSERT_EQ(start.size(), 2u + 12u);
  EXPECT_EQ(Bytes(start.begin(), start.begin() + 2), (Bytes{0x04, 0x65}));
  EXPECT_EQ(decoder_->GetState(answer, length), RET_CODE_OK);
  // The second byte is the same GET_STATE command, 0x48, that the RS-485 decoders put behind the
  // address.
  EXPECT_EQ(last(), (Bytes{0x02, 0x48}));
  EXPECT_EQ(length, 10);
  EXPECT_EQ(decoder_->DecoderStop(answer, length), RET_CODE_OK);
  EXPECT_EQ(last(), (Bytes{0x05, 0x66}));
  const Bytes passThrough{0xFE, 0x01, 0x02};
  // Only the transfer matters here, so the return code is not looked at: the bytes must arrive
  // unchanged behind a leading 0F.
  decoder_->SendRequest(passThrough, answer, length);
  EXPECT_EQ(last(), (Bytes{0x0F, 0xFE, 0x01, 0x02}));
  ServiceInfoBytes info{};
  // The bytes run from 1 to 60 and are all different, so a dropped, shifted or swapped byte shows
  // in the comparison.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i + 1);
  decoder_->SaveToEEPROM(info);
  Bytes eeprom{0x02, 0xFD};
  eeprom.insert(eeprom.end(), info.begin(), info.end());
  EXPECT_EQ(last(), eeprom);
  // Command 0 is answered 0 and never sent.
  const size_t before = device->Requests().size();
  const Bytes none{0x00};
  EXPECT_EQ(decoder_->SendRequest(none, answer, length), RET_CODE_OK);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(device->Requests().size(), before);
}

TEST_F(ClassicUsbTest, D14TransfersAsTheDeviceReceivesThem) {
  auto device = MakeDevice(Product::D14, "14A");
  ASSERT_TRUE(backend_.Plug(device));
  MakeDecoderOf(Product::D14);
  ASSERT_EQ(decoder_->CreateUSBDevice(PathOf(device)), RET_CODE_OK);
  const auto last = [&] { return device->Requests().back(); };

  double reference = 0;
  double delivery = 0;
  ASSERT_EQ(decoder_->SetPreciseCurrentTime(reference, delivery), RET_CODE_OK);
  // Taken before the start is sent, because the start opens with the same 04 04. A probe is just
  // these two bytes, so whole transfers are compared; the start has 14 bytes and would not match.
  const auto probes = device->Requests();
  ASSERT_GE(probes.size(), 10u);
  for (const Bytes& p : probes) EXPECT_EQ(p, (Bytes{0x04, 0x04}));
  EXPECT_GE(reference, 0.0);

  EXPECT_EQ(decoder_->DecoderStart(1, 1, 500, params_.Popravka, 0), RET_CODE_OK);
  Bytes start = last();
  ASSERT_EQ(start.size(), 2u + 12u);
  EXPECT_EQ(Bytes(start.begin(), start.begin() + 2), (Bytes{0x04, 0x04}));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  EXPECT_EQ(decoder_->DecoderStop(answer, length), RET_CODE_OK);
  EXPECT_EQ(last(), (Bytes{0x05, 0x05}));
  EXPECT_EQ(decoder_->SaveToEEPROM(ServiceInfoBytes{}), RET_CODE_OK);
  // The last transfer of the write has three bytes, so the 60 bytes of service information are not
  // in it.
  EXPECT_EQ(last(), (Bytes{0x09, 0xEE, 0x00}));
  const Bytes raw{0x01, 0x02};
  EXPECT_EQ(decoder_->SendRawCommand(raw), RET_CODE_OK);
  // The two raw bytes come last, behind five others: 09 EE 01 02 01, then 01 02.
  EXPECT_EQ(last(), (Bytes{0x09, 0xEE, 0x01, 0x02, 0x01, 0x01, 0x02}));

  // GetID needs what the reading thread accepted.
  EXPECT_EQ(decoder_->GetID(answer, length), classic::kServiceInfoNotYetRead);
  // Without a device every request is 1: the start is refused, the EEPROM write finds no device.
  decoder_->CloseUSBDevice();
  EXPECT_EQ(decoder_->DecoderStart(1, 1, 500, params_.Popravka, 0), classic::kStartRefused);
  EXPECT_EQ(decoder_->SaveToEEPROM(ServiceInfoBytes{}), RET_CODE_DECODER_OFF);
}

TEST_F(ClassicUsbTest, AnswersGiveTheirCodes) {
  // Two cases get no answer and wait this time out in full; the fixture's 2000 ms would only make
  // them slow.
  timeouts_->usbAnswerMs = 150;
  struct Case {
    const char* name;
    Product product;
    Bytes answer;
    Bytes request;
    int32_t code;
  };
  // A lone byte from a D14 is the code itself, while two bytes are data and give 0. A D24 answer
  // starts with the count of the bytes that follow, low byte first. With 01 00 the one byte behind
  // it is the code, 0 or 101; with 02 00 two bytes of data follow and the code is 0; 05 00
  // announces five bytes but only one comes, hence the distortion.
  const Case cases[] = {
      {"D14 00", Product::D14, {0x00}, {0x05}, 0},
      {"D14 05", Product::D14, {0x05}, {0x05}, 5},
      {"D14 longer", Product::D14, {0x01, 0x02}, {0x05}, 0},
      {"D24 status 0", Product::D24, {0x01, 0x00, 0x00}, {0x48}, 0},
      {"D24 status 101", Product::D24, {0x01, 0x00, 101}, {0x48}, 101},
      {"D24 data", Product::D24, {0x02, 0x00, 7, 8}, {0x48}, 0},
      {"D24 short", Product::D24, {0x05, 0x00, 7}, {0x48}, RET_CODE_DATA_DISTORSION},
      {"D14 none", Product::D14, {}, {0x05}, RET_CODE_INPUT_TIMEOUT},
      {"D24 none", Product::D24, {}, {0x48}, RET_CODE_INPUT_TIMEOUT},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh serial for each case keeps the device paths apart, so no case can find the device of
    // the one before.
    auto device = UsbSimDevice::Create(ClassicUsbFirmware::Config(c.product, "S" + std::to_string(++serial)),
                                       std::make_shared<ScriptedFirmware>(c.answer));
    ASSERT_TRUE(backend_.Plug(device));
    MakeDecoderOf(c.product);
    ASSERT_EQ(decoder_->CreateUSBDevice(PathOf(device)), RET_CODE_OK);
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    EXPECT_EQ(decoder_->SendRequest(c.request, answer, length), c.code);
    // TearDown sees only the last decoder, so each case undoes its own: the listener, which
    // outlives the case, is detached, then the decoder is destroyed, and only then is its device
    // pulled out.
    decoder_->RemoveListener(&listener_);
    decoder_.reset();
    ASSERT_TRUE(backend_.Unplug(device));
  }
}

// Requests from two threads on one unit never take each other's answers.
TEST_F(ClassicUsbTest, ConcurrentRequestsKeepTheirAnswers) {
  auto device = MakeDevice(Product::D24, "24C");
  ASSERT_TRUE(backend_.Plug(device));
  MakeDecoderOf(Product::D24);
  ASSERT_EQ(decoder_->CreateUSBDevice(PathOf(device)), RET_CODE_OK);
  ASSERT_EQ(decoder_->DecoderStart(1, 1, 500, params_.Popravka, 0), RET_CODE_OK);
  // Counted from both threads, hence atomic. No gtest macro is used inside run; the count is
  // judged after the join.
  std::atomic<int> wrong{0};
  const auto run = [&](uint8_t command, int32_t expected) {
    for (int i = 0; i < 40; ++i) {
      std::array<uint8_t, kMaxAnswerSize> data{};
      int32_t length = 0;
      const int32_t rc = command == GET_ID ? decoder_->GetID(data, length) : decoder_->GetState(data, length);
      // The two answers differ in length, 60 bytes for GET_ID and 10 for GET_STATE, so a swapped
      // answer is noticed even when its return code is 0.
      if (rc != RET_CODE_OK || length != expected) ++wrong;
    }
  };
  std::thread other([&] { run(GET_ID, 60); });
  run(GET_STATE, 10);
  // Must come before the check, and before run, wrong and the decoder go away, since the other
  // thread uses all three.
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- D14 reading thread: blocks ----------------------------------------------------------------------

// Blocks of the new form from samples (value, mark, serial bit) and block times.
Bytes D14Blocks(const std::vector<d14::Sample>& samples, const std::vector<uint64_t>& times) {
  // A block has 64 bytes: 12 samples of 3 bytes at 0 to 35, its time at 36 to 43 with the low byte
  // first, and zeros behind. The number of blocks comes from times alone.
  Bytes out(times.size() * d14::kBlockSize, 0);
  for (size_t b = 0; b < times.size(); ++b) {
    for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
      // Samples run on across blocks: the first of block 1 is sample 12. Past the end of the list
      // default samples fill up, so an empty list gives blocks that carry nothing but their times.
      const size_t k = b * d14::kSamplesPerBlock + i;
      const d14::Sample s = k < samples.size() ? samples[k] : d14::Sample{};
      d14::EncodeSample(s.value, s.mark, s.serialBit, std::span<uint8_t, 3>(out.data() + b * 64 + i * 3, 3));
    }
    byte_image::PutLe<uint64_t>(out.data() + b * 64 + 36, times[b]);
  }
  return out;
}

// The serial channel repeating info `receptions` times behind 100 zeros, value 100 in every sample.
std::vector<d14::Sample> SerialSamples(const std::vector<ServiceInfoBytes>& receptions) {
  std::vector<d14::Sample> samples;
  for (const ServiceInfoBytes& info : receptions) {
    // One reception is these 100 zero bits and then 60 x 8 = 480 bits of information, 580 samples
    // in all. The time check of the first record counts on that number.
    for (int z = 0; z < 100; ++z) samples.push_back({100, false, false});
    for (size_t j = 0; j < 480; ++j) {
      // The top bit of the first byte is forced to 1, so whatever info[0] holds, the first bit
      // after the zeros is a 1 and the beginning can be told from them. Bits go highest first: j =
      // 13 is byte 1, shifted right by 7 - 5 = 2.
      const uint8_t byte = j / 8 == 0 ? static_cast<uint8_t>(info[0] | 0x80) : info[j / 8];
      samples.push_back({100, false, ((byte >> (7 - j % 8)) & 1) != 0});
    }
  }
  return samples;
}

std::vector<uint64_t> Times(size_t blocks, uint64_t from = 0) {
  std::vector<uint64_t> t;
  // Evenly spaced blocks without a jump. A block lasts 12 x 16,000 = 192,000 ticks, which is 2.4
  // ms at 80 MHz.
  for (size_t b = 0; b < blocks; ++b) t.push_back(from + b * d14::kBlockTicks);
  return t;
}

TEST_F(ClassicUsbTest, D14ThreadAcceptsScalesAndChecksTheServiceInformation) {
  MakeDecoderOf(Product::D14);
  // The thread is not started. ProcessBuffer runs in the test itself, so its results can be
  // checked as soon as it returns.
  TPotokReadD14 thread(0, &params_, 1);
  ServiceInfoBytes info = ClassicDeviceModel::DefaultServiceInfo();
  // Selects the range and the decade that the expected value below is worked out from.
  info[1] = 0x13;
  ServiceInfoBytes byte3 = info;
  byte3[3] = 20;
  ServiceInfoBytes byte8 = info;
  byte8[8] = 99;
  // Three equal receptions are needed for acceptance. After it, a change in byte 3 passes without
  // a message and a change in byte 8 gives MESSAGE_BAD_ID, so exactly one is expected from the
  // last two.
  const std::vector<d14::Sample> samples = SerialSamples({info, info, info, byte3, byte8});
  // Five receptions are 2,900 samples and fill 242 blocks, rounded up. Ten more blocks follow, so
  // the last reception does not end with the buffer.
  const size_t blocks = (samples.size() + 11) / 12 + 10;
  thread.ProcessBuffer(D14Blocks(samples, Times(blocks)));

  const std::vector<int32_t> codes = listener_.MessageCodes();
  EXPECT_EQ(CountClassicUsb(codes, MESSAGE_POLUCHEN_ID), 1u);
  EXPECT_EQ(CountClassicUsb(codes, MESSAGE_BAD_ID), 1u);
  EXPECT_EQ(decoder_->EstID.load(), 1);
  EXPECT_EQ(decoder_->ServiceInfoCopy(), info);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  ASSERT_EQ(decoder_->GetID(answer, length), RET_CODE_OK);
  EXPECT_EQ(length, 60);
  // Data flows from the third reception on, scaled by range 2.5 and decade 0.01.
  const std::vector<DecoderDataRecord> data = listener_.Data();
  ASSERT_FALSE(data.empty());
  EXPECT_NEAR(data[0].Values[0], 100 * 2.5 * 0.01 / 3.837, 1e-5);
  // The first record delivered is sample 3 x 580 = 1,740, at 0.348 s. What was measured before the
  // acceptance never reaches the listener, because its scale was not known yet.
  EXPECT_NEAR(data[0].Time, static_cast<double>(3 * 580) * 0.0002, 1e-9);
  for (size_t j = 1; j < data.size(); ++j) ASSERT_NEAR(data[j].Time - data[j - 1].Time, 0.0002, 1e-9) << j;
  // No mark for twice the speed period: speed and power 0, once.
  const auto speeds = listener_.Speeds();
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds[0].speed, 0.0f);
  EXPECT_EQ(speeds[0].power, 0.0f);
}

TEST_F(ClassicUsbTest, D14ThreadSamplesAndBlockTimes) {
  MakeDecoderOf(Product::D14);
  decoder_->TimeReferencePoint = 2.0;
  struct SampleCase {
    std::array<uint8_t, 3> bytes;
    float value;
  };
  // The cases fit a 13-bit two's complement value that starts at bit 4 of the three bytes, read
  // low byte first. 10 00 00 is 16 >> 4 = 1. 00 00 01 is 65,536 >> 4 = 4,096, where only the sign
  // bit is set, hence -4096. The lowest four bits and the bit above the sign do not count: 1F 00
  // 02 is still 1, and 0F 00 00 is 0.
  const SampleCase sampleCases[] = {{{0x10, 0x00, 0x00}, 1.0f},
                                    {{0x00, 0x00, 0x01}, -4096.0f},
                                    {{0x1F, 0x00, 0x02}, 1.0f},
                                    {{0x0F, 0x00, 0x00}, 0.0f}};
  {
    TPotokReadD14 thread(0, &params_, 1);
    decoder_->EstID = 1;       // as if accepted: the samples reach the listener unscaled
    thread.ProcessBuffer({});  // the first read's start-of-stream search is done
    // The third block is earlier than the second. Without the empty read above, the search for the
    // start would stop at that block and only its 12 records would come.
    Bytes blocks = D14Blocks({}, {0, 192000, 150000});
    for (size_t i = 0; i < std::size(sampleCases); ++i) {
      std::copy(sampleCases[i].bytes.begin(), sampleCases[i].bytes.end(),
                blocks.begin() + static_cast<long>(3 * i));
    }
    thread.ProcessBuffer(blocks);
    const auto data = listener_.Data();
    // All 36 samples arrive, so the jump back changes the timing but loses no data.
    ASSERT_EQ(data.size(), 36u);
    for (size_t i = 0; i < std::size(sampleCases); ++i)
      EXPECT_EQ(data[i].Values[0], sampleCases[i].value) << i;
    EXPECT_EQ(thread.TimeJumps(), 1u);
    // Times: block ticks + the reference point; the third block goes back and is timed with the
    // nominal 16,000 ticks a sample.
    EXPECT_NEAR(data[0].Time, 2.0, 1e-9);
    EXPECT_NEAR(data[12].Time, 2.0 + 192000 / 80e6, 1e-9);
    EXPECT_NEAR(data[24].Time, 2.0 + 150000 / 80e6, 1e-9);
    EXPECT_NEAR(data[35].Time - data[24].Time, 11 * 16000 / 80e6, 1e-9);
  }
  {
    // The first read starts at the first block whose time goes back.
    TPotokReadD14 thread(0, &params_, 1);
    decoder_->EstID = 1;
    // The listener collects over all three parts of the test, so the later parts count from here.
    const size_t before = listener_.DataCount();
    thread.ProcessBuffer(D14Blocks({}, {9600000, 0, 192000}));
    EXPECT_EQ(listener_.DataCount(), before + 24);
    EXPECT_NEAR(listener_.Data()[before].Time, 2.0, 1e-9);
  }
  {
    // The old form: 5-byte samples, a 32-bit count x 2,461.
    params_.D14_Old = 1;
    TPotokReadD14 thread(0, &params_, 1);
    decoder_->EstID = 1;
    Bytes block(64, 0);
    // Byte 5 is where the second sample of the old form begins; the first one stays zero.
    d14::EncodeSample(7, false, false, std::span<uint8_t, 3>(block.data() + 5, 3));
    // Twelve samples of 5 bytes take 0 to 59, so the count stands at 60. A count of 100 makes
    // 246,100 ticks, about 3.08 ms.
    byte_image::PutLe<uint32_t>(block.data() + 60, 100);
    // The first correction goes to the thread, which adds it to every sample.
    const std::array<float, 6> corrections{0.5f, 0, 0, 0, 0, 0};
    EXPECT_EQ(decoder_->SetDecoderParametrs(1, 10, corrections), RET_CODE_OK);
    const size_t before = listener_.DataCount();
    thread.ProcessBuffer(block);
    const auto data = listener_.Data();
    ASSERT_EQ(data.size(), before + 12);
    EXPECT_NEAR(data[before].Time, 2.0 + 246100 / 80e6, 1e-9);
    // Raw 7 plus the correction of 0.5.
    EXPECT_EQ(data[before + 1].Values[0], 7.5f);
  }
}

// ---- D24 reading thread: records ---------------------------------------------------------------------

Bytes Record(uint8_t kind, uint64_t ticks, const Bytes& content, int lengthOverride = -1) {
  // A record fills 64 bytes: the length in bytes 0 and 1, the kind in 2, the ticks in 3 to 10, the
  // content from 11. The length counts kind, ticks and content, so three message codes give 3 + 9
  // = 12. Content must not exceed 53 bytes, or the copy runs past the record.
  Bytes r(64, 0);
  byte_image::PutLe<uint16_t>(
      r.data(), static_cast<uint16_t>(lengthOverride >= 0 ? lengthOverride : content.size() + 9));
  r[2] = kind;
  byte_image::PutLe<uint64_t>(r.data() + 3, ticks);
  std::copy(content.begin(), content.end(), r.begin() + 11);
  return r;
}

Bytes DataRecord(uint64_t ticks, uint8_t number, float base = 0) {
  // Twelve floats and the block number make 49 bytes of content, so a correct data record has
  // length 58. The number is a single byte and goes from 255 back to 0.
  Bytes content;
  for (int i = 0; i < 12; ++i) byte_image::AppendLe<float>(content, base + static_cast<float>(i));
  content.push_back(number);
  return Record(100, ticks, content);
}

Bytes Join(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST_F(ClassicUsbTest, D24ThreadRecords) {
  MakeDecoderOf(Product::D24);
  {
    // The third record has length 0: two are processed. The block numbers 254, 255, 0, 1 are no gap.
    TPotokReadD24 thread(0, &params_, 1);
    thread.ProcessRecords(Join(
        {DataRecord(192000, 254, 10), DataRecord(384000, 255), Record(0, 0, {}, 0), DataRecord(576000, 0)}));
    // The record of length 0 ends the read, so block 0 behind it has not been seen yet. The next
    // read brings it again, and it still counts as the direct successor of 255.
    EXPECT_EQ(thread.DataBlocks(), 2u);
    EXPECT_EQ(listener_.DataCount(), 24u);
    EXPECT_EQ(listener_.Data()[0].Values[0], 10.0f);
    EXPECT_NEAR(listener_.Data()[0].Time, 192000 / 80e6, 1e-9);
    thread.ProcessRecords(Join({DataRecord(576000, 0), DataRecord(768000, 1)}));
    EXPECT_EQ(thread.BlockGaps(), 0u);
    thread.ProcessRecords(Join({DataRecord(960000, 3), DataRecord(1152000, 5)}));
    EXPECT_EQ(thread.BlockGaps(), 2u);  // 3 after 1, 5 after 3
  }
  {
    // A message record of length 12 holds three codes; on the first read it stops the search, so
    // the data record before it is skipped. A record whose length does not fit is skipped.
    TPotokReadD24 thread(0, &params_, 1);
    const size_t before = listener_.DataCount();
    Bytes badData = DataRecord(400, 9);
    // One more than the correct 58; the rest of the record is intact, so the length alone is what
    // gets it refused.
    byte_image::PutLe<uint16_t>(badData.data(), 59);
    thread.ProcessRecords(
        Join({DataRecord(100, 7), Record(103, 200, {1, 15, 40}), badData, DataRecord(300, 8),
              Record(101, 300, Bytes(8, 0)), Record(102, 300, Bytes(4, 0))}));
    // Only block 8 is delivered: 7 lies before the start that was found, and 9 is the bad one. The
    // reading goes on with the next 64 bytes after a bad record.
    EXPECT_EQ(listener_.DataCount(), before + 12);
    EXPECT_EQ(thread.BadRecords(), 1u);
    const auto codes = listener_.MessageCodes();
    EXPECT_EQ(CountClassicUsb(codes, 1), 1u);
    // Code 15 is passed on here, whereas the RS-485 message walk leaves it out.
    EXPECT_EQ(CountClassicUsb(codes, 15), 1u);
    EXPECT_EQ(CountClassicUsb(codes, 40), 1u);
    // Kind 101 with 8 bytes arrives as a speed, kind 102 with 4 bytes as a temperature.
    EXPECT_EQ(listener_.Speeds().size(), 1u);
    EXPECT_EQ(listener_.Temperatures().size(), 1u);
  }
}

// ---- End to end ----------------------------------------------------------------------------------------

struct Variant {
  const char* name;
  Product product;
  // Matters for the D14 only. It has to reach both the device and D14_Old, or the blocks would be
  // read in the wrong layout.
  bool oldForm;
};

class ClassicUsbEndToEnd : public ClassicUsbTest, public ::testing::WithParamInterface<Variant> {
 protected:
  // D14 samples arrive raw and are scaled with byte 1 of the service information, so the expected
  // values need the same factor. D24 values are delivered as the unit sends them.
  double Scale() const {
    return GetParam().product == Product::D14
               ? classic::SampleScale(ClassicDeviceModel::DefaultServiceInfo()[1])
               : 1.0;
  }
  void SetUp() override {
    ClassicUsbTest::SetUp();
    params_.D14_Old = GetParam().oldForm ? 1 : 0;
  }
};

TEST_P(ClassicUsbEndToEnd, StreamsUnplugsReplugsAndCloses) {
  const Variant& v = GetParam();
  auto device = MakeDevice(v.product, "E2E", nullptr, v.oldForm);
  // Counted with the simulated stream already running and no decoder yet, so what the decoder adds
  // later is measured against this.
  const size_t threadsBefore = ThreadCount();
  // Nothing plugged in at the opening: message 12.
  OpenDecoder(v.product);
  ASSERT_TRUE(Eventually(
      [&] { return CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_NOT_CONNECTED) == 1; }));
  // Plugged in only after message 12 has been seen, which fixes the order of the first four codes.
  ASSERT_TRUE(backend_.Plug(device));

  // 7, 5, 2, then the model's values at their times.
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 600; }));
  const std::vector<int32_t> codes = listener_.MessageCodes();
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 4),
            (std::vector<int32_t>{MESSAGE_DECODER_NOT_CONNECTED, MESSAGE_DECODER_ON, MESSAGE_DATCHIK_ON,
                                  MESSAGE_POLUCHEN_ID}));
  ExpectModelValuesAtTheirTimes(0, 600, Scale());
  // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  const double reference = decoder_->TimeReferencePoint.load();
  EXPECT_GT(reference, 0.0);
  EXPECT_NEAR(listener_.Data()[0].Time, reference, 5.0);
  EXPECT_EQ(decoder_->ServiceInfoCopy(), ClassicDeviceModel::DefaultServiceInfo());

  // Pulled out: message 6, no more data, the device closed, the thread waits.
  ASSERT_TRUE(backend_.Unplug(device));
  ASSERT_TRUE(
      Eventually([&] { return CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_OFF) == 1; }));
  ASSERT_TRUE(Eventually([&] { return device->OpenHandles() == 0u; }));
  EXPECT_FALSE(decoder_->DeviceOpen());
  EXPECT_EQ(params_.DecoderOff.load(), 1);
  const size_t stopped = listener_.DataCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for data that must not come
  EXPECT_EQ(listener_.DataCount(), stopped);

  // Plugged in again: message 7 and the data again.
  ASSERT_TRUE(backend_.Plug(device));
  ASSERT_TRUE(Eventually([&] { return CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 2; }));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= stopped + 600; }));
  // At least 600 records came after the replugging, so the last 300 all belong to the new stream
  // and the check does not reach across the gap.
  ExpectModelValuesAtTheirTimes(listener_.DataCount() - 300, 300, Scale());

  // The close stops the unit and leaves no thread.
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_EQ(device->OpenHandles(), 0u);
  EXPECT_FALSE(model_->Started());
  // Waits because a thread that has just ended can still be counted for a moment.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threadsBefore; }));
}

TEST_P(ClassicUsbEndToEnd, SerialFilterTakesItsDeviceAndRefusesAnother) {
  const Variant& v = GetParam();
  const ServiceInfoBytes own = ClassicDeviceModel::DefaultServiceInfo();
  // The filter holds the first three bytes of the service information, the rest zero. The foreign
  // unit differs only in the first of them, which must be enough to refuse it.
  params_.DatchikID = {own[0], own[1], own[2], 0, 0, 0, 0};
  ClassicDeviceModel::Config otherConfig;
  ServiceInfoBytes otherInfo = own;
  otherInfo[0] = 0x05;
  otherConfig.serviceInfo = otherInfo;
  auto otherModel = std::make_shared<ClassicDeviceModel>(otherConfig);
  auto foreign = MakeDevice(v.product, "FOREIGN", otherModel, v.oldForm);
  ASSERT_TRUE(backend_.Plug(foreign));
  OpenDecoder(v.product);
  // Examined and refused: started, read, stopped and closed again.
  ASSERT_TRUE(Eventually([&] {
    const auto r = foreign->Requests();
    // Both families stop with a transfer that begins with 05, 05 05 for the D14 and 05 66 for the
    // D24, while their starts begin with 04. One test therefore serves all variants.
    return std::any_of(r.begin(), r.end(), [](const Bytes& b) { return b.size() >= 2 && b[0] == 5; });
  }));
  EXPECT_TRUE(Eventually([&] { return foreign->OpenHandles() == 0u; }));
  EXPECT_EQ(CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_ON), 0u);
  EXPECT_FALSE(otherModel->Started());

  auto own_device = MakeDevice(v.product, "OWN", nullptr, v.oldForm);
  ASSERT_TRUE(backend_.Plug(own_device));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));
  EXPECT_NE(decoder_->DevicePath().find("OWN"), std::string::npos) << decoder_->DevicePath();
  EXPECT_EQ(foreign->OpenHandles(), 0u);
  const auto codes = listener_.MessageCodes();
  // Exactly one, for the right device: examining the foreign unit must not show up as a
  // connection.
  EXPECT_EQ(CountClassicUsb(codes, MESSAGE_DECODER_ON), 1u);
  EXPECT_EQ(CountClassicUsb(codes, MESSAGE_POLUCHEN_ID), 1u);
  ExpectModelValuesAtTheirTimes(0, 300, Scale());
}

INSTANTIATE_TEST_SUITE_P(Classic, ClassicUsbEndToEnd,
                         ::testing::Values(Variant{"D14", Product::D14, false},
                                           Variant{"D14Old", Product::D14, true},
                                           Variant{"D24", Product::D24, false}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // may hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A D24 that stops answering GET_STATE is taken off but kept open; the thread starts it again.
TEST_F(ClassicUsbTest, D24SilentStateKeepsTheDeviceAndRestarts) {
  timeouts_->usbAnswerMs = 200;
  auto device = MakeDevice(Product::D24, "24S");
  ASSERT_TRUE(backend_.Plug(device));
  OpenDecoder(Product::D24);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  double time = 0;
  EXPECT_EQ(decoder_->TestingTransducerAccess(time), RET_CODE_OK);
  firmware_->SetSilent(true);
  EXPECT_EQ(decoder_->TestingTransducerAccess(time), RET_CODE_DECODER_OFF);
  // Read without waiting: the message must be out by the time the failed call returns.
  EXPECT_EQ(CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  EXPECT_TRUE(decoder_->DeviceOpen());
  firmware_->SetSilent(false);
  ASSERT_TRUE(Eventually([&] { return CountClassicUsb(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 2; }));
  const size_t resumed = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= resumed + 100; }));
  EXPECT_EQ(decoder_->TestingTransducerAccess(time), RET_CODE_OK);
  // A bad record on the way is skipped, the data goes on.
  firmware_->BadLengthNext();
  const size_t before = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 100; }));
  // The cast is right only because this decoder was opened as a D24.
  auto* thread = static_cast<TPotokReadD24*>(decoder_->Thread());
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(Eventually([&] { return thread->BadRecords() == 1; }));
  // A unit that is gone is closed.
  ASSERT_TRUE(backend_.Unplug(device));
  ASSERT_TRUE(Eventually([&] { return !decoder_->DeviceOpen(); }));
  EXPECT_EQ(decoder_->TestingTransducerAccess(time), RET_CODE_DECODER_OFF);
  EXPECT_FALSE(decoder_->DeviceOpen());
}

// The unit's switches reach the D14 channel: a changed byte of the serial channel gives message 3,
// a jump of the block times is taken with the nominal block length, and the data goes on.
TEST_F(ClassicUsbTest, D14UnitSwitches) {
  auto device = MakeDevice(Product::D14, "14W");
  ASSERT_TRUE(backend_.Plug(device));
  OpenDecoder(Product::D14);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  auto* d14 = static_cast<TDecoderD14*>(decoder_.get());
  // What the thread accepted is the transducer's.
  ServiceInfoBytes info{};
  std::string serial;
  ASSERT_EQ(d14->ReadTransducerParametrs(info, &serial), RET_CODE_OK);
  EXPECT_EQ(info, ClassicDeviceModel::DefaultServiceInfo());
  EXPECT_EQ(serial, "027701");
  model_->SetD14ServiceInfoByte(8, 99);
  // At least one rather than exactly one, since it depends on timing how many receptions carry the
  // 99 before it is put back.
  ASSERT_TRUE(Eventually([&] { return CountClassicUsb(listener_.MessageCodes(), MESSAGE_BAD_ID) >= 1; }));
  model_->SetD14ServiceInfoByte(8, ClassicDeviceModel::DefaultServiceInfo()[8]);
  // Fifty blocks back are 9,600,000 ticks, or 120 ms.
  model_->JumpD14Time(-static_cast<int64_t>(d14::kBlockTicks) * 50);
  ASSERT_TRUE(Eventually([&] { return d14->ReadingThread() && d14->ReadingThread()->TimeJumps() >= 1; }));
  const size_t after = listener_.DataCount();
  // The last 200 of at least 300 new records are checked below, so the window lies clear of the
  // jump; across it, times and sample numbers would not agree.
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= after + 300; }));
  // Neither the changed byte nor the jump makes the thread accept the information a second time.
  EXPECT_EQ(CountClassicUsb(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID), 1u);
  ExpectModelValuesAtTheirTimes(listener_.DataCount() - 200, 200, classic::SampleScale(0x77));
}

TEST_F(ClassicUsbTest, FactoryBuildsBothFamilies) {
  for (const int type : {0, 6}) {
    SCOPED_TRACE(type);
    ChannelDecoderSource source;
    source.DecoderType = static_cast<uint8_t>(type);
    DecoderParams params;
    ChannelDecoderResult r = CreateChannelDecoder(source, params, 1, 0);
    ASSERT_NE(r.decoder, nullptr);
    // A USB decoder needs no serial line, so none can be reported missing.
    EXPECT_TRUE(r.missingLine.empty());
    EXPECT_NE(r.usbManager, nullptr);
    if (type == 0) {
      EXPECT_NE(dynamic_cast<TDecoderD14*>(r.decoder.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<TDecoderD24*>(r.decoder.get()), nullptr);
    }
    r.decoder->Close();
  }
}

}  // namespace
