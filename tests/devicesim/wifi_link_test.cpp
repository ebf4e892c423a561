// The Wi-Fi discovery and link against simulated transducers on the loopback (each on its own
// address 127.0.0.N, all on one port P, the loopback handed in as the only adapter): the reply
// forms of the discovery, the choice by name, the adapter list, and the link's requests, keep-alive,
// stream silence, refused connection, foreign datagrams and Close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/wifi_exchange.h"
#include "platform/net.h"
#include "platform/net_adapters.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::UseLoopbackAdapter;
using devicesim::WifiTransducerSim;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

// The result of ParseIpv4 is not looked at, so pass well-formed literals only. The value is
// compared directly with TargetIP and source, which hold addresses in the same form.
uint32_t Ip(const char* text) {
  uint32_t a = 0;
  platform::ParseIpv4(text, a);
  return a;
}

// The least a link needs from its owner: it counts the connections it hears of, ignores
// disconnections and answers each station query with station 0 and result 0.
class NullListener : public IWIFI_Listener {
 public:
  void AdapterConnected() override { ++connected; }
  void AdapterDisconnected(uint8_t) override {}
  int32_t TransducerStationGet(uint8_t& c) override {
    c = 0;
    return 0;
  }
  // Atomic because the link reports from a thread of its own while the test body polls the count.
  std::atomic<int> connected{0};
};

// Members are built in the order they are declared, so the short timeouts and the loopback adapter
// are in force before a test creates a simulator or a link. They are taken down after the test
// body's locals, and so after the links, are gone.
class WifiTest : public ::testing::Test {
 protected:
  // One port is chosen for each test and shared by its simulators and links; simulators differ by
  // address alone.
  WifiTest() : timeouts(devicesim::UseQuickWifiTimeouts) { port = WifiTransducerSim::FreePortBase(); }
  // Each simulator gets a model of its own, appended to models, so models[n] belongs to the n-th
  // simulator made. A test changes registers through that entry. The start is checked with EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<WifiTransducerSim> MakeSim(const std::string& address, const std::string& id) {
    models.push_back(std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG()));
    auto sim = std::make_unique<WifiTransducerSim>(
        models.back(), WifiTransducerSim::Config{.address = address, .port = port, .id = id});
    EXPECT_TRUE(sim->Start());
    return sim;
  }

  testsupport::ScopedTimeouts timeouts;
  UseLoopbackAdapter loopback;
  uint16_t port = 0;
  std::vector<std::shared_ptr<Q7DeviceModel>> models;
};

// ---- Discovery --------------------------------------------------------------------------------------

TEST_F(WifiTest, DiscoveryRepliesTable) {
  // In the record, bytes 0 to 3 are the address, 4 to 19 the Id, 20 to 50 the Info text and 51 the
  // Mask. The cut at 30 bytes therefore keeps ten bytes of Info: the nine letters of "Info text"
  // and, at index 29, their terminating zero, which the next step overwrites.
  const Bytes full = WifiTransducerSim::ReplyRecord(Ip("127.0.0.2"), "S66WG-7", "Info text", 0x21);
  Bytes partial(full.begin(), full.begin() + 30);
  partial[29] = 'x';  // the Info text runs to the end of the cut reply: it must still end
  struct Case {
    const char* name;
    WifiTransducerSim::Discovery mode;
    Bytes custom;
    bool found;
    std::string id;
    std::string info;
  };
  // The 19-byte reply stops one byte before the end of the Id and counts as no reply, while the
  // 30-byte one is taken with its missing part as zeros. Its expected text is just the beginning,
  // "Info tex", so the case leaves open how the last letters at the cut come out.
  const Case cases[] = {
      {"reply", WifiTransducerSim::Discovery::Reply, {}, true, "S66WG", "S66WG Wi-Fi"},
      {"echo then reply", WifiTransducerSim::Discovery::EchoThenReply, {}, true, "S66WG", "S66WG Wi-Fi"},
      {"echo only", WifiTransducerSim::Discovery::EchoOnly, {}, false, "", ""},
      {"19 bytes", WifiTransducerSim::Discovery::Custom, Bytes(full.begin(), full.begin() + 19), false, "",
       ""},
      {"30 bytes zero-filled", WifiTransducerSim::Discovery::Custom, partial, true, "S66WG-7", "Info tex"},
      {"none", WifiTransducerSim::Discovery::None, {}, false, "", ""},
  };
  auto sim = MakeSim("127.0.0.2", "S66WG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->SetDiscovery(c.mode, c.custom);
    const WifiSearchResult r = SearchForTransducers("127.0.0.1", "255.0.0.0", port);
    // This has to be an ASSERT: the checks below read found[0], which does not exist when nothing
    // was found.
    ASSERT_EQ(r.found.size(), c.found ? 1u : 0u);
    // A search that ends without a usable record gives 2, whether it heard nothing, an echo or a
    // reply that was too short.
    EXPECT_EQ(r.result, c.found ? 0 : 2);
    if (!c.found) continue;
    EXPECT_EQ(r.found[0].TargetIP, Ip("127.0.0.2"));
    EXPECT_EQ(r.found[0].Id(), c.id);
    EXPECT_EQ(r.found[0].InfoText().substr(0, c.info.size()), c.info);
    // The last byte of Info stays zero whatever arrived, so reading the text cannot run on into
    // the Mask.
    EXPECT_EQ(r.found[0].Info.back(), 0);
    EXPECT_EQ(r.source, Ip("127.0.0.2"));
    // The one Custom case that gets this far is the 30-byte reply. The full record carries 0x21 as
    // its Mask, but at byte 51, so the parsed value comes from the zero fill.
    if (c.mode == WifiTransducerSim::Discovery::Custom) {
      EXPECT_EQ(r.found[0].Mask, 0);  // past the reply
    }
  }
}

// Two devices answer on one port, one of them with a bare echo. If the search ended at the first
// datagram, its result would depend on which of the two was quicker.
TEST_F(WifiTest, AnEchoKeepsTheSearchListeningForTheReply) {
  auto echo = MakeSim("127.0.0.2", "A");
  echo->SetDiscovery(WifiTransducerSim::Discovery::EchoOnly);
  auto other = MakeSim("127.0.0.3", "B");
  // Whichever comes first, an echo is skipped: the reply of B is what the search gives.
  const WifiSearchResult r = SearchForTransducers("127.0.0.1", "255.0.0.0", port);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(r.found[0].Id(), "B");
}

TEST_F(WifiTest, AReplyFromAnotherAddressThanItsTargetIsStillTaken) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  sim->SetReplyTargetIp(Ip("127.0.0.44"));
  const WifiSearchResult r = SearchForTransducers("127.0.0.1", "255.0.0.0", port);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(r.found[0].TargetIP, Ip("127.0.0.44"));
  EXPECT_EQ(r.source, Ip("127.0.0.2"));
}

TEST_F(WifiTest, AdapterListKeepsQualifyingAdaptersAndListsTheFirstTen) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  // The provider gives fourteen adapters: two that do not qualify, then lo0 to lo11, with Ethernet
  // at the even numbers and wireless at the odd ones. The unsuitable pair stands in front, so a
  // skipped adapter that used up a place would shift the names checked below.
  platform::SetNetAdapterProvider([](std::vector<platform::NetAdapter>& adapters) {
    adapters.clear();
    for (int i = 0; i < 12; ++i) {
      platform::NetAdapter a;
      a.type = i % 2 ? platform::kAdapterTypeWireless : platform::kAdapterTypeEthernet;
      a.name = "lo" + std::to_string(i);
      a.address = "127.0.0.1";
      a.mask = "255.0.0.0";
      a.hardware = {1, 2, 3, 4, 5, 6};
      a.hardwareLength = 6;
      adapters.push_back(a);
    }
    platform::NetAdapter none;
    none.address = "0.0.0.0";
    adapters.insert(adapters.begin(), none);
    platform::NetAdapter other;
    other.type = 24;
    other.address = "127.0.0.1";
    adapters.insert(adapters.begin(), other);
    return true;
  });
  WifiAdapterList list;
  uint32_t count = 0;
  const size_t before = sim->Searches();
  ASSERT_EQ(WIFI_GetListOfAvailableTransducers(port, list, count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(sim->Searches() - before, 12u);  // every qualifying adapter was searched
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].AdapterName, "lo" + std::to_string(i));
    EXPECT_EQ(list[i].Type, i % 2 ? 71u : 6u);
    EXPECT_EQ(list[i].IpAddress, "127.0.0.1");
    EXPECT_EQ(list[i].SubnetMask, "255.0.0.0");
    // The six hardware bytes are followed by zeros up to the field's ten.
    EXPECT_EQ(list[i].HardwareAddress, (std::array<uint8_t, 10>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0}));
    ASSERT_EQ(list[i].TransducerCount, 1u);
    EXPECT_EQ(list[i].Transducers[0].Id(), "S66WG");
  }
  // A provider that reports failure gives -1, which differs from a successful call that finds no
  // adapters.
  platform::SetNetAdapterProvider([](std::vector<platform::NetAdapter>&) { return false; });
  EXPECT_EQ(WIFI_GetListOfAvailableTransducers(port, list, count), -1);
}

// Pins the record byte by byte, then parses it and writes it back, so that a mistake made alike in
// reading and writing cannot hide.
TEST(WifiRecords, ReplyRecordBytes) {
  const Bytes bytes = WifiTransducerSim::ReplyRecord(Ip("10.1.2.3"), "ID-1", "About", 0x5A);
  ASSERT_EQ(bytes.size(), 52u);
  // 4 address bytes, 16 of Id, 31 of Info and 1 of Mask make 52. The address stands in the order
  // it is written, 10 first, and "About" begins at index 20.
  const Bytes expected = {10, 1, 2,   3,   'I', 'D', '-', '1', 0, 0, 0, 0, 0, 0, 0, 0,   0, 0,
                          0,  0, 'A', 'b', 'o', 'u', 't', 0,   0, 0, 0, 0, 0, 0, 0, 0,   0, 0,
                          0,  0, 0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0x5A};
  EXPECT_EQ(bytes, expected);
  const WifiReplyRecord r = WifiReplyRecord::Parse(bytes);
  EXPECT_EQ(r.TargetIP, Ip("10.1.2.3"));
  EXPECT_EQ(r.Id(), "ID-1");
  EXPECT_EQ(r.InfoText(), "About");
  EXPECT_EQ(r.Mask, 0x5A);
  const auto back = r.Bytes();
  EXPECT_EQ(Bytes(back.begin(), back.end()), expected);
  // Texts without their zero are cut so that they end.
  Bytes unterminated(52, 'z');
  // The last byte of each text field is given up for the terminator: 16 bytes of Id leave 15
  // letters and 31 bytes of Info leave 30.
  const WifiReplyRecord u = WifiReplyRecord::Parse(unterminated);
  EXPECT_EQ(u.Id(), std::string(15, 'z'));
  EXPECT_EQ(u.InfoText(), std::string(30, 'z'));
}

// ---- The link ---------------------------------------------------------------------------------------

TEST_F(WifiTest, TheLinkTakesTheTransducerOfItsNameOrAnyAndRetriesWhileNoneAnswers) {
  auto sim = MakeSim("127.0.0.2", "S66WG-1");
  struct Case {
    const char* name;
    bool connects;
  };
  // An empty name accepts whichever transducer answers; any other name must equal the Id of the
  // reply. Each round builds its listener before its link, so the listener is still there while
  // the link is being destroyed.
  for (const Case c : {Case{"", true}, Case{"S66WG-1", true}, Case{"S66WG-2", false}}) {
    SCOPED_TRACE(c.name);
    NullListener listener;
    TWIFI_Exchange link(&listener, 1, c.name, port, 0);
    if (c.connects) {
      // The link counts as connected a moment before its listener hears of it.
      ASSERT_TRUE(Eventually([&] { return link.Connected() && listener.connected.load() != 0; }));
      EXPECT_EQ(listener.connected.load(), 1);
      EXPECT_EQ(link.TargetAddress(), Ip("127.0.0.2"));
      // The link hands out the reply as raw record bytes, so the Id is read by parsing them again.
      std::array<uint8_t, kWifiReplyRecordSize> record{};
      link.GetTransducerRecord(record);
      EXPECT_EQ(WifiReplyRecord::Parse(record).Id(), "S66WG-1");
    } else {
      // Searched again and again, never taken.
      ASSERT_TRUE(Eventually([&] { return link.Searches() >= 3; }));
      EXPECT_FALSE(link.Connected());
      EXPECT_EQ(listener.connected.load(), 0);
    }
    EXPECT_EQ(link.Close(), 0);
  }
}

TEST_F(WifiTest, RequestsBeforeDiscoveryFailAtOnceWithoutBeingQueued) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  sim->SetDiscovery(WifiTransducerSim::Discovery::None);
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  const uint8_t pdu[5] = {3, 0, 0, 1, 0};
  uint8_t answer[64];
  // Starts at -1 so that the 0 expected below proves the failed call wrote the length.
  int32_t length = -1;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(pdu, 5, answer, sizeof answer, &length), RET_CODE_DECODER_OFF);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(link.QueuedRequests(), 0u);
}

TEST_F(WifiTest, RequestsGetTheirOwnAnswersWhateverTheSegmentsOrStaleBytes) {
  // Short enough for two keep-alives to pass quickly; they are sent while no request is running.
  timeouts->wifiKeepAliveMs = 30;
  auto sim = MakeSim("127.0.0.2", "S66WG");
  // All four bytes of the two registers differ, so a swapped byte or register would show in the
  // answer.
  models[0]->SetHoldingRegister(20, 0x1234);
  models[0]->SetHoldingRegister(21, 0x5678);
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  // Keep-alives go out while nothing is asked, and the transducer ignores them.
  // The link counts a keep-alive once its send returned, a moment after the transducer has it.
  ASSERT_TRUE(Eventually([&] { return sim->KeepAlives() >= 2 && link.KeepAlivesSent() >= 2; }))
      << sim->KeepAlives() << " received, " << link.KeepAlivesSent() << " counted";
  // Function 3, first register 20, count 2, each number with its low byte first. The answer is the
  // function, 4 data bytes and the registers, again low byte first: 0x1234 arrives as 34 12.
  const uint8_t pdu[5] = {3, 20, 0, 2, 0};
  const Bytes expected = {3, 4, 0x34, 0x12, 0x78, 0x56};
  // The second round delivers the answer a byte at a time, so the link has to collect it from many
  // reads before it can return.
  for (const bool segments : {false, true}) {
    SCOPED_TRACE(segments);
    sim->SetByteByByte(segments);
    // Bytes nobody asked for wait on the connection before the request: they are not its answer.
    sim->SendOnTcp({6, 0, 0, 0, 0});
    uint8_t answer[64];
    int32_t length = 0;
    ASSERT_EQ(link.SendRequestAndWaitAnswer(pdu, 5, answer, sizeof answer, &length), RET_CODE_OK);
    EXPECT_EQ(Bytes(answer, answer + length), expected);
  }
  sim->SetByteByByte(false);
  // An answer over the caller's buffer is not copied past it.
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int32_t length = 0;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(pdu, 5, small, 3, &length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(small[3], 0xEE);
  // An exception answer gives 128 with its bytes.
  const uint8_t bad[5] = {3, 60, 0, 9, 0};
  uint8_t answer[64];
  EXPECT_EQ(link.SendRequestAndWaitAnswer(bad, 5, answer, sizeof answer, &length), RET_CODE_ANSWER_ERROR);
  EXPECT_EQ(length, 2);
  // An exception answer repeats the function with its top bit set: 0x80 + 3 = 0x83.
  EXPECT_EQ(answer[0], 0x83);
  EXPECT_EQ(link.Close(), 0);
}

TEST_F(WifiTest, ClearingTheQueueCompletesTheRemovedRequestsWithOne) {
  // Long enough for the first request to stay unanswered while the second is queued and cleared
  // behind it.
  timeouts->wifiRequestMs = 3000;
  auto sim = MakeSim("127.0.0.2", "S66WG");
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  sim->SetAnswersSilent(true);
  const uint8_t pdu[5] = {3, 0, 0, 1, 0};
  // Each call has its own buffer and length, since two threads run this at the same time.
  auto ask = [&] {
    uint8_t answer[64];
    int32_t length = 0;
    return link.SendRequestAndWaitAnswer(pdu, 5, answer, sizeof answer, &length);
  };
  auto first = std::async(std::launch::async, ask);  // served, its answer never comes
  // The first request must have reached the transducer before the second is made; otherwise both
  // could be in the queue when it is cleared.
  ASSERT_TRUE(Eventually([&] { return sim->RequestsServed() >= 1; }));
  auto second = std::async(std::launch::async, ask);  // queued behind it
  // Exactly one: the request being served has already left the queue, so clearing completes the
  // second alone.
  ASSERT_TRUE(Eventually([&] { return link.QueuedRequests() == 1; }));
  link.ClearRequestsAndAnswers();
  EXPECT_EQ(second.get(), RET_CODE_DECODER_OFF);
  EXPECT_EQ(first.get(), RET_CODE_DECODER_OFF);  // the answer's time ran out: the link searches again
  EXPECT_EQ(link.Close(), 0);
}

TEST_F(WifiTest, StreamSilenceDropsTheLinkAndItFindsTheTransducerAgain) {
  timeouts->wifiStreamSilenceMs = 200;
  auto sim = MakeSim("127.0.0.2", "S66WG");
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  // Never set in this test, so the wait can end only through the silence.
  platform::Event stop(platform::Event::Mode::Manual);
  uint8_t buffer[kWifiDatagramCapacity];
  int32_t length = 0;
  EXPECT_EQ(link.WaitAnswer(stop, buffer, sizeof buffer, &length), RET_CODE_DECODER_OFF);
  // By now the link may already have found the transducer again, so being connected is no error in
  // itself. What must not be true is that it is still on its first connection.
  EXPECT_FALSE(link.Connected() && link.Connections() == 1);
  ASSERT_TRUE(Eventually([&] { return link.Connections() >= 2 && link.Connected(); }));
  // The listener hears of the new connection as well as the first one.
  EXPECT_EQ(listener.connected.load(), 2);
  EXPECT_EQ(link.Close(), 0);
}

TEST_F(WifiTest, ARefusedConnectionSendsTheLinkBackToSearching) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  // Discovery still answers while the connection itself is refused, so the link gets as far as
  // connecting and has to start over.
  sim->Refuse();
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return sim->Searches() >= 3; }));
  EXPECT_FALSE(link.Connected());
  // The same link must recover by itself once the transducer accepts connections again.
  ASSERT_TRUE(sim->Listen());
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  EXPECT_EQ(link.Close(), 0);
}

TEST_F(WifiTest, StreamDatagramsCountOnlyFromTheTransducerAndFitTheBuffer) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  platform::Event stop(platform::Event::Mode::Manual);
  sim->SendForeign({100, 1, 2, 3}, "127.0.0.9");
  ASSERT_TRUE(Eventually([&] { return sim->DatagramsSent() == 0; }));
  // The transducer's own datagrams are sent only after the link has counted the foreign one, so
  // the foreign one comes first and must be passed over.
  std::thread later([&] {
    Eventually([&] { return link.ForeignDatagrams() >= 1; });
    sim->SendDatagram({103, 6, 0, 1, 0, 0, 0, 0, 0});
    sim->SendDatagram({106, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  });
  uint8_t buffer[kWifiDatagramCapacity];
  int32_t length = 0;
  EXPECT_EQ(link.WaitAnswer(stop, buffer, sizeof buffer, &length), RET_CODE_OK);
  EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{103, 6, 0, 1, 0, 0, 0, 0, 0}));
  // Still 1 after the transducer's datagram was delivered: its own are not counted as foreign.
  EXPECT_EQ(link.ForeignDatagrams(), 1u);
  // The second datagram has 15 bytes and the call is given room for 9. The tenth byte of the array
  // is a guard that must stay 0.
  uint8_t small[10] = {};
  EXPECT_EQ(link.WaitAnswer(stop, small, 9, &length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(small[9], 0);
  later.join();
  EXPECT_EQ(link.Close(), 0);
}

TEST_F(WifiTest, CloseDuringAStreamWaitGives44) {
  auto sim = MakeSim("127.0.0.2", "S66WG");
  NullListener listener;
  TWIFI_Exchange link(&listener, 1, "", port, 0);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }))
      << "port " << port << ", searches " << link.Searches() << ", connections " << link.Connections();
  platform::Event stop(platform::Event::Mode::Manual);
  // The waiting thread publishes its id before it calls WaitAnswer, so that the test can ask for
  // that thread's state.
  std::atomic<pid_t> tid{0};
  auto wait = std::async(std::launch::async, [&] {
    tid = testsupport::CurrentThreadId();
    uint8_t buffer[kWifiDatagramCapacity];
    int32_t length = 0;
    return link.WaitAnswer(stop, buffer, sizeof buffer, &length);
  });
  // Close has to meet a call that is really asleep. Without this check it could run before the
  // wait begins and the test would cover another case.
  ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && testsupport::ThreadIsWaiting(tid.load()); }));
  EXPECT_EQ(link.Close(), 0);
  EXPECT_EQ(wait.get(), RET_CODE_END_POTOK);
  // And the stop event of the caller ends a wait the same way.
  uint8_t buffer[16];
  int32_t length = 0;
  stop.Set();
  EXPECT_EQ(link.WaitAnswer(stop, buffer, sizeof buffer, &length), RET_CODE_END_POTOK);
}

}  // namespace
