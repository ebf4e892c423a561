/*
 * Serves a simulated classic network unit with two threads, one for each loopback connection. The
 * request thread reads a command byte and its fixed length of data, passes both to the shared
 * model and writes the framed answer. The stream thread watches the model's count of start
 * requests and sends the blocks that have fallen due since the latest one. The two threads meet in
 * the model and in atomics such as the averaging factor, while outside callers reach each
 * connection under that connection's own lock.
 */
#include "devicesim/d28_unit_sim.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "decoders/decoder_codes.h"
#include "devicesim/loopback_ports.h"
#include "foundation/byte_image.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

constexpr int kUnitIoMs = 2000;
constexpr uint64_t kSamplesPerBlock = 48;
constexpr uint64_t kBaseSampleTicks = 16000;
constexpr int64_t kBaseSampleUs = 200;

// A data frame's body is 1 kind byte, 8 tick bytes, 48 x 4 sample bytes and 1 counter byte, 202 in
// all, so 204 bytes go on the wire.
D28UnitSim::Bytes Framed(const D28UnitSim::Bytes& body) {
  D28UnitSim::Bytes out;
  byte_image::AppendLe<uint16_t>(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

D28UnitSim::Bytes Head(uint8_t kind, uint64_t ticks) {
  D28UnitSim::Bytes out{kind};
  byte_image::AppendLe<uint64_t>(out, ticks);
  return out;
}

}  // namespace

D28UnitSim::D28UnitSim(std::shared_ptr<ClassicDeviceModel> model) : model_(std::move(model)) {}

D28UnitSim::~D28UnitSim() {
  // Set before the joins: both loops test this event and their waits take its descriptor.
  stop_.Set();
  if (requestThread_.joinable()) requestThread_.join();
  if (streamThread_.joinable()) streamThread_.join();
}

// A command not listed is read as having no data, so bytes sent behind it would be taken for the
// next command.
size_t D28UnitSim::RequestDataLength(uint8_t command) {
  switch (command) {
    case SET_CURRENT_TIME:
    case SET_DECODER_PARAM:
      return 8;
    case START_MEASURING:
      return kStartMeasuringDataSize;
    default:
      return 0;
  }
}

bool D28UnitSim::Start() {
  if (port_ == 0 && !ListenPortPair(1, listenR_, listenD_, port_)) return false;
  requestThread_ = std::thread([this] { ServeRequests(); });
  streamThread_ = std::thread([this] { ServeStream(); });
  return true;
}

void D28UnitSim::Drop() {
  {
    std::lock_guard lock(requestLock_);
    // conR_ is a duplicate of the request thread's descriptor. A shutdown acts on the connection
    // both share, and the request thread then closes its own side; closing the duplicate alone
    // would leave the connection open.
    conR_.Shutdown();
  }
  DropData();
}

void D28UnitSim::DropData() {
  std::lock_guard lock(dataLock_);
  conD_.Shutdown();
}

void D28UnitSim::SendOnStream(const Bytes& bytes) {
  std::lock_guard lock(dataLock_);
  if (conD_.valid()) platform::WriteAll(conD_, bytes.data(), bytes.size(), kUnitIoMs);
}

void D28UnitSim::QueueMessageList(const Bytes& codes) {
  std::lock_guard lock(dataLock_);
  pendingMessages_.insert(pendingMessages_.end(), codes.begin(), codes.end());
}

void D28UnitSim::ReplaceNextAnswer(Bytes bytes) {
  std::lock_guard lock(requestLock_);
  replaceNext_ = std::move(bytes);
}

void D28UnitSim::ServeRequests() {
  platform::SetCurrentThreadName("d28sim-request");
  platform::Socket con;
  // Both descriptors have to go, since the peer sees no close while the duplicate in conR_ is
  // still open.
  const auto closeCon = [&] {
    con.Close();
    std::lock_guard lock(requestLock_);
    conR_.Close();
  };
  while (!stop_.IsSet()) {
    // With a connection in use the accept just looks, and the waiting is done in WaitReadable
    // below; without one the accept itself waits, so the loop does not spin.
    platform::Socket incoming;
    // A newcomer replaces the connection in use: the decoder has given that one up.
    if (platform::TcpAccept(listenR_, incoming, con.valid() ? 0 : 20, stop_.fd()) ==
        platform::NetResult::Ok) {
      ++connections_;
      con = std::move(incoming);
      std::lock_guard lock(requestLock_);
      conR_ = platform::Socket(::dup(con.fd()));
    }
    if (!con.valid()) continue;
    const platform::NetResult waited = platform::WaitReadable(con, 20, stop_.fd());
    if (waited == platform::NetResult::Timeout) continue;
    uint8_t command = 0;
    if (waited != platform::NetResult::Ok ||
        platform::ReadExact(con, &command, 1, kUnitIoMs, stop_.fd()) != platform::NetResult::Ok) {
      closeCon();
      continue;
    }
    Bytes data(RequestDataLength(command));
    if (!data.empty() && platform::ReadExact(con, data.data(), data.size(), kUnitIoMs, stop_.fd()) !=
                             platform::NetResult::Ok) {
      closeCon();
      continue;
    }
    const ClassicDeviceModel::Answer answer = model_->Handle(command, data);
    if (command == START_MEASURING && data.size() >= 3) {
      // The factor is the little-endian word at bytes 1 and 2 (64 00 gives 100). It is kept at 1
      // or more because the stream thread divides by a block time made from it.
      averaging_ = std::max<uint32_t>(byte_image::GetLe<uint16_t>(data.data() + 1), 1);
    }
    Bytes wire;
    {
      std::lock_guard lock(requestLock_);
      // A replacement goes out unframed, once, and even where the model is silent; the model has
      // handled the request all the same.
      if (replaceNext_) {
        wire = std::move(*replaceNext_);
        replaceNext_.reset();
      } else if (answer.kind == ClassicDeviceModel::Answer::Kind::Silent) {
        continue;
      } else if (answer.kind == ClassicDeviceModel::Answer::Kind::Exception) {
        wire = Framed(Bytes{answer.error});
      } else {
        wire = Framed(answer.data);
      }
    }
    if (platform::WriteAll(con, wire.data(), wire.size(), kUnitIoMs, stop_.fd()) != platform::NetResult::Ok)
      closeCon();
  }
}

bool D28UnitSim::WriteFrame(const Bytes& body) {
  const Bytes wire = Framed(body);
  if (platform::WriteAll(conD_, wire.data(), wire.size(), kUnitIoMs, stop_.fd()) == platform::NetResult::Ok)
    return true;
  // With the socket closed, ServeStream passes over its sending part until a new data connection
  // is accepted.
  conD_.Close();
  return false;
}

void D28UnitSim::ServeStream() {
  platform::SetCurrentThreadName("d28sim-stream");
  size_t startsSeen = 0;
  int64_t startUs = 0;
  uint64_t block = 0;
  while (!stop_.IsSet()) {
    platform::Socket incoming;
    // The loop does its waiting here, before it takes dataLock_, so that DropData, SendOnStream
    // and QueueMessageList get their turn.
    if (platform::TcpAccept(listenD_, incoming, 2, stop_.fd()) == platform::NetResult::Ok) {
      ++connections_;
      std::lock_guard lock(dataLock_);
      conD_ = std::move(incoming);
    }
    // The count is compared, not Started(), so a stop and start between two passes still restarts
    // the numbering.
    const size_t starts = model_->RequestCount(START_MEASURING);
    if (starts != startsSeen) {
      // A new start: the stream begins again at block 0 from the unit's clock.
      startsSeen = starts;
      startUs = SteadyMicros();
      startTicks_ = model_->Ticks();
      block = 0;
    }
    std::lock_guard lock(dataLock_);
    if (!conD_.valid() || !model_->Started()) continue;
    if (!pendingMessages_.empty()) {
      Bytes body = Head(PUSH_MESSAGE, model_->Ticks());
      body.insert(body.end(), pendingMessages_.begin(), pendingMessages_.end());
      // Lists queued apart leave in one frame. They are cleared before the write, so a failed
      // write loses them.
      pendingMessages_.clear();
      if (!WriteFrame(body)) continue;
    }
    const uint64_t averaging = averaging_.load();
    // Factor 1 gives 48 x 1 x 200 = 9,600 us a block, factor 100 gives 960,000 us.
    const uint64_t blockUs = kSamplesPerBlock * averaging * kBaseSampleUs;
    const uint64_t due = static_cast<uint64_t>(std::max<int64_t>(SteadyMicros() - startUs, 0)) / blockUs;
    if (streamPaused_) {
      // With block at 3 and due at 10, block becomes 10: seven blocks are skipped and the tick
      // counts show the gap.
      block = std::max(block, due);
      continue;
    }
    // At most 50 blocks go out in a pass, so dataLock_ is released and newcomers are accepted even
    // when far behind. A break leaves block unchanged, so the next connection gets that block
    // again.
    for (int sent = 0; block < due && sent < 50; ++sent, ++block) {
      const uint64_t ticks = startTicks_.load() + block * kSamplesPerBlock * averaging * kBaseSampleTicks;
      Bytes body = Head(PUSH_DATA, ticks);
      // Sample numbers run on across blocks: block 2 holds samples 96 to 143, with the values -404
      // to -357.
      for (uint64_t i = 0; i < kSamplesPerBlock; ++i)
        byte_image::AppendLe<float>(body, SampleValue(block * 48 + i));
      body.push_back(static_cast<uint8_t>(block % 256));
      if (!WriteFrame(body)) break;
      ++blocks_;
      // Blocks 3, 7 and 11 are followed by a speed frame; block 15 is the first to get a
      // temperature frame as well, behind its speed frame. Both repeat the block's tick count.
      if (block % 4 == 3) {
        Bytes speed = Head(PUSH_SPEED, ticks);
        byte_image::AppendLe<float>(speed, 1000.0f + static_cast<float>(block));
        byte_image::AppendLe<float>(speed, 2.0f * static_cast<float>(block));
        if (!WriteFrame(speed)) break;
      }
      if (block % 16 == 15) {
        Bytes temperature = Head(PUSH_TEMPERATURE, ticks);
        byte_image::AppendLe<float>(temperature, 25.5f);
        if (!WriteFrame(temperature)) break;
      }
    }
  }
}

}  // namespace devicesim
