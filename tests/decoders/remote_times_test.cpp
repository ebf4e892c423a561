// A remote client's samples at the times the server gave them, sample by sample. A served decoder
// that the test feeds with series of times (an even stream, a stream at twice the period it
// describes, polled samples, pauses, a clock that runs slow, a clock set back), to a client there
// from the start and one that comes half-way; and served channels end to end: the D35 polled on
// its RS-485 line and the D38 streaming at 0.0004 s on the simulated USB device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/decoder_d38.h"
#include "decoders/remote/decoder_remote.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/timeouts.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"
#include "tests/support/temp_env.h"

namespace {

using testsupport::Eventually;

struct Client {
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  RecordingListener listener;

  // Channel 1 of the instance serving on base.
  explicit Client(uint32_t base) {
    params.DecoderType = kTypeRemote;
    params.AveragingFactor = 1;
    decoder = CreateRemoteDecoder(2, 1, base, "127.0.0.1", 0, &params);
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
  }
  TDecoderREMOTE& remote() { return *static_cast<TDecoderREMOTE*>(decoder.get()); }
  // Opened, and on once the server has its time set and answered the state check.
  bool Connect() {
    decoder->Open(platform::PerformanceCounter(), 1);
    return Eventually([&] { return decoder->GetConnectionState() == kConnectionOk; });
  }
  ~Client() {
    decoder->Close();
    decoder->CloseServerConnector();
  }
};

// The client's records (taken before the server's) are a run of the server's, in order and each
// with the server's values, at the server's time (less the clock offset) within half the spacing
// to its nearest neighbour.
void ExpectTheServersTimes(Client& client, const RecordingListener& serverSide, size_t atLeast) {
  const std::vector<DecoderDataRecord> got = client.listener.Data();
  const std::vector<DecoderDataRecord> server = serverSide.Data();
  ASSERT_GE(got.size(), atLeast);
  ASSERT_GE(server.size(), 2u);
  const double offset = client.remote().OffsetSeconds();
  const auto sameValues = [](const DecoderDataRecord& a, const DecoderDataRecord& b) {
    return std::equal(a.Values, a.Values + 6, b.Values);
  };
  // The first record is the server's of the same values nearest in time.
  size_t first = server.size();
  for (size_t j = 0; j < server.size(); ++j) {
    if (!sameValues(server[j], got[0])) continue;
    if (first == server.size() || std::fabs(server[j].Time - got[0].Time - offset) <
                                      std::fabs(server[first].Time - got[0].Time - offset))
      first = j;
  }
  ASSERT_LT(first, server.size()) << "the client's first values are none of the server's";
  ASSERT_LE(first + got.size(), server.size());
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t j = first + i;
    ASSERT_TRUE(sameValues(server[j], got[i])) << "record " << i << " is not the server's record " << j;
    double spacing = 1e9;
    if (j > 0 && server[j].Time > server[j - 1].Time) spacing = server[j].Time - server[j - 1].Time;
    if (j + 1 < server.size() && server[j + 1].Time > server[j].Time)
      spacing = std::min(spacing, server[j + 1].Time - server[j].Time);
    const double error = got[i].Time + offset - server[j].Time;
    worst = std::max(worst, std::fabs(error) / spacing);
    ASSERT_LE(std::fabs(error), spacing / 2)
        << "record " << i << " (server's " << j << ") at " << got[i].Time + offset << " s, the server's at "
        << server[j].Time << " s, " << spacing << " s from its neighbour";
  }
  ::testing::Test::RecordProperty("worst_error_in_spacings", std::to_string(worst));
}

class RemoteTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ShortenRemotePolls(*timeouts_);
    timeouts_->remoteReadWaitMs = 50;
    timeouts_->remoteRetryPauseMs = 100;
  }
  testsupport::ScopedTimeouts timeouts_;
};

// ---- A served decoder the test feeds ---------------------------------------------------------------

// Its transducer is on, and it describes itself with the case's averaging factor and base sample
// period; the test hands it the records.
class FedServer : public TDecoder {
 public:
  FedServer(DecoderParams* params, float basePeriod) : TDecoder(1, 0, params), basePeriod_(basePeriod) {}
  int32_t GetState(std::span<uint8_t> answer, int32_t& length) override {
    std::fill_n(answer.begin(), 11, uint8_t{0});
    answer[9] = 1;  // the transducer word
    length = 11;
    return 0;
  }
  int32_t GetDecoderCurrentTime(double& seconds) override {
    seconds = 1000.0;
    return 0;
  }
  int32_t GetDecoderDifferences(DecoderDifferences& out) override {
    TDecoder::GetDecoderDifferences(out);
    out.BaseSamplePeriod = basePeriod_;
    return 0;
  }

 private:
  float basePeriod_;
};

struct Series {
  const char* name;
  uint16_t factor;   // the averaging factor the server describes itself with
  float basePeriod;  // and its base sample period
  std::vector<double> times;
};

void PrintTo(const Series& s, std::ostream* os) {
  *os << s.name;
}

std::vector<double> Even(double start, double period, size_t n) {
  std::vector<double> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = start + static_cast<double>(i) * period;
  return t;
}

std::vector<double> Pauses() {
  std::vector<double> t;
  double now = 1000.0;
  for (size_t i = 0; i < 1200; ++i) {
    // Pauses of 1, 3, 70 and 200 missing samples and of a second.
    if (i == 100) now += 1 * 0.0002;
    if (i == 300) now += 3 * 0.0002;
    if (i == 500) now += 70 * 0.0002;
    if (i == 700) now += 200 * 0.0002;
    if (i == 900) now += 1.0;
    t.push_back(now);
    now += 0.0002;
  }
  return t;
}

std::vector<double> Polled() {
  std::mt19937 random(80);
  std::uniform_real_distribution<double> spacing(0.044, 0.055);
  std::vector<double> t;
  double now = 1000.0;
  for (size_t i = 0; i < 300; ++i) {
    t.push_back(now);
    now += spacing(random);
  }
  return t;
}

std::vector<double> SetBack() {
  std::vector<double> t = Even(1000.0, 0.0002, 700);
  const std::vector<double> after = Even(999.5, 0.0002, 700);
  t.insert(t.end(), after.begin(), after.end());
  return t;
}

std::vector<Series> AllSeries() {
  return {
      {"EvenAtFactor1", 1, 0.0002f, Even(1000.0, 0.0002, 1500)},
      {"EvenAtFactor10", 10, 0.0002f, Even(1000.0, 0.002, 600)},
      {"TwiceTheDescribedPeriod", 1, 0.0002f, Even(1000.0, 0.0004, 1500)},
      {"PolledAtFactor100", 100, 0.0002f, Polled()},
      {"Pauses", 1, 0.0002f, Pauses()},
      {"ClockThreePercentSlow", 10, 0.0002f, Even(1000.0, 0.00206, 600)},
      {"ClockSetBack", 1, 0.0002f, SetBack()},
  };
}

class FedSeriesTest : public RemoteTimesTest, public ::testing::WithParamInterface<Series> {};

// One client there from the start and one that comes half-way: every record of both at the time
// the server was given (the second's first packet is timed without one before it).
TEST_P(FedSeriesTest, EveryRecordAtTheServersTime) {
  const Series& s = GetParam();
  DecoderParams params;
  params.ServerMode = 1;
  params.AveragingFactor = s.factor;
  std::unique_ptr<FedServer> server;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100 && !server; ++attempt) {
    params.ServerBasePortNumber = testsupport::RandomServerPort(random);
    auto d = std::make_unique<FedServer>(&params, s.basePeriod);
    if (d->ServerOpenResult == 0) server = std::move(d);
  }
  ASSERT_TRUE(server);
  server->Initialize();

  RecordingListener fed;
  const auto feed = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      DecoderDataRecord r;
      r.Time = s.times[i];
      r.Values[0] = static_cast<float>(i);
      r.Values[1] = static_cast<float>(s.factor);
      fed.ReceiveData(&r);
      const std::array<float, 6> six{r.Values[0], r.Values[1], 0, 0, 0, 0};
      server->SendDataToClient(r.Time, six);
    }
  };
  {
    Client early(params.ServerBasePortNumber);
    Client late(params.ServerBasePortNumber);
    ASSERT_TRUE(early.Connect());
    const size_t half = s.times.size() / 2;
    feed(0, half);
    ASSERT_TRUE(late.Connect());
    feed(half, s.times.size());
    server->FlushDataToClient();
    const auto lastCame = [&](Client& c) {
      const std::vector<DecoderDataRecord> got = c.listener.Data();
      return !got.empty() && got.back().Values[0] == static_cast<float>(s.times.size() - 1);
    };
    ASSERT_TRUE(Eventually([&] { return lastCame(early) && lastCame(late); }))
        << early.listener.DataCount() << " and " << late.listener.DataCount() << " records of "
        << fed.DataCount();
    {
      SCOPED_TRACE("the client from the start");
      ExpectTheServersTimes(early, fed, s.times.size());
    }
    {
      SCOPED_TRACE("the client that came half-way");
      ExpectTheServersTimes(late, fed, s.times.size() - half);
    }
  }
  server->CloseServerConnector();
}

INSTANTIATE_TEST_SUITE_P(Series, FedSeriesTest, ::testing::ValuesIn(AllSeries()),
                         [](const ::testing::TestParamInfo<Series>& info) { return info.param.name; });

// ---- Served channels end to end ------------------------------------------------------------------

// Makes a served decoder with make(params) on a free base port.
template <class Decoder, class Make>
std::unique_ptr<Decoder> MakeServed(DecoderParams& params, Make&& make) {
  std::mt19937 random(std::random_device{}());
  params.ServerMode = 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    params.ServerBasePortNumber = testsupport::RandomServerPort(random);
    std::unique_ptr<Decoder> d = make(&params);
    if (d && d->ServerOpenResult == 0) return d;
  }
  ADD_FAILURE() << "no free base port";
  return nullptr;
}

// Opens the served decoder, takes `records` records on a client and compares them with the
// server's own; closes the decoder.
void ServeToAClient(TDecoder& server, uint32_t base, size_t records) {
  RecordingListener recording;
  uint32_t connected = 0;
  server.AddListener(&recording, connected);
  if (server.Open(0, 1) != 0) {
    ADD_FAILURE() << "the served decoder did not open";
  } else {
    Client client(base);
    if (!client.Connect()) {
      ADD_FAILURE() << "the client did not connect";
    } else if (!Eventually([&] { return client.listener.DataCount() >= records; })) {
      ADD_FAILURE() << "the client took " << client.listener.DataCount() << " records";
    } else {
      ExpectTheServersTimes(client, recording, records);
    }
  }
  server.Close();
  server.RemoveListener(&recording);
  server.CloseServerConnector();
}

// The D35 polled on its RS-485 line (answers paced as at 19,200 baud, so some twenty samples a
// second), averaging factor 100: each polled sample at its own time, not 0.02 s after the one
// before it in a packet of five.
TEST_F(RemoteTimesTest, PolledD35OnItsLine) {
  timeouts_->modbusAnswerMs = 300;
  timeouts_->readLoopPauseMs = 20;
  timeouts_->q7IdPauseMs = 10;
  timeouts_->q7StatePollMs = 10;
  timeouts_->threadStopRoundMs = 50;
  testsupport::TempEnvironment env;
  devicesim::Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  config.movingValues = true;
  auto model = std::make_shared<devicesim::Q7DeviceModel>(config);
  model->SetTransducerOn(true);
  model->SetServiceInfoReady(true);
  devicesim::RtuLineSim line({.comNumber = 5, .pacedBaud = 19200});
  line.AddDevice(7, model);
  ASSERT_TRUE(line.Start());

  DecoderParams params;
  params.DecoderType = kTypeD35Rs485;
  params.AveragingFactor = 100;
  auto server = MakeServed<TDecoderD35>(params, [](DecoderParams* p) {
    return CreateD35Decoder(1, 7, 5, ModbusPortSettings{115200, 8, 0, 0}, 0, p);
  });
  ASSERT_TRUE(server);
  ServeToAClient(*server, params.ServerBasePortNumber, 100);
}

// The D38 on the simulated high-speed USB device at averaging factor 1: a sample every 0.0004 s,
// twice the period that the averaging factor gives at the base sample of 0.0002 s.
TEST_F(RemoteTimesTest, StreamingD38OnUsb) {
  devicesim::UseQuickUsbTimeouts(*timeouts_);
  timeouts_->d34ConnectWaitMs = 3000;
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::SixComponent(1));
  devicesim::UsbSimConfig usb = devicesim::UsbSimConfig::Hsp("S1");
  usb.Product = "Decoder D38";
  auto device =
      devicesim::UsbSimDevice::Create(std::move(usb), std::make_shared<devicesim::Q7UsbFirmware>(model));
  device->StartStream(2);
  ASSERT_TRUE(backend.Plug(device));

  DecoderParams params;
  params.DecoderType = kTypeD38Usb;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  auto server = MakeServed<TDecoderD38>(params, [](DecoderParams* p) { return CreateD38Decoder(1, 0, p); });
  ASSERT_TRUE(server);
  ServeToAClient(*server, params.ServerBasePortNumber, 3000);
  device->StopStream();
}

}  // namespace
