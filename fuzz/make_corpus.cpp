// fuzz_make_corpus <folder>: writes the seeds of every fuzz program into <folder>/<name>/, each
// made by the tree's own writers and simulators (device models, stream message builders, the
// archive writer, the recorder's serialisers, the settings store), framed the way each program
// takes its input (fuzz/*_fuzz.cpp say how). The committed seeds in fuzz/corpus/ come from here.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/classic/classic_commands.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "decoders/decoder_params.h"
#include "decoders/q7/q7_requests.h"
#include "decoders/remote/decoder_remote.h"
#include "decoders/sensor_params.h"
#include "decoders/simulator/simulator_factory.h"
#include "devicesim/classic_device_model.h"
#include "devicesim/mapped_pty.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_stream_messages.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/byte_image.h"
#include "fuzz/corpus_writing.h"
#include "links/c_connector.h"
#include "links/usb/usb_device_path.h"
#include "links/usb_manager.h"
#include "platform/registry.h"
#include "platform/rtf.h"

namespace fs = std::filesystem;
using corpus::Bytes;
using corpus::PutSized;
using corpus::ReadAll;
using corpus::Seed;

namespace {

// Builds a new vector and leaves rest untouched, so one body can be stored behind several heads:
// ClassicSeeds puts the same D11 frames behind 0x01 and 0x41, WifiSeeds the same datagram behind 1
// and 3.
Bytes With(std::initializer_list<uint8_t> head, const Bytes& rest) {
  Bytes all(head);
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Low byte first, the order in which Input::U16 in fuzz_support.h takes it back: 0x04D8 is stored
// as D8 04. The cast keeps only the low 16 bits, so n must stay below 65536; a longer block would
// be announced with a length that does not match the bytes behind it.
void PutU16(Bytes& b, size_t n) {
  byte_image::AppendLe<uint16_t>(b, static_cast<uint16_t>(n));
}

// ---- Classic decoders ------------------------------------------------------------------------------

Bytes Frame485(uint8_t address, uint8_t command, std::span<const uint8_t> data) {
  // The buffer is first made as large as the request can get, because BuildRequest writes into it
  // through a span and cannot grow it. The length it returns then cuts off what was not used.
  Bytes frame(data.size() + classic::kFrame485Overhead);
  frame.resize(classic::BuildRequest(classic::Framing::Frame485, address, command, data, frame));
  return frame;
}

// One device model answers a list of commands. An answer with data is stored in two framings,
// RS-485 and USB, and the model's stream generators then give the D11, D14 and D24 seeds. A
// leading 0 marks a single answer; 1, 2 and 3 in the low bits mark a stream.
void ClassicSeeds() {
  devicesim::ClassicDeviceModel model({});
  // The same model object answers the loop below, so the time has to be set before the loop if the
  // answers are to reflect it.
  const std::array<uint8_t, 8> time = classic::EncodeSetCurrentTime(12.5);
  model.Handle(SET_CURRENT_TIME, time);
  for (uint8_t command : {GET_CURRENT_TIME, GET_STATE, GET_MESSAGE, READ_COMPLEX, GET_ID, READ_VERSION,
                          READ_BASE, READ_SPEED, READ_TEMPER, STOP_MEASURING}) {
    const devicesim::ClassicDeviceModel::Answer a = model.Handle(command, {});
    const std::string name = "answer-" + std::to_string(command);
    if (a.kind == devicesim::ClassicDeviceModel::Answer::Kind::Exception) {
      // An exception is framed as the command with the exception bit set and one error byte as its
      // data. The continue below skips the USB form, so such a command yields a single seed.
      const std::array<uint8_t, 1> error{a.error};
      Seed("classic_frames", name + "-485-exception",
           With({0}, Frame485(1, static_cast<uint8_t>(command | classic::kFrame485ExceptionBit), error)));
      continue;
    }
    Seed("classic_frames", name + "-485", With({0}, Frame485(1, command, a.data)));
    // The USB form has neither address nor command nor checksum: just the uint16 length and the
    // answer's data.
    Bytes usb;
    PutU16(usb, a.data.size());
    usb.insert(usb.end(), a.data.begin(), a.data.end());
    Seed("classic_frames", name + "-usb", With({0}, usb));
  }
  // The first byte: the stream (1 D11, 2 D14, 3 D24), 0x40 the service information known, 0x80
  // the older D14 form.
  const Bytes d11 = model.D11Frames(400);
  // The flags are added to the stream number: 0x41 is stream 1 with 0x40, 0x42 is stream 2 with
  // 0x40, and 0x82 is stream 2 with 0x80. For D14 the last argument of D14Blocks has to agree with
  // the 0x80 flag, or the blocks would not have the form that the head announces.
  Seed("classic_frames", "d11-stream", With({1}, d11));
  Seed("classic_frames", "d11-stream-known", With({0x41}, d11));
  Seed("classic_frames", "d14-blocks", With({2}, model.D14Blocks(12, false)));
  Seed("classic_frames", "d14-blocks-known", With({0x42}, model.D14Blocks(12, false)));
  Seed("classic_frames", "d14-blocks-old", With({0x82}, model.D14Blocks(12, true)));
  Seed("classic_frames", "d24-records", With({3}, model.D24Records(5)));
}

// ---- Current-generation stream messages ------------------------------------------------------------

std::vector<Bytes> StreamMessages(bool six) {
  // Three data messages come first, then one speed, one temperature and one message list. Callers
  // rely on a data message being at the front: StreamSeeds takes the data length from it.
  std::vector<Bytes> messages;
  // Time runs on through the whole list: the data messages carry 625000, 625050 and 625100, and
  // the three messages after them share 625150.
  uint32_t ticks = 625'000;
  for (uint8_t block = 0; block < 3; ++block) {
    if (six) {
      std::vector<std::array<int16_t, 6>> samples(4);
      // The values tell component, sample and block apart: component 3 of sample 2 in block 1 is
      // 300 + 2 + 1 = 303. A swapped component shows up as a jump of a hundred.
      for (size_t i = 0; i < samples.size(); ++i)
        for (size_t c = 0; c < 6; ++c) samples[i][c] = static_cast<int16_t>(100 * c + i + block);
      messages.push_back(devicesim::DataMessage6(ticks, block, samples));
    } else {
      const std::vector<int16_t> samples{static_cast<int16_t>(block), 10, 20, 30};
      messages.push_back(devicesim::DataMessage1(ticks, block, samples));
    }
    ticks += 50;
  }
  messages.push_back(devicesim::SpeedMessage(ticks, 1500.0f, 12.0f));
  messages.push_back(devicesim::TemperatureMessage(ticks, 24.5f));
  const std::vector<int16_t> codes{2, 5, 14};
  messages.push_back(devicesim::MessageListMessage(ticks, codes));
  return messages;
}

// Frames the same messages for four transports, once with one component and once with six. The
// serial form is the only one whose messages carry a MODBUS CRC; the USB and Ethernet forms are
// the bare messages behind a different head.
void StreamSeeds() {
  for (bool six : {false, true}) {
    const std::vector<Bytes> messages = StreamMessages(six);
    const uint8_t settings = six ? 0x20 : 0x00;
    // The length of a data block without the three bytes in front of it, the same three that
    // CanSeeds drops. All data messages of one kind hold the same number of samples, so the first
    // one speaks for the rest.
    const size_t dataLength = messages.front().size() - 3;
    Bytes serial{0, settings};
    Bytes vcom{1, settings};
    PutU16(serial, dataLength);
    PutU16(vcom, dataLength);
    // The USB head keeps the two length bytes but leaves them zero, while the serial and VCOM
    // heads carry the real data length. The Ethernet head has no length field at all.
    Bytes usb{2, settings, 0, 0};
    Bytes eth{0, settings};
    // The loop takes each message by value because AppendModbusCrc extends it in place. The three
    // forms without a CRC must therefore copy the message before that call, and the serial form
    // after it; the list itself stays unchanged.
    for (Bytes m : messages) {
      vcom.insert(vcom.end(), m.begin(), m.end());
      usb.insert(usb.end(), m.begin(), m.end());
      eth.insert(eth.end(), m.begin(), m.end());
      devicesim::AppendModbusCrc(m);
      serial.insert(serial.end(), m.begin(), m.end());
    }
    const std::string kind = six ? "six" : "one";
    Seed("q7_frames", "rs232-" + kind, serial);
    Seed("q7_frames", "vcom-" + kind, vcom);
    Seed("q7_frames", "usb-" + kind, usb);
    Seed("eth_frames", "unit-stream-" + kind, eth);
  }
}

// ---- MODBUS answers --------------------------------------------------------------------------------

void ModbusSeeds() {
  devicesim::Q7DeviceModel model(devicesim::Q7DeviceModel::Config{});
  struct Ask {
    const char* name;
    q7::Pdu request;
    uint8_t count;
  };
  // The last number is the register count of the request, stored as the second byte of the seed.
  // It is 0 for the requests that ask for no registers.
  const std::vector<Ask> asks = {
      {"holding", q7::ReadHoldingRegistersPdu(0, 10, false), 10},
      {"input", q7::ReadInputRegistersPdu(0, 16, false), 16},
      {"coil", q7::ForceSingleCoilPdu(1, true, false), 0},
      {"slave-id", q7::ReportSlaveIdPdu(), 0},
      {"unknown", q7::ReadFileRecordPdu(9, 9), 0},
  };
  // Each TCP answer gets its own transaction number, counted from 1 in the order of the table, so
  // "holding" has 1 and "unknown" has 5.
  uint16_t transaction = 1;
  for (const Ask& ask : asks) {
    const Bytes pdu = model.HandlePdu(ask.request.view());
    // The unit number 1 goes in front of the PDU before the CRC is appended, since the CRC covers
    // both. With adds the two selector bytes only afterwards, so they stay outside the CRC. For
    // TCP the unit counts into the length instead: a normal answer with ten registers is a PDU of
    // 22 bytes, and the length field says 23.
    Bytes rtu{1};
    rtu.insert(rtu.end(), pdu.begin(), pdu.end());
    devicesim::AppendModbusCrc(rtu);
    Seed("modbus_answers", std::string("rtu-") + ask.name, With({0, ask.count}, rtu));
    // MBAP: transaction, protocol 0, length (unit + PDU), unit; big-endian words.
    Bytes tcp{static_cast<uint8_t>(transaction >> 8),      static_cast<uint8_t>(transaction),    0, 0,
              static_cast<uint8_t>((pdu.size() + 1) >> 8), static_cast<uint8_t>(pdu.size() + 1), 1};
    ++transaction;
    tcp.insert(tcp.end(), pdu.begin(), pdu.end());
    Seed("modbus_answers", std::string("tcp-") + ask.name, With({1, ask.count}, tcp));
  }
}

// ---- CAN -------------------------------------------------------------------------------------------

// The frames an indicator sends for the stream messages (as the simulated CAN unit splits them):
// [identifier offset + 1][length][bytes]; offset 0 data, 3 speed, 4 temperature, 6 answer.
void CanSeeds() {
  for (bool six : {false, true}) {
    // The head says which kind of channel follows: the first byte is 1 for six components, and the
    // second repeats the settings byte that StreamSeeds uses, 0x20 or 0.
    Bytes input{static_cast<uint8_t>(six ? 1 : 0), static_cast<uint8_t>(six ? 0x20 : 0)};
    // Appends one frame to input. The identifier offset is stored plus one, so data at offset 0 is
    // written as 1 and an answer at offset 6 as 7. The length takes one byte, and the calls below
    // pass 8 bytes or fewer, the limit of a classic CAN frame.
    auto frame = [&](uint8_t offset, std::span<const uint8_t> data) {
      input.push_back(static_cast<uint8_t>(offset + 1));
      input.push_back(static_cast<uint8_t>(data.size()));
      input.insert(input.end(), data.begin(), data.end());
    };
    for (const Bytes& m : StreamMessages(six)) {
      const std::span<const uint8_t> block(m.data() + 3, m.size() - 3);
      // The first byte of a message selects how it is split: 100 is data, 101 speed, 102
      // temperature. A message list matches none of these and gives no frame.
      if (m[0] == 100) {
        // The block's own head is skipped, 8 bytes for six components and 6 for one. The step is
        // then two samples at a time: 24 bytes are two sets of six int16 values, 4 bytes are two
        // single values. The loop condition leaves out an incomplete step at the end.
        const size_t head = six ? 8 : 6;
        const size_t sample = six ? 24 : 4;
        for (size_t at = head; at + sample <= block.size(); at += sample) {
          if (six) {
            // Three frames at offsets 0, 1 and 2 carry two samples of six components. Each takes
            // the same pair of components from both samples: frame 1 takes bytes 4 to 7 of the
            // first sample and bytes 16 to 19 of the step, which are components 2 and 3 of the
            // second.
            for (uint8_t f = 0; f < 3; ++f) {
              Bytes part(block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f),
                         block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f + 4));
              part.insert(part.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 12 + 4 * f),
                          block.begin() + static_cast<std::ptrdiff_t>(at + 16 + 4 * f));
              frame(f, part);
            }
          } else {
            frame(0, block.subspan(at, 4));
          }
        }
      } else if (m[0] == 101) {
        // The first four bytes of the block are left out and at most two floats' worth follows.
        // The block must hold at least four bytes, because the subtraction is unsigned and would
        // wrap below that.
        frame(3, block.subspan(4, std::min<size_t>(8, block.size() - 4)));
      } else if (m[0] == 102) {
        frame(4, block.subspan(4, std::min<size_t>(4, block.size() - 4)));
      }
    }
    // An answer of 11 bytes in two fragments.
    devicesim::Q7DeviceModel model(devicesim::Q7DeviceModel::Config{});
    const Bytes answer = model.HandlePdu(q7::ReadHoldingRegistersPdu(0, 4, false).view());
    frame(6, std::span<const uint8_t>(answer).first(std::min<size_t>(8, answer.size())));
    // The rest of the answer goes into a second frame with the same offset. An answer of exactly 8
    // bytes is followed by a frame of length 0, and one shorter than 8 ends with its single short
    // frame, so either way the last frame is not a full one.
    if (answer.size() >= 8) frame(6, std::span<const uint8_t>(answer).subspan(8));
    Seed("can_frames", six ? "six" : "one", input);
  }
}

// ---- Wi-Fi -----------------------------------------------------------------------------------------

void WifiSeeds() {
  using devicesim::WifiTransducerSim;
  Seed("wifi", "reply",
       With({0}, WifiTransducerSim::ReplyRecord(0x0100007F, "S66WG-0042", "Kadren S66WG", 24)));
  // One datagram holds three data records and a message record back to back, with nothing between
  // them. The records are numbered 0, 1 and 2, and the message record goes on with 3.
  Bytes datagram;
  for (uint8_t n = 0; n < 3; ++n) {
    std::vector<std::array<uint8_t, 16>> samples;
    for (int16_t k = 0; k < 10; ++k) {
      // The first component counts on across the records, k + 10n, so it runs from 0 to 29 through
      // the datagram; the other five stay constant.
      samples.push_back(WifiTransducerSim::Sample({static_cast<int16_t>(k + n * 10), 1, 2, 3, 4, 5},
                                                  0x8000 | 1200, static_cast<uint16_t>(k)));
    }
    const Bytes record = WifiTransducerSim::DataRecord(100000u + 1250u * n, n, samples, 24 * 16);
    datagram.insert(datagram.end(), record.begin(), record.end());
  }
  const Bytes messages = WifiTransducerSim::MessageRecord(100000, 3, {2, 5, 19});
  datagram.insert(datagram.end(), messages.begin(), messages.end());
  Seed("wifi", "datagram", With({1}, datagram));
  Seed("wifi", "datagram-factor-10", With({3}, datagram));
}

// ---- Remote access ---------------------------------------------------------------------------------

// The requests a remote channel sends, built by the remote decoder itself; each as [n][n bytes].
void RemoteRequestSeeds() {
  // The remote decoder is created only for its BuildRequest; no connection is opened here, so the
  // address and port 0 are not used for traffic. One pass over the commands fills both lists,
  // which differ in their first byte alone.
  DecoderParams params;
  auto remote = CreateRemoteDecoder(1, 0, 1, "127.0.0.1", 0, &params);
  Bytes all{0};
  Bytes six{1};
  const std::array<uint8_t, 8> time = classic::EncodeSetCurrentTime(3.5);
  for (uint8_t command :
       {OPEN_REMOTE_DECODER, GET_CURRENT_TIME, SET_CURRENT_TIME, GET_STATE, GET_ID, GET_FORMED_INFO,
        READ_VERSION, GET_DECODER_DIFFERENCES, READ_COMPLEX, CLOSE_REMOTE_DECODER}) {
    std::array<uint8_t, 64> request{};
    int32_t length = 0;
    // Only SET_CURRENT_TIME carries data, the eight bytes of the encoded time; the other commands
    // pass an empty span. The request buffer has 64 bytes, so the length fits the single byte that
    // it gets in the list.
    remote->BuildRequest(
        command, command == SET_CURRENT_TIME ? std::span<const uint8_t>(time) : std::span<const uint8_t>(),
        request, length);
    for (Bytes* b : {&all, &six}) {
      b->push_back(static_cast<uint8_t>(length));
      b->insert(b->end(), request.begin(), request.begin() + length);
    }
  }
  Seed("remote_server", "requests-one", all);
  Seed("remote_server", "requests-six", six);
  // The same requests on the wire: the client's identifier, then each behind its uint16 length.
  Bytes wire{0x2A, 0, 0, 0};
  // Starts at 1 to step over the list's selector byte, then moves from length byte to length byte.
  // If the first request is one byte long, its length is at 1 and the next length at 3. Only the
  // width of the length changes, from one byte to two.
  for (size_t at = 1; at < all.size(); at += 1 + all[at]) {
    PutU16(wire, all[at]);
    wire.insert(wire.end(), all.begin() + static_cast<std::ptrdiff_t>(at + 1),
                all.begin() + static_cast<std::ptrdiff_t>(at + 1 + all[at]));
  }
  Seed("remote_wire", "requests", wire);
}

// A served simulator pushes data, speed, temperature and a message to a real client connector on
// the loopback; each frame the client receives is a seed, and each answer to a request too.
void RemoteClientSeeds() {
  DecoderParams params;
  params.ServerMode = 1;
  std::unique_ptr<TDecoder> served;
  std::mt19937 random(std::random_device{}());
  // A port from 20000 to 29999 may be taken already, so a decoder whose server did not open is
  // dropped and another port is tried, up to 50 times. When none opens, this function alone gives
  // up and the other groups of seeds are still written.
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    params.ServerBasePortNumber = 20000 + static_cast<uint32_t>(random() % 10000);
    served = CreateSimulatorDecoder(4, 1, 0, &params);
    if (served && served->ServerOpenResult != 0) served.reset();
  }
  if (!served) {
    std::fprintf(stderr, "no free port for the served channel: remote_client seeds left out\n");
    return;
  }
  // params gets a plain pointer; served keeps the ownership and must stay alive while the client
  // is being served.
  params.DecoderObject = served.get();
  // The mutex and the frame list are declared before the client because its callback refers to
  // both. Locals are destroyed in reverse order, so the client is gone before they are.
  std::mutex lock;
  std::vector<Bytes> frames;
  TCConnector client(
      "127.0.0.1", 1, 0, nullptr,
      [&](void*, const uint8_t* bytes, int32_t count) {
        std::lock_guard guard(lock);
        frames.emplace_back(bytes, bytes + count);
        return 0;
      },
      static_cast<int32_t>(params.ServerBasePortNumber + 1));
  if (client.OpenConnector() != 0) {
    std::fprintf(stderr, "the client could not connect: remote_client seeds left out\n");
    return;
  }
  // Sends one request, stores the answer as a seed behind its uint16 length and returns the framed
  // bytes. When the request fails no seed is written and the result is empty, which the caller can
  // still use: the state then counts as zero bytes further down.
  auto ask = [&](std::initializer_list<uint8_t> request, const std::string& name) {
    std::array<uint8_t, 300> answer{};
    int32_t length = 0;
    const Bytes r(request);
    if (client.SendRequest(r, answer, length) != 0) return Bytes();
    Bytes framed;
    PutU16(framed, static_cast<size_t>(length));
    framed.insert(framed.end(), answer.begin(), answer.begin() + length);
    Seed("remote_client", "answer-" + name, With({1}, framed));
    return framed;
  };
  ask({OPEN_REMOTE_DECODER}, "open");
  const std::array<uint8_t, 8> time = classic::EncodeSetCurrentTime(1.0);
  ask({SET_CURRENT_TIME, time[0], time[1], time[2], time[3], time[4], time[5], time[6], time[7]}, "set-time");
  ask({GET_CURRENT_TIME}, "time");
  const Bytes state = ask({GET_STATE}, "state");
  ask({GET_DECODER_DIFFERENCES}, "differences");
  ask({READ_VERSION}, "version");
  // Sends exactly as many records as one packet takes, so that the simulator has a full data
  // packet to push. The wait below counts on one such packet.
  const uint32_t records = TDecoder::RecordsPerPacketFor(1);
  for (uint32_t i = 0; i < records; ++i) {
    const std::array<float, 6> values{static_cast<float>(i), 1, 2, 3, 4, 5};
    served->SendDataToClient(2.0 + 0.0002 * i, values);
  }
  served->SendSpeedToClient(200000, 1500.0f, 3.0f);
  served->SendTemperatureToClient(200000, 25.0f);
  served->SendMessageToClient(2.5, 14);
  // Waits for the total number of bytes of the four pushes, so it does not matter how many
  // callback calls they arrive in. The inner braces release the lock before the sleep, otherwise
  // the callback could not add frames meanwhile. After five seconds the seeds are made from
  // whatever has arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard guard(lock);
      size_t bytes = 0;
      for (const Bytes& f : frames) bytes += f.size();
      if (bytes >= kPushDataPacketSize + kPushSpeedSize + kPushTemperatureSize + kPushMessageSize) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closed before the lock is taken: a callback that is still running needs the lock to finish,
  // and closing with the lock held could wait for it forever.
  client.CloseConnector();
  std::lock_guard guard(lock);
  Bytes all{0};
  for (size_t i = 0; i < frames.size(); ++i) {
    Seed("remote_client", "pushed-" + std::to_string(i), With({0}, frames[i]));
    all.insert(all.end(), frames[i].begin(), frames[i].end());
  }
  Seed("remote_client", "pushed-all", all);
  // On the wire: the state answer on the request connection, the frames on the data connection.
  Bytes wire;
  PutU16(wire, state.size());
  wire.insert(wire.end(), state.begin(), state.end());
  for (const Bytes& f : frames) {
    // On the data connection the length has four bytes, unlike the two bytes in front of the state
    // answer.
    byte_image::AppendLe<uint32_t>(wire, static_cast<uint32_t>(f.size()));
    wire.insert(wire.end(), f.begin(), f.end());
  }
  Seed("remote_client_wire", "state-and-pushed", wire);
  // The D28 unit's stream record: the same frames, each behind its uint16 length.
  Bytes d28{1};
  for (const Bytes& f : frames) {
    // The data packet is left out, so the D28 record holds just the other pushes. The test for an
    // empty frame must come first, since f[0] needs a byte to read.
    if (f.empty() || f[0] == PUSH_DATA) continue;
    PutU16(d28, f.size());
    d28.insert(d28.end(), f.begin(), f.end());
  }
  Seed("eth_frames", "d28-record", d28);
}

// ---- Archive ---------------------------------------------------------------------------------------

// A channel recorded by the archive writer: two fragments of one and of three components.
void ArchiveSeeds(const fs::path& work) {
  for (int32_t components : {1, 3}) {
    const fs::path folder = work / ("Adapter" + std::to_string(components));
    fs::create_directories(folder);
    const std::array<uint8_t, archive::kMaxComponents> kinds{};
    TDirectAccess writer(1, 0);
    // A channel that cannot be opened is skipped and the loop goes on with the next one.
    if (writer.Open(false, 1, folder.string(), components, kinds.data()) != 0) continue;
    double t = 0;
    for (int fragment = 0; fragment < 2; ++fragment) {
      for (int i = 0; i < 230; ++i) {
        SampleRecord s;
        s.Time = t;
        for (int c = 0; c < components; ++c) s.SetValue(c, static_cast<float>(i * (c + 1)) * 0.5f);
        writer.AddRecord(s);
        t += 0.0002;
      }
      if (fragment == 0) {
        writer.Break(1);
        writer.Recovery();
      }
      // Added after both fragments, unlike in the killed channels below. A fragment lasts 230 *
      // 0.0002 = 0.046 s, so the second starts at 0.546 and the close comes at 1.092, half a
      // second after the last record.
      t += 0.5;
    }
    writer.Close(t);
    const Bytes table = ReadAll(folder / "BreakTable");
    const std::string name = "channel-" + std::to_string(components);
    Seed("break_table", name, table);
    // The 0 is the level-0 factor as level_files reads it, 1 + 0 % 20 = 1, the factor the writer
    // was opened with. The table and Level0 to Level7 must follow in this order, each behind its
    // length, because nothing else tells them apart.
    Bytes packed{0};
    PutU16(packed, table.size());
    packed.insert(packed.end(), table.begin(), table.end());
    for (int level = 0; level < archive::kLevelCount; ++level) {
      const Bytes file = ReadAll(folder / ("Level" + std::to_string(level)));
      PutU16(packed, file.size());
      packed.insert(packed.end(), file.begin(), file.end());
    }
    Seed("level_files", name, packed);
  }

  // Channels whose writer died in their second fragment after a checkpoint: the journal names
  // the first; one of a recording's components (level-0 factor 2), one of a single component, and
  // that one again with a journal whose mean period is no period of its fragments.
  for (int32_t components : {8, 1}) {
    const fs::path folder = work / ("Killed" + std::to_string(components));
    fs::create_directories(folder);
    std::array<uint8_t, archive::kMaxComponents> kinds{};
    // With eight components the last two are of kind 2 and the first six of kind 1; a single
    // component is of kind 1.
    for (int c = 0; c < components; ++c) kinds[size_t(c)] = c >= 6 ? 2 : 1;
    const int32_t factor = components == 8 ? 2 : 1;
    {
      TDirectAccess writer(1, 0);
      if (writer.Open(false, factor, folder.string(), components, kinds.data()) != 0) continue;
      writer.StartJournal();
      double t = 0;
      for (int fragment = 0; fragment < 2; ++fragment) {
        for (int i = 0; i < (components == 8 ? 150 : 230); ++i) {
          SampleRecord s;
          s.Time = t;
          for (int c = 0; c < components; ++c) s.SetValue(c, static_cast<float>(i * (c + 1)) * 0.25f);
          writer.AddRecord(s);
          t += 0.0002;
        }
        if (fragment == 0) {
          writer.Break(12);
          writer.Recovery();
          t += 0.5;
        }
      }
      writer.Checkpoint();
    }  // no close: the files as a kill leaves them
    Bytes journal = ReadAll(folder / archive::kJournalFileName);
    // The damage is done to the journal in place, so the intact seed has to be packed in the first
    // pass. The second pass runs for the single component only and differs from the first in the
    // eight bytes of the mean period.
    for (int damaged = 0; damaged < (components == 1 ? 2 : 1); ++damaged) {
      if (damaged == 1) archive::PutF64(journal.data() + archive::offsets::kMeanSamplePeriod, 1e-300);
      // The factor is stored less one: 2 becomes 1, and 1 becomes 0.
      Bytes packed{static_cast<uint8_t>(factor - 1), 0};
      PutU16(packed, journal.size());
      packed.insert(packed.end(), journal.begin(), journal.end());
      PutU16(packed, 0);  // the table is written at the close
      for (int level = 0; level < archive::kLevelCount; ++level) {
        const Bytes file = ReadAll(folder / ("Level" + std::to_string(level)));
        PutU16(packed, file.size());
        packed.insert(packed.end(), file.begin(), file.end());
      }
      Seed("channel_completion", "killed-" + std::to_string(components) + (damaged == 1 ? "-bad-period" : ""),
           packed);
    }
  }

  // The catalog of three experiments on two days, and a recording's mark.
  const fs::path root = work / "Archive";
  fs::create_directories(root);
  TArchiveContents contents(root.string());
  ExperimentInfo last;
  for (int i = 0; i < 3; ++i) {
    ExperimentInfo info;
    // The division is between integers: experiments 0 and 1 fall on day 46000, experiment 2 on day
    // 46001. The times below are fractions of a day, so 0.25 is six in the morning and the third
    // experiment runs from 46001.27 to 46001.275.
    info.Date = 46000.0 + (i / 2);
    info.LocalNumber = i + 1;
    info.TimeStart = info.Date + 0.25 + 0.01 * i;
    info.TimeStop = info.TimeStart + 0.005;
    info.PreciseTime = info.TimeStart;
    archive::SetRelativePath(info, archive::ExperimentRelativePath(info.Date, info.LocalNumber));
    archive::SetExperimentName(info, "Испытание " + std::to_string(i + 1));
    contents.AddExperiment(info);
    last = info;
  }
  // The index is read while contents is still in scope, so this relies on AddExperiment having put
  // each entry into the file already.
  Seed("contents", "catalog", ReadAll(root / archive::kIndexFileName));
  const std::string mark = recording_mark::MarkText(last);
  Seed("contents", "recording-mark", Bytes(mark.begin(), mark.end()));

  // The experiment's own files, as the recorder writes them.
  GlobalParametrs g;
  g.AxisMax = 10;
  g.KolKan = 2;
  g.IntervObnov = 5;
  g.KUZ = 1;
  g.AllowableLewelsVisible = 3;
  const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
  Seed("global_parametrs", "global", Bytes(gi.begin(), gi.end()));
  std::vector<SobitieRecord> events(3);
  for (size_t i = 0; i < events.size(); ++i) {
    events[i].TimeSob = 1.5 * static_cast<double>(i);
    events[i].TSobitia = 10 + static_cast<int32_t>(i);
    events[i].NSobitia = static_cast<int32_t>(i + 1);
    events[i].SetShortText("Метка");
    events[i].SetText("Событие " + std::to_string(i + 1));
  }
  Seed("adapter_events", "events", experiment_files::SerializeAdapterEvents(events));
  ChannelConfig config;
  const auto ci = experiment_files::SerializeAdapterParametrs(config);
  Seed("adapter_parametrs", "default", Bytes(ci.begin(), ci.end()));
  const DecoderDifferencesImage di =
      SerializeDecoderDifferences(MakeDecoderDifferences(kDifferencesD34, 10, 1000));
  Seed("adapter_differences", "d34", Bytes(di.begin(), di.end()));
}

// ---- Sensor passports --------------------------------------------------------------------------------

// Passports as the programs write them: one from a decodable serial number, one default; the
// catalogue of both.
void PassportSeeds() {
  Bytes catalogue;
  for (int32_t serial : {12345, 20777}) {
    SensorPassport p;
    SerialDescription description;
    if (CSensorParams::DecodeSerialNumber(serial, description)) {
      CSensorParams::BuildPassportFromSerial(p, description);
    } else {
      CSensorParams::MakeDefaultPassport(p);
    }
    // Set after both branches, so that the default passport also carries the number its seed is
    // named after.
    p.SerialNumber = serial;
    const PassportImage image = SerializeSensorPassport(p);
    Seed("sensor_passports", "passport-" + std::to_string(serial), Bytes(image.begin(), image.end()));
    catalogue.insert(catalogue.end(), image.begin(), image.end());
  }
  Seed("sensor_passports", "catalogue", catalogue);
}

// ---- The work protocol -----------------------------------------------------------------------------

void ProtocolSeeds() {
  platform::RtfDocument doc;
  doc.lines.push_back({{{"12:00:01 ", 0x000000}, {"Начало записи", 0x0000FF}}});
  doc.lines.push_back({{{"12:00:05 ", 0x000000}, {"Канал 2: нет связи с сервером", 0x008000}}});
  // Braces and the backslash are RTF's own syntax and must be escaped to appear as text; the tab
  // and the characters beyond the ANSI range need their own notation too.
  doc.lines.push_back({{{"tab\tand {braces} \\ ", 0xFF0000}, {"€ ✓", 0x123456}}});
  const std::string rtf = platform::WriteRtf(doc);
  Seed("rtf", "protocol", Bytes(rtf.begin(), rtf.end()));
}

// ---- An interrupted recording's experiment ----------------------------------------------------------

// A channel of a recording's eight components (level-0 factor 2) in two fragments: killed after a
// checkpoint in its second one (the journal, no table), or stopped and closed. Its files in the
// order experiment_completion takes them, its events (the start, a break's pause and resume, and
// the stop when it was stopped) before the journal.
Bytes CompletionChannel(const fs::path& folder, bool killed) {
  fs::create_directories(folder);
  std::array<uint8_t, archive::kMaxComponents> kinds{};
  for (int c = 0; c < 8; ++c) kinds[size_t(c)] = c >= 6 ? 2 : 1;
  // Declared outside the writer's block because the stop event needs the end time. Two fragments
  // of 60 * 0.0004 = 0.024 s with 0.5 s between them bring it to 0.548.
  double t = 0;
  {
    TDirectAccess writer(1, 0);
    if (writer.Open(false, 2, folder.string(), 8, kinds.data()) != 0) return {};
    if (killed) writer.StartJournal();
    for (int fragment = 0; fragment < 2; ++fragment) {
      for (int i = 0; i < 60; ++i) {
        SampleRecord s;
        s.Time = t;
        for (int c = 0; c < 8; ++c) s.SetValue(c, static_cast<float>(i * (c + 1)) * 0.25f);
        writer.AddRecord(s);
        t += 0.0004;
      }
      if (fragment == 0) {
        writer.Break(12);
        writer.Recovery();
        t += 0.5;
      }
    }
    if (killed)
      writer.Checkpoint();  // no close: the files as a kill leaves them
    else
      writer.Close(t);
  }
  std::vector<SobitieRecord> events{RecordingEvent(kEventStart, 1, 0, "Начало записи"),
                                    RecordingEvent(kEventPause, 2, 0.06, "Пауза"),
                                    RecordingEvent(kEventResume, 3, 0.56, "Продолжение")};
  if (!killed) events.push_back(RecordingEvent(kEventStop, 4, t, "Конец записи"));
  ChannelConfig config;
  config.DecoderType = 11;
  const auto parameters = experiment_files::SerializeAdapterParametrs(config);
  Bytes packed;
  PutSized(packed, Bytes(parameters.begin(), parameters.end()));
  PutSized(packed, experiment_files::SerializeAdapterEvents(events));
  // Exactly one of the two is filled: the journal for a killed channel, the table for a closed
  // one. The other is still written as an empty item, so the level files keep their place in the
  // sequence.
  PutSized(packed, killed ? ReadAll(folder / archive::kJournalFileName) : Bytes{});
  PutSized(packed, killed ? Bytes{} : ReadAll(folder / "BreakTable"));
  for (int level = 0; level < archive::kLevelCount; ++level)
    PutSized(packed, ReadAll(folder / ("Level" + std::to_string(level))));
  return packed;
}

// The experiment a kill left: its mark, GlobalParametrs (two channels, level-0 factor 2), an
// empty catalog, channel 1 killed and channel 2 stopped; and the same with an empty mark (the
// entry then comes from the folder's names) and the catalog already holding the entry.
void ExperimentCompletionSeeds(const fs::path& work) {
  ExperimentInfo info;
  info.Date = 46373.0;  // 17.12.2026, the fuzz program's folder DEC-26\D17\Experiment.001
  info.LocalNumber = 1;
  // The fraction 0.5 is noon. The stop time equals the start, so the entry describes a recording
  // that has no length yet.
  info.TimeStart = info.PreciseTime = info.Date + 0.5;
  info.TimeStop = info.TimeStart;
  archive::SetRelativePath(info, "DEC-26\\D17\\Experiment.001");
  archive::SetExperimentName(info, "Прерванная запись");
  const std::string mark = recording_mark::MarkText(info);
  GlobalParametrs g;
  g.AxisMax = 10;
  g.KolKan = 2;
  g.KUZ = 2;
  g.IntervObnov = 5;
  g.AllowableLewelsVisible = 3;
  const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
  const fs::path root = work / "CompletionArchive";
  fs::create_directories(root);
  TArchiveContents listed(root.string());
  listed.AddExperiment(info);
  const Bytes catalog = ReadAll(root / archive::kIndexFileName);
  // Both channels are recorded once and their bytes shared by the two seeds below, which differ
  // only in the mark and the catalog. Each channel has its own folder, so the killed one's files
  // are not mixed with the stopped one's.
  const Bytes channels = [&] {
    Bytes both = CompletionChannel(work / "Completion" / "Adapter1", true);
    const Bytes stopped = CompletionChannel(work / "Completion" / "Adapter2", false);
    both.insert(both.end(), stopped.begin(), stopped.end());
    return both;
  }();
  for (const bool listedAlready : {false, true}) {
    Bytes packed{2};
    // The mark and the catalog take turns: one seed has the mark and an empty catalog, the other
    // an empty mark and the filled catalog. The empty items are still written so that the fields
    // after them stay in position.
    PutSized(packed, listedAlready ? Bytes{} : Bytes(mark.begin(), mark.end()));
    PutSized(packed, Bytes(gi.begin(), gi.end()));
    PutSized(packed, listedAlready ? catalog : Bytes{});
    packed.insert(packed.end(), channels.begin(), channels.end());
    Seed("experiment_completion", listedAlready ? "listed-no-mark" : "killed-and-stopped", packed);
  }
}

// ---- USB device paths ----------------------------------------------------------------------------

// A D38 (WinUSB) with a serial number and its class identifier's text, a HID D34 with its
// hardware ID, and the arrival record the manager's thread makes for a device path.
void UsbPathSeeds() {
  const std::string guid = GuidToText(kWinUsbDecoderClassGuid);
  Bytes d38{0};
  PutU16(d38, 0x04D8);
  PutU16(d38, 0x0053);
  // The text gets a one-byte length and must stay below 256 characters. The serial number behind
  // it has no length: it is simply the rest of the seed.
  d38.push_back(static_cast<uint8_t>(guid.size()));
  d38.insert(d38.end(), guid.begin(), guid.end());
  const std::string serial = "A1B2C3&1-4";
  d38.insert(d38.end(), serial.begin(), serial.end());
  Seed("usb_paths", "d38-serial", d38);
  Bytes hid{3};
  PutU16(hid, 0x04D8);
  PutU16(hid, 0x0052);
  const std::string hardwareId = "HID\\VID_04D8&PID_0052&REV_0100";
  hid.push_back(static_cast<uint8_t>(hardwareId.size()));
  hid.insert(hid.end(), hardwareId.begin(), hardwareId.end());
  Seed("usb_paths", "hid-hardware-id", hid);
  const std::string path =
      BuildUsbDevicePath(BuildUsbPathStem(kUsbKindUsb, 0x04D8, 0x0053, "SN42&2-1"), kWinUsbDecoderClassGuid);
  const auto record =
      USBDeviceEventToBytes(MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, path));
  Bytes event{0};
  PutU16(event, 0x04D8);
  PutU16(event, 0x0053);
  event.push_back(static_cast<uint8_t>(path.size()));
  event.insert(event.end(), path.begin(), path.end());
  // The record takes the place that the serial number has in the first seed, the unmeasured rest
  // after the path. It is built from that same path, so the two agree.
  event.insert(event.end(), record.begin(), record.end());
  Seed("usb_paths", "arrival-record", event);
}

// ---- The settings store ----------------------------------------------------------------------------

void RegistrySeeds(const fs::path& work) {
  const fs::path file = work / "registry.reg";
  platform::RegistryHive hive(file);
  hive.WriteString("Software\\Kadren\\Transducer", "SourcePath", "/opt/transducer");
  hive.WriteDword("Software\\Kadren\\Transducer\\Config\\Global", "KolKan", 2);
  hive.WriteString("Software\\Kadren\\Transducer\\Config\\Global", "ARXDIR", "/home/user/Документы/Archive");
  // The value contains a zero byte, so its size is passed along with the pointer; the zero does
  // not end it.
  const std::array<uint8_t, 6> binary{1, 2, 3, 0xFE, 0, 0x7F};
  hive.WriteBinary("Software\\Kadren\\Transducer\\Config\\Channel1", "Passport", binary.data(),
                   binary.size());
  hive.WriteDword("Software\\Kadren\\Transducer\\Config\\Channel1", "DecoderType", 4);
  Seed("registry", "store", ReadAll(file));
}

}  // namespace

int main(int argc, char** argv) {
  // The groups that get the work folder use different names inside it, such as Adapter1, Killed8,
  // Archive, Completion and registry.reg. None reads what another wrote, so their order here does
  // not matter, but a new group needs a name of its own.
  return corpus::RunWriter(argc, argv, "fuzz-corpus", [](const fs::path& work) {
    ClassicSeeds();
    StreamSeeds();
    ModbusSeeds();
    CanSeeds();
    WifiSeeds();
    RemoteRequestSeeds();
    RemoteClientSeeds();
    ArchiveSeeds(work);
    PassportSeeds();
    ProtocolSeeds();
    RegistrySeeds(work);
    ExperimentCompletionSeeds(work);
    UsbPathSeeds();
  });
}
