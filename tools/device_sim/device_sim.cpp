// device_sim: a simulated current-generation decoder for trying Bramwell (and Initiator) without
// hardware, from the firmware models of devicesim/. A serial device sits on a pty whose slave is
// mapped to COMn under Software\Kadren\Ports of the current user's store (TRANSDUCER_REGISTRY
// names another one), so the programs list and open it like a USB-serial adapter; the Ethernet
// indicator listens on the loopback. It serves until interrupted (Ctrl+C, SIGTERM) and then
// removes its COM mapping.
//
//   device_sim rs232 [--com N]                      D31 on RS-232: Bramwell's "Декодер D31 (RS-232)"
//                                                   and "Индикатор D31 (RS-232)"; it streams blocks of
//                                                   240 / factor samples at the factor the decoder sets
//   device_sim rs485 [--com N] [--address A] [--six]  D35 on an RS-485 line (MODBUS RTU): Bramwell's
//                                                   "Декодер D35 ..." and "Индикатор D31 (RS-485, ...)";
//                                                   with --six the D38 line ("Декодер D38 (RS-485, ...)")
//   device_sim ethernet [--own]                     the Ethernet indicator on 127.0.0.1 (MODBUS TCP, or the
//                                                   maker's own framing): "Индикатор D31 (Ethernet)"
//   device_sim silent [--com N]                     a port on which nothing answers (a line without a
//                                                   decoder)
//   --factor F (rs232, rs485, ethernet)             the averaging factor is set on the unit itself and
//                                                   the decoder's setting leaves it (a unit at another
//                                                   factor than the channel's)
//
// The units are those of devicesim/demo_units.h: a transducer that is on, values that move (a slow
// sine in the value registers the polled channels read).
//
// It prints one line saying what to choose ("ready: ...") once it serves; exit status 0 after an
// interrupt, 1 when it could not start, 2 on a usage error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devicesim/demo_units.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/mapped_pty.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/serial_device_sim.h"

namespace {

struct Options {
  std::string mode;
  int com = 5;
  int address = 1;
  bool six = false;
  bool ownFraming = false;
  int factor = 0;  // 0: the decoder sets it
};

int Usage() {
  std::fprintf(stderr,
               "usage: device_sim rs232 [--com N] [--factor F]\n"
               "       device_sim rs485 [--com N] [--address A] [--six] [--factor F]\n"
               "       device_sim ethernet [--own] [--factor F]\n"
               "       device_sim silent [--com N]\n");
  return 2;
}

bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  if (o.mode != "rs232" && o.mode != "rs485" && o.mode != "ethernet" && o.mode != "silent") return false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int& out, int low, int high) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || v < low || v > high) return false;
      out = int(v);
      return true;
    };
    if (a == "--com") {
      if (!number(o.com, 1, 255)) return false;
    } else if (a == "--address") {
      if (!number(o.address, 1, 127)) return false;
    } else if (a == "--six") {
      o.six = true;
    } else if (a == "--own") {
      o.ownFraming = true;
    } else if (a == "--factor") {
      if (!number(o.factor, 1, 1000)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Waits for SIGINT or SIGTERM; with a descriptor, reads and drops what arrives on it meanwhile.
void ServeUntilInterrupted(const sigset_t& signals, int drain) {
  for (;;) {
    const timespec tick{0, 100'000'000};
    if (sigtimedwait(&signals, nullptr, &tick) > 0) return;
    if (drain < 0) continue;
    pollfd p{drain, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char buffer[256];
      if (::read(drain, buffer, sizeof buffer) <= 0) break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return Usage();
  // The signals are taken by the wait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: they inherit it

  const auto factor = static_cast<uint16_t>(o.factor);
  std::unique_ptr<devicesim::SerialDeviceSim> serial;
  std::unique_ptr<devicesim::RtuLineSim> line;
  std::unique_ptr<devicesim::EthUnitSim> eth;
  int silentMaster = -1;
  if (o.mode == "rs232") {
    serial = std::make_unique<devicesim::SerialDeviceSim>(
        devicesim::MakeDemoUnit(devicesim::DemoUnit::Rs232, factor),
        devicesim::SerialDeviceSim::Config{.comNumber = o.com});
    if (!serial->Start()) return std::fprintf(stderr, "device_sim: no pty\n"), 1;
    std::printf("ready: D31 on COM%d (%s), any speed\n", o.com, serial->SlavePath().c_str());
  } else if (o.mode == "rs485") {
    line = std::make_unique<devicesim::RtuLineSim>(devicesim::RtuLineSim::Config{.comNumber = o.com});
    line->AddDevice(
        uint8_t(o.address),
        devicesim::MakeDemoUnit(o.six ? devicesim::DemoUnit::Rs485Six : devicesim::DemoUnit::Rs485, factor));
    if (!line->Start()) return std::fprintf(stderr, "device_sim: no pty\n"), 1;
    std::printf("ready: %s at address %d on COM%d (%s), any speed\n", o.six ? "D38" : "D35", o.address, o.com,
                line->SlavePath().c_str());
  } else if (o.mode == "ethernet") {
    eth = std::make_unique<devicesim::EthUnitSim>(
        devicesim::MakeDemoUnit(
            o.ownFraming ? devicesim::DemoUnit::EthernetOwn : devicesim::DemoUnit::EthernetModbus, factor),
        devicesim::EthUnitSim::Config{.ownFraming = o.ownFraming});
    if (!eth->Start()) return std::fprintf(stderr, "device_sim: no free loopback port\n"), 1;
    std::printf("ready: Ethernet indicator at 127.0.0.1, port %u, protocol %s\n", unsigned(eth->port()),
                o.ownFraming ? "\"Протокол КАДРЕН\"" : "\"Modbus TCP\"");
  } else {
    std::string slave;
    silentMaster = devicesim::OpenRawPtyMaster(slave);
    if (silentMaster < 0) return std::fprintf(stderr, "device_sim: no pty\n"), 1;
    devicesim::MapComPort(o.com, slave);
    std::printf("ready: COM%d (%s) with nothing on the line\n", o.com, slave.c_str());
  }
  std::fflush(stdout);
  ServeUntilInterrupted(signals, silentMaster);
  if (silentMaster >= 0) {
    devicesim::UnmapComPort(o.com);
    ::close(silentMaster);
  }
  return 0;
}
