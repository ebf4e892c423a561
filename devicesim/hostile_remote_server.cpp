/*
 * Plays a remote server on two loopback ports, request and data, each with one thread that accepts
 * a connection, echoes the four identifier bytes and then serves it until it ends. Requests are
 * answered normally apart from the one fault chosen at construction, which strikes on one of the
 * two connections. The threads meet in timeSet_: a new request connection clears it,
 * SET_CURRENT_TIME sets it, and the data thread sends nothing before that. Answers pass through
 * lateAnswers_ into out_, and the request thread alone writes them to the socket. The stop event
 * ends every wait on a client.
 */
#include "devicesim/hostile_remote_server.h"

#include <array>
#include <chrono>
#include <utility>

#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "devicesim/loopback_ports.h"
#include "foundation/byte_image.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

constexpr int kClientIoMs = 2000;
using Bytes = std::vector<uint8_t>;

// The steady clock in ticks of 80 to the microsecond: 1 ms gives 80,000 ticks, one second
// 80,000,000. It never runs backwards, so successive answers and packets keep their order.
uint64_t NowTicks() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint64_t>(us) * 80;
}

// Builds a full-size packet: kind in byte 0, ticks little-endian in bytes 1 to 8, record count in
// byte 9, the rest zero. The count is written unchecked, which lets the callers pass 0 or 65.
Bytes DataPacket(uint8_t records, uint64_t ticks = NowTicks()) {
  Bytes p(kPushDataPacketSize, 0);
  p[0] = PUSH_DATA;
  byte_image::PutLe<uint64_t>(p, 1, ticks);
  p[9] = records;
  return p;
}

}  // namespace

HostileRemoteServer::HostileRemoteServer(Fault fault) : fault_(fault) {}

// The event is manual, so one Set releases both threads and stays set. They must be joined here,
// before the members they use are destroyed; a server that never started has nothing to join.
HostileRemoteServer::~HostileRemoteServer() {
  stop_.Set();
  if (requestAcceptor_.joinable()) requestAcceptor_.join();
  if (dataAcceptor_.joinable()) dataAcceptor_.join();
}

const char* HostileRemoteServer::FaultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "None";
    case Fault::NoEcho:
      return "NoEcho";
    case Fault::RequestGarbage:
      return "RequestGarbage";
    case Fault::RequestLengthFFFF:
      return "RequestLengthFFFF";
    case Fault::RequestStall:
      return "RequestStall";
    case Fault::DataGarbage:
      return "DataGarbage";
    case Fault::DataLengthFFFFFFFF:
      return "DataLengthFFFFFFFF";
    case Fault::DataRecordsZero:
      return "DataRecordsZero";
    case Fault::DataRecords65:
      return "DataRecords65";
    case Fault::DataCutPacket:
      return "DataCutPacket";
    case Fault::DataUnknownKind:
      return "DataUnknownKind";
    case Fault::DataCloseMidFrame:
      return "DataCloseMidFrame";
    case Fault::DataCloseAtOnce:
      return "DataCloseAtOnce";
    case Fault::DataTicksHighBit:
      return "DataTicksHighBit";
    case Fault::DataTicksJump:
      return "DataTicksJump";
  }
  return "?";
}

void HostileRemoteServer::SetTimeSetStep(std::function<void()> step) {
  std::lock_guard lock(stepLock_);
  timeSetStep_ = std::move(step);
}

// Both ports listen before either thread runs, so port() is valid and a client can connect as soon
// as this returns true. On failure no thread is started.
bool HostileRemoteServer::Start() {
  if (port_ == 0 && !ListenPortPair(10, listenR_, listenD_, port_)) return false;
  requestAcceptor_ = std::thread([this] { AcceptMain(false); });
  dataAcceptor_ = std::thread([this] { AcceptMain(true); });
  return true;
}

void HostileRemoteServer::AcceptMain(bool data) {
  platform::SetCurrentThreadName(data ? "hostile-data" : "hostile-request");
  while (!stop_.IsSet()) {
    platform::Socket s;
    // The wait ends after 50 ms or on the stop event, and then the loop looks at stop_ again.
    if (platform::TcpAccept(data ? listenD_ : listenR_, s, 50, stop_.fd()) != platform::NetResult::Ok)
      continue;
    if (data) {
      ++dataConnections_;
    } else {
      // Counted before the handshake, so a connection that fails it counts too. The new count also
      // serves as this connection's number in ServeRequest.
      ++requestConnections_;
      timeSet_ = false;
    }
    if (!Handshake(s)) continue;
    if (data)
      ServeData(s);
    else
      ServeRequest(s);
  }
}

bool HostileRemoteServer::Handshake(platform::Socket& s) {
  std::array<uint8_t, 4> id{};
  if (platform::ReadExact(s, id.data(), id.size(), kClientIoMs, stop_.fd()) != platform::NetResult::Ok)
    return false;
  if (fault_ == Fault::NoEcho) {
    // Hold the connection without a word until the client gives up.
    Bytes sink(64);
    // Bytes are read one at a time and dropped; a failed read means that the client has gone. A
    // mere time-out keeps the connection held.
    while (platform::WaitReadable(s, 50, stop_.fd()) != platform::NetResult::Stopped) {
      if (platform::WaitReadable(s, 0) == platform::NetResult::Ok &&
          platform::ReadExact(s, sink.data(), 1, 10) != platform::NetResult::Ok)
        break;
    }
    return false;
  }
  return platform::WriteAll(s, id.data(), id.size(), kClientIoMs, stop_.fd()) == platform::NetResult::Ok;
}

// Needs a request of at least one byte, since the first selects the command; ServeRequest turns
// away length 0 beforehand.
Bytes HostileRemoteServer::AnswerTo(const Bytes& request) {
  switch (request[0]) {
    case GET_CURRENT_TIME: {
      Bytes a(8);
      byte_image::PutLe<uint64_t>(a, 0, NowTicks());
      return a;
    }
    case SET_CURRENT_TIME:
      // Set before the answer is even queued, so the data thread may push while the time-set step
      // still holds that answer back.
      timeSet_ = true;
      return {0};
    case GET_STATE: {
      Bytes a(11, 0);
      byte_image::PutLe<uint64_t>(a, 1, NowTicks());
      a[9] = 1;
      return a;
    }
    case GET_DECODER_DIFFERENCES: {
      const DecoderDifferencesImage image =
          SerializeDecoderDifferences(MakeDecoderDifferences(kDifferencesSimulator, 1, 1000));
      return Bytes(image.begin(), image.end());
    }
    case GET_ID:
      return {REMOTE_ANSWER_NO_DATA};
    case NON_EXISTENT:
      return {REMOTE_ANSWER_UNKNOWN_COMMAND};
    default:
      return {0};
  }
}

bool HostileRemoteServer::FlushAnswers(platform::Socket& s, size_t connection) {
  std::deque<Outgoing> out;
  {
    // The queue is taken over in one swap, so that a slow socket write does not block whoever is
    // adding answers.
    std::lock_guard lock(outMutex_);
    out.swap(out_);
  }
  for (const Outgoing& o : out) {
    // An answer of a connection that has gone goes with it.
    if (o.connection != connection) continue;
    if (platform::WriteAll(s, o.wire.data(), o.wire.size(), kClientIoMs, stop_.fd()) !=
        platform::NetResult::Ok)
      return false;
  }
  return true;
}

void HostileRemoteServer::ServeRequest(platform::Socket& s) {
  // Local to the connection: a client that reconnects meets the request fault again, while later
  // requests on the same connection are answered normally.
  bool struck = false;
  const size_t connection = requestConnections_.load();
  while (!stop_.IsSet()) {
    // The short wait bounds how long a released answer lies in out_ when the client sends nothing
    // more.
    const platform::NetResult waited = platform::WaitReadable(s, 5, stop_.fd());
    if (!FlushAnswers(s, connection)) return;  // held answers whose time ran out
    if (waited == platform::NetResult::Timeout) continue;
    std::array<uint8_t, 2> head{};
    if (waited != platform::NetResult::Ok ||
        platform::ReadExact(s, head.data(), head.size(), kClientIoMs, stop_.fd()) != platform::NetResult::Ok)
      return;
    const size_t n = byte_image::GetLe<uint16_t>(head, 0);
    Bytes request(n);
    if (n == 0 ||
        platform::ReadExact(s, request.data(), n, kClientIoMs, stop_.fd()) != platform::NetResult::Ok)
      return;
    Bytes wire;
    const bool strike = !struck && (fault_ == Fault::RequestGarbage || fault_ == Fault::RequestLengthFFFF ||
                                    fault_ == Fault::RequestStall);
    if (strike) {
      struck = true;
      ++faults_;
      if (fault_ == Fault::RequestStall) continue;  // never answered
      if (fault_ == Fault::RequestGarbage) {
        // A client reading the first two bytes as a length gets 0xA5A5, that is 42,405, with only
        // 298 bytes behind it.
        wire.assign(300, 0xA5);
      } else {
        wire = {0xFF, 0xFF};
        wire.resize(2 + 1000, 0x5A);  // and fewer bytes than claimed
      }
    } else {
      // Answers held back leave now, while this request waits.
      lateAnswers_.RequestArrived();
      if (!FlushAnswers(s, connection)) return;
      const Bytes answer = AnswerTo(request);
      if (request[0] == SET_CURRENT_TIME) {
        std::function<void()> step;
        {
          std::lock_guard lock(stepLock_);
          // Copied out under the lock and called without it, so a step that blocks for long does
          // not hold up SetTimeSetStep.
          step = timeSetStep_;
        }
        if (step) step();
      }
      byte_image::AppendLe<uint16_t>(wire, static_cast<uint16_t>(answer.size()));
      wire.insert(wire.end(), answer.begin(), answer.end());
      // The connection number is captured by value because the callback may run after this
      // connection has ended; FlushAnswers then drops the answer by that number.
      lateAnswers_.Answer(wire, [this, connection](const Bytes& w) {
        std::lock_guard lock(outMutex_);
        out_.push_back({connection, w});
      });
      if (!FlushAnswers(s, connection)) return;
      continue;
    }
    if (platform::WriteAll(s, wire.data(), wire.size(), kClientIoMs, stop_.fd()) != platform::NetResult::Ok)
      return;
  }
}

void HostileRemoteServer::ServeData(platform::Socket& s) {
  if (fault_ == Fault::DataCloseAtOnce) {
    ++faults_;
    return;
  }
  // The fault strikes once the client has set its time, as the stream of a real server would.
  while (!timeSet_ && !stop_.IsSet()) {
    // While waiting for the time to be set, anything but a time-out, incoming bytes included, ends
    // the connection.
    if (platform::WaitReadable(s, 5, stop_.fd()) != platform::NetResult::Timeout) return;
  }
  Bytes wire;
  const auto frame = [&wire](const Bytes& body) {
    byte_image::AppendLe<uint32_t>(wire, static_cast<uint32_t>(body.size()));
    wire.insert(wire.end(), body.begin(), body.end());
  };
  bool closeAfter = false;
  switch (fault_) {
    case Fault::DataGarbage:
      // Read as a little-endian frame length, the first four bytes claim 2,880,154,539 bytes, and
      // 60 follow.
      wire.assign(64, 0xAB);
      break;
    case Fault::DataLengthFFFFFFFF:
      wire = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
      break;
    case Fault::DataRecordsZero:
      frame(DataPacket(0));
      break;
    case Fault::DataRecords65:
      frame(DataPacket(65));
      break;
    case Fault::DataCutPacket: {
      Bytes cut = DataPacket(1);
      // The frame length is honest here: it says 100 and 100 bytes follow, so only the packet
      // inside is too short. DataCloseMidFrame announces the whole packet instead and stops after
      // 100 bytes.
      cut.resize(100);
      frame(cut);
      break;
    }
    case Fault::DataUnknownKind: {
      Bytes odd(kPushSpeedSize, 0);
      odd[0] = 99;
      frame(odd);
      break;
    }
    case Fault::DataTicksHighBit:
      frame(DataPacket(1, 0x8000000000000000u));
      break;
    case Fault::DataTicksJump:
      // As signed 64-bit numbers the first stamp is positive and the second negative, though
      // unsigned the second is the later one.
      frame(DataPacket(1, 0x7000000000000000u));
      frame(DataPacket(1, 0x9000000000000000u));
      break;
    case Fault::DataCloseMidFrame: {
      const Bytes whole = DataPacket(1);
      byte_image::AppendLe<uint32_t>(wire, static_cast<uint32_t>(whole.size()));
      wire.insert(wire.end(), whole.begin(), whole.begin() + 100);
      closeAfter = true;
      break;
    }
    default:
      break;
  }
  // Without a data fault nothing was built, so nothing is sent or counted and the connection just
  // stays open.
  if (!wire.empty()) {
    ++faults_;
    if (platform::WriteAll(s, wire.data(), wire.size(), kClientIoMs, stop_.fd()) != platform::NetResult::Ok)
      return;
  }
  if (closeAfter) return;
  // Then quiet until the client goes.
  Bytes sink(256);
  while (!stop_.IsSet()) {
    const platform::NetResult waited = platform::WaitReadable(s, 50, stop_.fd());
    if (waited == platform::NetResult::Timeout) continue;
    if (waited != platform::NetResult::Ok ||
        platform::ReadExact(s, sink.data(), 1, 10) != platform::NetResult::Ok)
      return;
  }
}

}  // namespace devicesim
