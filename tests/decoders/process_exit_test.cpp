// A process that exits while its decoders are still open and hold every family's process-wide
// manager (the RS-485 manager of the current generation, the classic RS-485 master, the USB
// manager and the CAN manager): the exit runs the process's teardown with all of them working and
// must end cleanly, with nothing used after it was freed (the sanitizer build turns any such use
// into a failed exit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "devicesim/can_unit_sim.h"
#include "devicesim/classic_device_model.h"
#include "devicesim/classic_line_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "devicesim/usb_sim_device.h"
#include "foundation/timeouts.h"
#include "links/modbus_manager.h"
#include "platform/tsan_annotations.h"
#include "platform/vci_can/vci_can.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

#if defined(PLATFORM_TSAN)
// This program's one test ends its child with the reading threads of decoders it never closes, on
// purpose: a decoder a client still holds is never freed, so nothing joins its thread, and
// ThreadSanitizer's report of threads not joined at exit would only restate what is tested.
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}
#endif

namespace {

using devicesim::Q7DeviceModel;
using testsupport::Eventually;

constexpr uint8_t kRtuCom = 5;
constexpr uint8_t kClassicCom = 6;

// Everything the child makes. It is never freed: exit destroys no heap object, and what the
// process's own teardown does with the managers is what is tested.
struct Held {
  devicesim::RtuLineSim rtu{{.comNumber = kRtuCom}};
  devicesim::ClassicLineSim classic{devicesim::ClassicLineSim::Config{kClassicCom, 0}};
  devicesim::UsbSimBackend usbBackend;
  std::unique_ptr<devicesim::UsbSimBackendScope> usbScope;
  std::shared_ptr<devicesim::UsbSimDevice> usbDevice;
  vci::VirtualCanBus bus;
  std::unique_ptr<vci::CanBackendScope> canScope;
  std::unique_ptr<devicesim::CanUnitSim> canUnit;
  struct Channel {
    DecoderParams params;
    RecordingListener listener;
    std::unique_ptr<TDecoder> decoder;
  };
  std::vector<std::unique_ptr<Channel>> channels;
};
Held* held = nullptr;

// Opens a decoder of the type; false when it did not open.
bool OpenChannel(int32_t type, const DecoderConstructionArgs& args) {
  auto c = std::make_unique<Held::Channel>();
  c->params.DecoderType = static_cast<uint8_t>(type);
  c->params.AveragingFactor = 10;
  c->params.SpeedMeasurementPeriod = 500;
  c->decoder =
      CreateDecoderOfType(type, static_cast<uint32_t>(held->channels.size() + 1), 1, &c->params, args);
  if (!c->decoder) return false;
  uint32_t connected = 0;
  c->decoder->AddListener(&c->listener, connected);
  if (c->decoder->Open(0, 1) != 0) return false;
  held->channels.push_back(std::move(c));
  return true;
}

// In the child: every family open and delivering, then exit without closing anything.
[[noreturn]] void OpenEveryFamilyAndExit() {
  Timeouts& t = CurrentTimeouts();
  devicesim::UseQuickUsbTimeouts(t);
  t.q7IdPauseMs = 1;
  t.q7StatePollMs = 5;
  t.readLoopPauseMs = 10;
  t.classicPollPauseMs = 10;
  t.readIdPauseMs = 1;
  // The line's manager is taken first, before anything has logged, as a library client that
  // opens an RS-485 channel first does.
  if (GetModbusManager(ModbusPortSettings{115200, 8, 0, 0}, kRtuCom) == nullptr) std::_Exit(9);
  held = new Held;

  // RS-485, current generation: a D35 on the RTU line.
  Q7DeviceModel::Config rtuConfig;
  rtuConfig.bigEndianWords = true;
  held->rtu.AddDevice(7, std::make_shared<Q7DeviceModel>(rtuConfig));
  if (!held->rtu.Start()) std::_Exit(10);
  DecoderConstructionArgs rtu;
  rtu.ModbusDeviceAddress = 7;
  rtu.ComPortNumber = kRtuCom;
  rtu.PortSettings.Speed = 115200;
  if (!OpenChannel(kTypeD35Rs485, rtu)) std::_Exit(11);

  // RS-485, classic: a D27 on its own line.
  held->classic.AddDevice(
      3, std::make_shared<devicesim::ClassicDeviceModel>(devicesim::ClassicDeviceModel::Config{}));
  if (!held->classic.Start()) std::_Exit(12);
  DecoderConstructionArgs classic;
  classic.ModbusDeviceAddress = 3;
  classic.ComPortNumber = kClassicCom;
  classic.PortSettings.Speed = 9600;
  if (!OpenChannel(kTypeD27Rs485, classic)) std::_Exit(13);

  // USB: a D34 on the simulated device, through the process-wide USB manager.
  held->usbScope = std::make_unique<devicesim::UsbSimBackendScope>(held->usbBackend);
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  held->usbDevice = devicesim::UsbSimDevice::Create(devicesim::UsbSimConfig::Fsp("EXIT0001"),
                                                    std::make_shared<devicesim::Q7UsbFirmware>(model));
  held->usbDevice->StartStream(2);
  if (!held->usbBackend.Plug(held->usbDevice)) std::_Exit(14);
  if (!OpenChannel(kTypeD34Usb, {})) std::_Exit(15);

  // CAN: a D31 indicator on the virtual bus, through the process-wide CAN manager.
  held->canScope = std::make_unique<vci::CanBackendScope>(held->bus);
  Q7DeviceModel::Config canConfig;
  canConfig.statusWord = 0x0008;  // float samples, as the units stream
  held->canUnit =
      std::make_unique<devicesim::CanUnitSim>(held->bus, std::make_shared<Q7DeviceModel>(canConfig),
                                              devicesim::CanUnitSim::Config{0x100, 0x0F0, false});
  held->bus.SetPeer([](uint32_t id, std::span<const uint8_t> data) { held->canUnit->OnFrame(id, data); });
  DecoderConstructionArgs can;
  can.ComPortNumber = 4;
  can.MessageID = 0x0F0;
  can.AcceptanceFilter = 0x100;
  can.CANBaudRate = 500;
  if (!OpenChannel(kTypeIndicatorD31Can, can)) std::_Exit(16);

  for (const auto& c : held->channels) {
    if (!Eventually([&] { return c->listener.DataCount() > 0; }))
      std::_Exit(20 + static_cast<int>(c->params.DecoderType));
  }
  std::exit(0);
}

TEST(ProcessExit, ExitWithEveryFamilysManagerHeld) {
  testsupport::TempEnvironment env;
  // The debug log writes (it never makes its folder), so its teardown is exercised too.
  std::filesystem::create_directories(env.documents() / "Transducer");
  EXPECT_EXIT(OpenEveryFamilyAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
