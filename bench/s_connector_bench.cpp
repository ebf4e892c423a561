// A served channel pushing its stream to four loopback clients, one of which never reads its data
// connection. Reports the server's CPU time per pushed sample (the clients' reading threads are
// subtracted) and the longest gap between two frames at the clients that do read.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "foundation/byte_image.h"
#include "links/s_connector.h"
#include "platform/net.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::NetResult;

// Measures what a TSConnector spends on pushing packets and whether a client that never reads
// holds up the others. Server, pushing loop and clients share one process, so the reading threads'
// CPU time is taken off the process total. Each client opens a request and a data connection,
// identifies itself on both and asks for the stream; three then read frames in threads of their
// own. The pushing loop keeps a fixed schedule, and the threads must be joined before their CPU
// times are read.
constexpr int kIoMs = 10000;
constexpr int32_t kPacketSize = 1548;
constexpr int kSamplesPerPacket = 64;

using benchsupport::ProcessCpuSeconds;

// Covers the calling thread alone, so each reader has to call it itself, as its last step.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Answers every request with a single zero byte; only the open request has an effect, starting the
// stream for that client.
int32_t Handler(uint32_t id, void* context, const uint8_t* request, int32_t, uint8_t* answer,
                int32_t* length) {
  auto* connector = static_cast<TSConnector*>(context);
  if (request[0] == kRemoteOpenDecoder) connector->ClientStart(id);
  answer[0] = 0;
  *length = 1;
  return 0;
}

// The frame count and the gap are atomic because the main thread may read them while the reader
// runs; cpuSeconds is plain and valid only after the join.
struct BenchClient {
  platform::Socket request, data;
  std::thread reader;
  std::atomic<uint64_t> frames{0};
  std::atomic<int64_t> maxGapUs{0};
  double cpuSeconds = 0;

  // Both connections send the same id, which is how they can be matched to one client, and wait
  // for a four-byte echo before going on. Any failure or timeout returns false.
  bool Open(const TSConnector& server, uint32_t id) {
    uint8_t ident[4];
    byte_image::PutU32(ident, id);
    uint8_t echo[4];
    for (auto* s : {&request, &data}) {
      const int32_t port = s == &request ? server.requestPort() : server.dataPort();
      if (platform::TcpConnect("127.0.0.1", uint16_t(port), *s, kIoMs) != NetResult::Ok) return false;
      if (platform::WriteAll(*s, ident, 4, kIoMs) != NetResult::Ok) return false;
      if (platform::ReadExact(*s, echo, 4, kIoMs) != NetResult::Ok) return false;
    }
    // Two bytes of length, low byte first, then the one-byte request. The answer has the same
    // shape, hence three bytes again.
    const uint8_t open[3] = {1, 0, kRemoteOpenDecoder};
    uint8_t answer[3];
    return platform::WriteAll(request, open, 3, kIoMs) == NetResult::Ok &&
           platform::ReadExact(request, answer, 3, kIoMs) == NetResult::Ok;
  }

  void StartReading() {
    reader = std::thread([this] {
      std::vector<uint8_t> frame(kRemoteMaxFrame);
      Clock::time_point last{};
      for (;;) {
        uint8_t head[4];
        // A frame is a four-byte length and then its body. The loop ends when the socket is shut
        // down, when nothing arrives for kIoMs, or when a length exceeds the buffer.
        if (platform::ReadExact(data, head, 4, kIoMs) != NetResult::Ok) break;
        const uint32_t n = byte_image::GetU32(head);
        if (n > frame.size() || platform::ReadExact(data, frame.data(), n, kIoMs) != NetResult::Ok) break;
        const Clock::time_point now = Clock::now();
        // fetch_add returns the count before this frame, so the first frame, which has no
        // predecessor, gives no gap.
        if (frames.fetch_add(1) > 0) {
          const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
          // Only this thread writes the maximum, so a separate compare and store is enough.
          if (gap > maxGapUs) maxGapUs = gap;
        }
        last = now;
      }
      cpuSeconds = ThreadCpuSeconds();
    });
  }
};

// Pushes at packetsPerSecond for `seconds` to three reading clients and one stalled client.
void RunServedChannel(benchmark::State& state, double packetsPerSecond, double seconds) {
  for (auto _ : state) {
    std::unique_ptr<TSConnector> server;
    TSConnector* serverRaw = nullptr;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && !server; ++attempt) {
      const int32_t port = 20000 + int32_t(random() % 40000);
      server = std::make_unique<TSConnector>(
          port, 1, 0, nullptr,
          [&serverRaw](uint32_t id, void*, const uint8_t* r, int32_t n, uint8_t* a, int32_t* l) {
            return Handler(id, serverRaw, r, n, a, l);
          });
      serverRaw = server.get();
      // Dropping the connector keeps the loop going with another random port.
      if (server->OpenConnector() != 0) server.reset();
    }
    if (!server) {
      state.SkipWithError("no free ports");
      return;
    }
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (uint32_t id = 1; id <= 4; ++id) {
      clients.push_back(std::make_unique<BenchClient>());
      if (!clients.back()->Open(*server, id)) {
        state.SkipWithError("client did not connect");
        return;
      }
    }
    // Readers start only once all four clients are connected: the error return above would
    // otherwise destroy a running std::thread, which terminates the program.
    for (size_t i = 1; i < clients.size(); ++i) clients[i]->StartReading();  // client 0 stalls

    std::vector<uint8_t> packet(kPacketSize, 0);
    packet[0] = 100;
    const auto period = std::chrono::duration<double>(1.0 / packetsPerSecond);
    const int64_t total = int64_t(packetsPerSecond * seconds);
    int64_t longestPushUs = 0;
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int64_t i = 0; i < total; ++i) {
      // Due times are counted from the start, not from the previous push, so delays do not add up;
      // after a slow push the following ones go out at once until the schedule is met again.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(i)));
      packet[1] = uint8_t(i);
      const Clock::time_point t0 = Clock::now();
      server->SendToAllClients(packet.data(), kPacketSize);
      longestPushUs = std::max<int64_t>(
          longestPushUs, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
    }
    // Let the readers drain, then end everything.
    for (size_t i = 1; i < clients.size(); ++i) {
      const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
      while (clients[i]->frames < uint64_t(total) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Must be read before the sockets are shut down, since that ends the readers' connections too.
    // Exactly three means one client is gone and three remain.
    const bool stalledDropped = server->ClientRecordCount() == 3;
    // Wakes readers blocked in ReadExact, which would otherwise wait out their timeout before the
    // join.
    for (auto& c : clients) c->data.Shutdown();
    for (auto& c : clients) {
      // The stalled client has no thread to join.
      if (c->reader.joinable()) c->reader.join();
    }
    // Taken after the joins, so the readers' whole running time is in the total it is subtracted
    // from, and before CloseConnector, which stays out of the figure.
    const double cpuAll = ProcessCpuSeconds() - cpuBefore;
    double readersCpu = 0;
    uint64_t minFrames = UINT64_MAX;
    int64_t maxGapUs = 0;
    for (size_t i = 1; i < clients.size(); ++i) {
      readersCpu += clients[i]->cpuSeconds;
      minFrames = std::min<uint64_t>(minFrames, clients[i]->frames);
      maxGapUs = std::max<int64_t>(maxGapUs, clients[i]->maxGapUs);
    }
    server->CloseConnector();

    // Counts each pushed sample once, not once per client: 390 packets are 24,960 samples.
    const double samples = double(total) * kSamplesPerPacket;
    state.counters["server_cpu_us_per_sample"] = (cpuAll - readersCpu) * 1e6 / samples;
    state.counters["server_cpu_us_per_packet"] = (cpuAll - readersCpu) * 1e6 / double(total);
    state.counters["packets"] = double(total);
    state.counters["fast_clients_min_frames"] = double(minFrames);
    state.counters["fast_clients_max_gap_ms"] = double(maxGapUs) / 1000.0;
    state.counters["longest_push_us"] = double(longestPushUs);
    state.counters["stalled_client_dropped"] = stalledDropped ? 1 : 0;
  }
}

// The served channel as it runs: 5,000 samples/s in packets of 64 samples (about 78 packets/s).
void BM_ServedChannel5000SamplesPerSecond(benchmark::State& state) {
  // 78.125 packets/s for 5 s is cut to 390 packets, one every 12.8 ms.
  RunServedChannel(state, 5000.0 / kSamplesPerPacket, 5.0);
}
BENCHMARK(BM_ServedChannel5000SamplesPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A harder load: 5,000 packets/s, enough to fill the stalled client's socket and queue so that it
// is dropped while the other three keep receiving.
void BM_Push5000PacketsPerSecond(benchmark::State& state) {
  // 20,000 packets, one every 0.2 ms.
  RunServedChannel(state, 5000.0, 4.0);
}
BENCHMARK(BM_Push5000PacketsPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
