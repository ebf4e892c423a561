// The USB device manager against the simulated backend: devices handed to subscribers,
// arrivals and removals through the monitor thread, passports, malformed reports, listeners that
// call back into the manager, and a pull-out during a request.
#include "links/usb_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "devicesim/usb_sim_backend.h"
#include "foundation/timeouts.h"
#include "links/usb_exchange.h"
#include "tests/devicesim/usb_test_firmware.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::UsbSimBackend;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;
using devicesim::UsbSimVariant;
using Events = std::vector<std::string>;
using testsupport::Eventually;

// Plugs and unplugs simulated devices and compares the exact list of calls that FakeListener
// objects recorded from TUSB_Manager. AddListener serves devices already present before it
// returns, and those calls are recorded with " sub". Later plugs and pulls reach the manager
// through the backend's monitor thread, so tests wait with WaitFor or Eventually before comparing.
// The fixture publishes its manager in g_manager, which listeners use to unsubscribe when they are
// destroyed.
constexpr auto kManagerGenerous = std::chrono::seconds(20);

// The instance part of a path ("none" without a path).
std::string SerialOf(const _AvailableDevice& d) {
  // The stem ends before the class GUID, so the text after its last '#' is the instance:
  // \\?\USB#VID_04D8&PID_0053#A#{...} gives "A". The views point into d; the returned string is a
  // copy.
  const std::string_view stem = UsbPathStem(UsbText(d.DevicePath));
  const size_t hash = stem.rfind('#');
  if (stem.empty() || hash == std::string_view::npos) return "none";
  return std::string(stem.substr(hash + 1));
}

// The manager of the running test; a listener leaves it before it goes, so that a call
// still in progress on the monitor thread ends first.
TUSB_Manager* g_manager = nullptr;

// Records calls as short texts, "exam X", "+X" and "-X", and then runs an optional hook. The
// manager keeps the listener's address, so the object cannot be copied and unsubscribes in its
// destructor. That may be a repeat of an explicit RemoveListener or come without any subscription.
class FakeListener : public IUSB_Listener {
 public:
  FakeListener() = default;
  FakeListener(const FakeListener&) = delete;
  FakeListener& operator=(const FakeListener&) = delete;
  ~FakeListener() override {
    if (g_manager != nullptr) g_manager->RemoveListener(this);
  }
  // Set the hooks before AddListener: the monitor thread may call them as soon as the listener is
  // subscribed, and the mutex does not cover them.
  std::function<bool(const _AvailableDevice&)> examine = [](const _AvailableDevice&) { return true; };
  std::function<void(const _AvailableDevice&, uint8_t)> onConnected;
  std::function<void(const _AvailableDevice&, uint8_t)> onDisconnected;

  bool SerialExamination(const _AvailableDevice& d) override {
    // The event is recorded before the hook runs and the mutex is released in between, so a hook
    // may call back into the manager or read Get. It also means WaitFor can return while the hook
    // of the last event is still running.
    Record("exam " + SerialOf(d));
    return examine(d);
  }
  void AdapterConnected(const _AvailableDevice& d, uint8_t during) override {
    // The flag is nonzero when the call comes from inside AddListener, and zero when it follows a
    // plug or a pull.
    Record("+" + SerialOf(d) + (during ? " sub" : ""));
    if (onConnected) onConnected(d, during);
  }
  void AdapterDisconnected(const _AvailableDevice& d, uint8_t during) override {
    Record("-" + SerialOf(d) + (during ? " sub" : ""));
    if (onDisconnected) onDisconnected(d, during);
  }

  Events Get() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for at least count events; the exact comparison that follows in the tests catches
  // surplus ones.
  bool WaitFor(size_t count) const {
    return Eventually([&] { return Get().size() >= count; });
  }

 private:
  void Record(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  Events events_;
};

// Passports pair a class GUID with vendor, product and kind texts. The last argument of 1 makes
// the manager ask SerialExamination before handing over a device; with 0 the listener is not
// asked.
const USBPassport kP52 = MakeUSBPassport(kWinUsbDecoderClassGuid, "04D8", "0052", "USB", 0);
const USBPassport kP53 = MakeUSBPassport(kWinUsbDecoderClassGuid, "04D8", "0053", "USB", 0);
const USBPassport kP53Alternate = MakeUSBPassport(kWinUsbDecoderClassGuid, "04D8", "0053", "USB", 1);
const USBPassport kPHid = MakeUSBPassport(kHidClassGuid, "04D8", "003F", "HID", 0);

class UsbManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<UsbSimDevice> Plug(UsbSimConfig config) {
    auto device = UsbSimDevice::Create(std::move(config));
    EXPECT_TRUE(backend_.Plug(device));
    return device;
  }
  // The holder of the device whose instance part is `serial` (null when free); false when absent.
  bool Holder(const std::string& serial, IUSB_Listener** holder) const {
    // The holder is written only on a match, so tests preset it with a listener before expecting
    // null; otherwise an untouched variable would look like a free device.
    for (const _AvailableDevice& d : manager_.Devices()) {
      if (SerialOf(d) != serial) continue;
      *holder = d.Listener;
      return true;
    }
    return false;
  }
  size_t DeviceCount() const { return manager_.Devices().size(); }

  // Listeners are locals of the test body, so they are gone before the fixture's destructor clears
  // the pointer.
  UsbManagerTest() { g_manager = &manager_; }
  ~UsbManagerTest() override { g_manager = nullptr; }

  // The manager receives the backend's address, so the backend is declared first and destroyed
  // last.
  UsbSimBackend backend_;
  TUSB_Manager manager_{0, &backend_};
};

TEST_F(UsbManagerTest, TwoSubscribersWithTheSamePassportEachGetTheirOwnDevice) {
  Plug(UsbSimConfig::Hsp("A"));
  Plug(UsbSimConfig::Hsp("B"));
  FakeListener l1, l2, l3;
  // AddListener returns 0 when a present device was handed over and 1 when the listener has to
  // wait. With a last argument of 0 a waiting listener is also told "-none sub"; with 1 it stays
  // quiet.
  EXPECT_EQ(manager_.AddListener(&l1, &kP53, 1), 0);
  EXPECT_EQ(manager_.AddListener(&l2, &kP53, 1), 0);
  EXPECT_EQ(l1.Get(), Events({"+A sub"}));
  EXPECT_EQ(l2.Get(), Events({"+B sub"}));
  // Both subscriptions name the same passport, which is counted once.
  EXPECT_EQ(manager_.PassportCount(), 1u);

  Plug(UsbSimConfig::Hsp("C"));  // a third one arrives and stays free
  // No listener hears about a device that stays free, so the device list is the thing to wait on.
  ASSERT_TRUE(Eventually([&] { return DeviceCount() == 3; }));
  IUSB_Listener* holder = &l1;
  ASSERT_TRUE(Holder("C", &holder));
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(l1.Get().size(), 1u);
  EXPECT_EQ(l2.Get().size(), 1u);

  EXPECT_EQ(manager_.AddListener(&l3, &kP53, 1), 0);  // a later subscriber takes it
  EXPECT_EQ(l3.Get(), Events({"+C sub"}));
}

TEST_F(UsbManagerTest, PlugUnplugPlugGivesArrivalRemovalArrivalInOrder) {
  FakeListener l;
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 0), 1);
  EXPECT_EQ(backend_.MonitorCount(), 1u);
  auto device = UsbSimDevice::Create(UsbSimConfig::Hsp("A"));
  // No waiting between the three steps: the reports may pile up, and the manager must still handle
  // them in order without merging the removal with the second arrival.
  ASSERT_TRUE(backend_.Plug(device));
  ASSERT_TRUE(backend_.Unplug(device));
  ASSERT_TRUE(backend_.Plug(device));
  ASSERT_TRUE(l.WaitFor(4));
  EXPECT_EQ(l.Get(), Events({"-none sub", "+A", "-A", "+A"}));
  IUSB_Listener* holder = nullptr;
  ASSERT_TRUE(Holder("A", &holder));
  EXPECT_EQ(holder, &l);

  EXPECT_EQ(manager_.RemoveListener(&l), 0);  // the last one: the manager empties itself
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_EQ(manager_.PassportCount(), 0u);
  EXPECT_EQ(manager_.RegistrationCount(), 0u);
  EXPECT_EQ(backend_.MonitorCount(), 0u);

  // The device is still plugged in, so it is found again by the search at subscription and not by
  // an arrival, hence " sub".
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 1), 0);  // and serves the next subscriber from scratch
  EXPECT_EQ(l.Get().back(), "+A sub");
}

TEST_F(UsbManagerTest, AlternateSubscriberGetsOnlyTheDeviceItAccepts) {
  FakeListener picky, plain;
  picky.examine = [](const _AvailableDevice& d) { return SerialOf(d) == "B"; };
  // The order of subscription matters: the examining listener comes first, is offered A, refuses
  // it, and A passes to the plain one.
  EXPECT_EQ(manager_.AddListener(&picky, &kP53Alternate, 1), 1);
  EXPECT_EQ(manager_.AddListener(&plain, &kP53, 1), 1);

  Plug(UsbSimConfig::Hsp("A"));  // refused: goes to the next subscription
  ASSERT_TRUE(plain.WaitFor(1));
  Plug(UsbSimConfig::Hsp("C"));  // refused, and nobody else waits: stays free
  // The plain listener already holds A and gets no second device. Both conditions are awaited
  // because the device list and the event list are separate and need not change at the same
  // moment.
  ASSERT_TRUE(Eventually([&] { return DeviceCount() == 2 && picky.Get().size() == 2; }));
  Plug(UsbSimConfig::Hsp("B"));  // accepted
  ASSERT_TRUE(picky.WaitFor(4));
  EXPECT_EQ(picky.Get(), Events({"exam A", "exam C", "exam B", "+B"}));
  EXPECT_EQ(plain.Get(), Events({"+A"}));
  IUSB_Listener* holder = &plain;
  ASSERT_TRUE(Holder("C", &holder));
  EXPECT_EQ(holder, nullptr);
}

TEST_F(UsbManagerTest, WinUsbDeviceMarksTheHidSubscriptionUntilItGoes) {
  FakeListener l;
  // One listener may hold subscriptions to several passports, and each can be served by its own
  // device.
  EXPECT_EQ(manager_.AddListener(&l, &kP52, 1), 1);  // quiet
  EXPECT_EQ(manager_.AddListener(&l, &kPHid, 0), 1);
  EXPECT_EQ(l.Get(), Events({"-none sub"}));

  auto fsp = Plug(UsbSimConfig::Fsp("F"));
  ASSERT_TRUE(l.WaitFor(2));
  // 255 means that no HID subscription was found, so a missing record is not mistaken for an
  // unmarked one.
  auto marked = [&] {
    for (const ListenerRecord& r : manager_.Listeners()) {
      if (UsbText(r.Kind) == "HID") return r.Marked;
    }
    return uint8_t{255};
  };
  // Checked right after the "+F" event without waiting, so the manager must set the mark before it
  // calls the listener; the same goes for clearing it before "-F".
  EXPECT_EQ(marked(), 1);

  Plug(UsbSimConfig::Hid("H1"));  // the marked subscription takes no HID device
  ASSERT_TRUE(Eventually([&] { return DeviceCount() == 2; }));
  ASSERT_TRUE(backend_.Unplug(fsp));
  ASSERT_TRUE(l.WaitFor(3));
  // Clearing the mark does not hand over H1, which has been free all along: the subscription waits
  // for the next arrival, H2.
  EXPECT_EQ(marked(), 0);
  Plug(UsbSimConfig::Hid("H2"));
  ASSERT_TRUE(l.WaitFor(4));
  EXPECT_EQ(l.Get(), Events({"-none sub", "+F", "-F", "+H2"}));
}

TEST_F(UsbManagerTest, RemovalOfADeviceNobodyHeldDropsIt) {
  Plug(UsbSimConfig::Hsp("A"));
  FakeListener holder, late;
  EXPECT_EQ(manager_.AddListener(&holder, &kP53, 1), 0);
  auto spare = Plug(UsbSimConfig::Hsp("B"));
  ASSERT_TRUE(Eventually([&] { return DeviceCount() == 2; }));
  // The spare device has no listener to inform, so its removal shows only in the device list.
  ASSERT_TRUE(backend_.Unplug(spare));
  ASSERT_TRUE(Eventually([&] { return DeviceCount() == 1; }));
  IUSB_Listener* h = nullptr;
  EXPECT_FALSE(Holder("B", &h));
  // If the entry had stayed, this subscriber would be given B and get 0. Instead it is told that
  // there is no device.
  EXPECT_EQ(manager_.AddListener(&late, &kP53, 0), 1);  // not given the device that went
  EXPECT_EQ(late.Get(), Events({"-none sub"}));
  EXPECT_EQ(holder.Get(), Events({"+A sub"}));
}

TEST_F(UsbManagerTest, MalformedReportsAreIgnored) {
  FakeListener l;
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 1), 1);
  const std::string good = "\\\\?\\USB#VID_04D8&PID_0053#X#" + GuidToText(kWinUsbDecoderClassGuid);
  // The filler overwrites the terminator and everything after it, so the path has no end inside
  // its array. The removal variant differs in its event code alone, so both branches meet such a
  // path.
  USBDeviceEvent unterminated = MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, good);
  std::fill(unterminated.DevicePath + good.size(), unterminated.DevicePath + sizeof unterminated.DevicePath,
            'A');
  USBDeviceEvent unterminatedRemoval = unterminated;
  unterminatedRemoval.EventCode = DBT_DEVICEREMOVECOMPLETE;

  // The reports fail in different places: missing product and instance, empty text, another kind
  // of path, a wrong prefix, '#' where '&' belongs, an event code that is neither arrival nor
  // removal, and paths without a terminator.
  const USBDeviceEvent bad[] = {
      MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, "\\\\?\\USB#VID_04D8"),
      MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, ""),
      MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, "\\\\.\\COM3"),
      MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, "\\\\?\\USBX#VID_04D8&PID_0053#A"),
      MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, "\\\\?\\USB#VID_04D8#PID_0053#A"),
      MakeUSBDeviceEvent(0x8001, kWinUsbDecoderClassGuid, good),
      unterminated,
      unterminatedRemoval,
  };
  // Events are passed in directly on the test's thread, so their effects can be checked without
  // waiting.
  for (const USBDeviceEvent& e : bad) manager_.EventProcessing(e);
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_TRUE(l.Get().empty());

  manager_.EventProcessing(MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, good));
  // A repeated arrival of the same path neither adds an entry nor calls the listener again.
  // Nothing is plugged into the backend here: the manager goes by the report alone.
  manager_.EventProcessing(MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kWinUsbDecoderClassGuid, good));  // twice
  EXPECT_EQ(DeviceCount(), 1u);
  manager_.EventProcessing(MakeUSBDeviceEvent(DBT_DEVICEREMOVECOMPLETE, kWinUsbDecoderClassGuid, good));
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_EQ(l.Get(), Events({"+X", "-X"}));
}

TEST_F(UsbManagerTest, ListenerMayCallBackIntoTheManager) {
  // Declared before the listeners so that it outlives them, since the hook refers to it. It keeps
  // the second "+A" from subscribing m again.
  bool subscribedM = false;
  FakeListener l, m;
  // From inside its calls: subscribes another listener, and unsubscribes and subscribes itself.
  l.onConnected = [&](const _AvailableDevice&, uint8_t) {
    if (!subscribedM) manager_.AddListener(&m, &kP53, 1);
    subscribedM = true;
  };
  l.onDisconnected = [&](const _AvailableDevice&, uint8_t during) {
    // Calls made from inside AddListener are skipped, since reacting to them would resubscribe in
    // the middle of a subscription.
    if (during) return;
    manager_.RemoveListener(&l);
    manager_.AddListener(&l, &kP53, 1);
  };
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 1), 1);
  auto a = Plug(UsbSimConfig::Hsp("A"));
  ASSERT_TRUE(l.WaitFor(1));
  Plug(UsbSimConfig::Hsp("B"));
  ASSERT_TRUE(m.WaitFor(1));
  // A's removal makes l leave and subscribe again. B is held by m, so l finds nothing free and
  // waits until A returns, which then arrives as a plain "+A".
  ASSERT_TRUE(backend_.Unplug(a));
  ASSERT_TRUE(l.WaitFor(2));
  ASSERT_TRUE(backend_.Plug(a));
  ASSERT_TRUE(l.WaitFor(3));
  EXPECT_EQ(l.Get(), Events({"+A", "-A", "+A"}));
  EXPECT_EQ(m.Get(), Events({"+B"}));
  EXPECT_EQ(manager_.Listeners().size(), 2u);
}

TEST_F(UsbManagerTest, ListenerCallMayWaitForAThreadThatUnsubscribesAnother) {
  FakeListener l, other;
  l.onDisconnected = [&](const _AvailableDevice&, uint8_t during) {
    if (during) return;
    // The hook does not return until another thread has finished RemoveListener. If the manager
    // held a lock across listener calls that this removal needs, the join would never end.
    std::thread t([&] { manager_.RemoveListener(&other); });
    t.join();
  };
  auto a = Plug(UsbSimConfig::Hsp("A"));
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 1), 0);
  EXPECT_EQ(manager_.AddListener(&other, &kP53, 0), 1);
  ASSERT_TRUE(backend_.Unplug(a));
  ASSERT_TRUE(l.WaitFor(2));
  // The event is recorded before the hook starts its thread, so the removal may still be under way
  // after WaitFor; l itself stays subscribed.
  ASSERT_TRUE(Eventually([&] { return manager_.Listeners().size() == 1; }));
}

TEST_F(UsbManagerTest, WithoutArrivalReportsPresentDevicesStillServe) {
  // Must come before AddListener, which is where the manager tries to register for reports. The
  // subscription still succeeds, and the passport is kept without a registration.
  backend_.SetMonitorAvailable(false);
  Plug(UsbSimConfig::Hsp("A"));
  FakeListener l;
  EXPECT_EQ(manager_.AddListener(&l, &kP53, 1), 0);
  EXPECT_EQ(manager_.RegistrationCount(), 0u);
  EXPECT_EQ(manager_.PassportCount(), 1u);
  Plug(UsbSimConfig::Hsp("B"));
  // B's arrival should go unnoticed, so there is no event to wait for; the pause gives a wrong
  // delivery time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(DeviceCount(), 1u);
  EXPECT_EQ(l.Get(), Events({"+A sub"}));
}

TEST_F(UsbManagerTest, AdaptersListFindsThePassportsDevices) {
  Plug(UsbSimConfig::Hsp("A"));
  Plug(UsbSimConfig::Hsp("B"));
  Plug(UsbSimConfig::Fsp("F"));
  Plug(UsbSimConfig::Hid("H"));
  std::vector<_AvailableDevice> list;
  // Lower-case identifiers and kind must match the upper-case path. FSP and HSP share the class
  // GUID, so the product identifier is what keeps F out of the list.
  EXPECT_EQ(GetUSBAdaptersList(kWinUsbDecoderClassGuid, "04d8", "0053", "usb", &list, 7, &backend_), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(UsbText(list[0].DevicePath),
            "\\\\?\\USB#VID_04D8&PID_0053#A#{58D07210-27C1-11DD-BD0B-0800200C9A66}");
  EXPECT_EQ(UsbText(list[0].Kind), "USB");
  EXPECT_EQ(list[0].Listener, nullptr);

  list.clear();
  EXPECT_EQ(GetUSBAdaptersList(kHidClassGuid, "04D8", "003f", "HID", &list, 7, &backend_), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(SerialOf(list[0]), "H");

  list.clear();
  backend_.SetEnumerationFails(true);
  EXPECT_EQ(GetUSBAdaptersList(kWinUsbDecoderClassGuid, "04D8", "0052", "USB", &list, 7, &backend_), 0);
  EXPECT_EQ(list.size(), 1u);  // what was found stays in the list
}

// A decoder-like listener: opens its link when it gets a device.
class LinkListener : public FakeListener {
 public:
  LinkListener(UsbSimBackend& backend, UsbSimVariant variant) {
    // The hook captures the listener and the backend by reference, so both must outlive the
    // subscription.
    onConnected = [this, &backend, variant](const _AvailableDevice& d, uint8_t) {
      if (variant == UsbSimVariant::Fsp) {
        link = std::make_unique<TUSB_ExchangeFSP>(512, 0, 1, 64, &backend);
      } else if (variant == UsbSimVariant::Hsp) {
        link = std::make_unique<TUSB_ExchangeHSP>(512, 0, 1, 512, &backend);
      } else {
        link = std::make_unique<TUSB_ExchangeHID>(6500, 0, 1, 65, &backend);
      }
      // Opening happens inside the manager's call, so for a device already present the link is
      // ready when AddListener returns, and the test can check it without waiting.
      opened = link->CreateUSBDevice(std::string(UsbText(d.DevicePath)), nullptr);
    };
  }
  std::unique_ptr<TUSB_Exchange> link;
  // Stays -1 until a device has been handed over and an open was tried.
  int32_t opened = -1;
};

TEST_F(UsbManagerTest, PullOutDuringARequestFailsTheRequestAndTellsTheListener) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->usbAnswerMs = 600000;  // only the pull-out can end the wait
  struct Case {
    UsbSimVariant variant;
    UsbSimConfig config;
    const USBPassport* passport;
  };
  const Case cases[] = {{UsbSimVariant::Fsp, UsbSimConfig::Fsp("F"), &kP52},
                        {UsbSimVariant::Hsp, UsbSimConfig::Hsp("S"), &kP53},
                        {UsbSimVariant::Hid, UsbSimConfig::Hid("H"), &kPHid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.Serial);
    auto device = UsbSimDevice::Create(c.config, std::make_shared<usbtest::TestFirmware>(c.variant));
    ASSERT_TRUE(backend_.Plug(device));
    LinkListener decoder(backend_, c.variant);
    ASSERT_EQ(manager_.AddListener(&decoder, c.passport, 1), 0);
    ASSERT_EQ(decoder.opened, RET_CODE_OK);

    auto request = std::async(std::launch::async, [&] {
      const uint8_t r[] = {3, usbtest::kSilentTag};
      uint8_t answer[512];
      int32_t length = 0;
      return decoder.link->SendRequestAndWaitAnswer(r, sizeof r, answer, sizeof answer, &length);
    });
    // The request must be at the device before the pull-out, so that it is the wait for an answer
    // that gets interrupted. The firmware keeps silent for this tag.
    ASSERT_TRUE(Eventually([&] { return device->Requests().size() == 1; }));
    ASSERT_TRUE(backend_.Unplug(device));
    ASSERT_EQ(request.wait_for(kManagerGenerous), std::future_status::ready);
    EXPECT_EQ(request.get(), RET_CODE_DECODER_OFF);
    // The first event is the arrival during subscription, the second the removal. The failed
    // request and the listener call come on different threads, so neither result implies the other
    // has happened yet.
    ASSERT_TRUE(decoder.WaitFor(2));
    EXPECT_EQ(decoder.Get()[1], "-" + c.config.Serial);
    EXPECT_EQ(decoder.link->Close(), 0);
    // Unsubscribing here comes before the link is destroyed: the base class destructor would do it
    // only after LinkListener's own members are gone.
    manager_.RemoveListener(&decoder);
  }
}

TEST(UsbManagerProcess, OneManagerForTheProcess) {
  TUSB_Manager* first = GetUsbManager(0);
  ASSERT_NE(first, nullptr);
  // Once the manager exists, a different argument still returns the same object. The caller does
  // not delete it.
  EXPECT_EQ(GetUsbManager(1), first);
}

}  // namespace
