#include "platform/serial_ports.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/serial.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex rootMutex;
fs::path rootOverride;  // under rootMutex

constexpr std::string_view kIdentityPrefix = "usb:";

std::string Canonical(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// "ttyS<k>": k, else -1.
int UartIndex(std::string_view name) {
  if (name.size() < 5 || name.substr(0, 4) != "ttyS") return -1;
  int k = 0;
  for (char c : name.substr(4)) {
    if (c < '0' || c > '9' || k > 9999) return -1;
    k = k * 10 + (c - '0');
  }
  return k;
}

// A tty that a driver binds to a device.
struct TtyDevice {
  std::string name;       // "ttyUSB0"
  std::string node;       // <root>/dev/ttyUSB0
  std::string canonical;  // where the node resolves to
  std::string byId;       // <root>/dev/serial/by-id/..., empty when udev made none
  std::string identity;   // "usb:...", empty for a device not on USB
  std::string description;
  int uart = -1;  // k of a built-in ttyS<k> with hardware behind it
};

// The USB device above a device (the first ancestor with idVendor, below /sys) and the interface
// on the way to it; false when the device is not on USB.
bool FindUsbDevice(const fs::path& deviceLink, fs::path& usb, fs::path& iface) {
  const std::string d = Canonical(deviceLink);
  if (d.empty()) return false;
  fs::path p(d);
  fs::path child;  // the ancestor just below p on the way up: the interface once p is the device
  for (int depth = 0; depth < 32 && !p.empty() && p != p.root_path(); ++depth) {
    if (p.filename() == "sys") return false;
    if (Exists(p / "idVendor") && Exists(p / "idProduct")) {
      usb = p;
      iface = child;
      return true;
    }
    child = p;
    p = p.parent_path();
  }
  return false;
}

// A USB device's model ("FT232R USB UART"); where it names none, its maker and numbers.
std::string UsbWords(const fs::path& usb) {
  const std::string model = ReadAttribute(usb / "product");
  if (!model.empty()) return model;
  const std::string maker = ReadAttribute(usb / "manufacturer");
  return (maker.empty() ? std::string("USB") : maker) + " " + ReadAttribute(usb / "idVendor") + ":" +
         ReadAttribute(usb / "idProduct");
}

// The identity and the words of a tty on USB.
void ReadUsbFacts(const fs::path& deviceLink, TtyDevice& tty) {
  fs::path usb, iface;
  if (!FindUsbDevice(deviceLink, usb, iface)) {
    tty.description = DeviceDescription(deviceLink);
    return;
  }
  std::string ifaceNumber = iface.empty() ? std::string() : ReadAttribute(iface / "bInterfaceNumber");
  if (ifaceNumber.empty()) ifaceNumber = "00";
  // Several ports on one interface (usb-serial's port_number) are told apart by it.
  const std::string port = ReadAttribute(fs::path(Canonical(deviceLink)) / "port_number");
  if (!port.empty() && port != "0") ifaceNumber += "." + port;
  std::string serial = ReadAttribute(usb / "serial");
  if (serial.empty()) serial = "@" + usb.filename().string();
  tty.identity = std::string(kIdentityPrefix) + ReadAttribute(usb / "idVendor") + ":" +
                 ReadAttribute(usb / "idProduct") + ":" + ifaceNumber + ":" + serial;
  tty.description = UsbWords(usb);
}

std::vector<TtyDevice> ScanTtyDevices(const fs::path& root) {
  std::vector<TtyDevice> devices;
  const fs::path sys = root / "sys";
  std::error_code ec;
  for (fs::directory_iterator it(sys / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    TtyDevice tty;
    tty.name = entry.filename().string();
    if (!Exists(entry / "device")) continue;  // consoles, ptys: no device behind them
    const fs::path node = root / "dev" / tty.name;
    if (!Exists(node)) continue;
    const int uart = UartIndex(tty.name);
    if (uart >= 0) {
      // A built-in UART: the serial core reports port type 0 where no hardware answers.
      const std::string type = ReadAttribute(entry / "type");
      if (type.empty() || type == "0") continue;
      tty.uart = uart;
    } else {
      ReadUsbFacts(entry / "device", tty);
    }
    tty.node = node.string();
    tty.canonical = Canonical(node);
    devices.push_back(std::move(tty));
  }
  // The links udev keeps for each adapter (its vendor, model, serial and interface in the name).
  for (fs::directory_iterator it(root / "dev" / "serial" / "by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string target = Canonical(it->path());
    if (target.empty()) continue;
    for (TtyDevice& tty : devices)
      if (tty.uart < 0 && tty.canonical == target && tty.byId.empty()) tty.byId = it->path().string();
  }
  std::sort(devices.begin(), devices.end(),
            [](const TtyDevice& a, const TtyDevice& b) { return a.name < b.name; });
  return devices;
}

// The value the programs write for an adapter: its by-id link, else its USB identity, else its node.
std::string KeyOf(const TtyDevice& tty) {
  if (!tty.byId.empty()) return tty.byId;
  if (!tty.identity.empty()) return tty.identity;
  return tty.node;
}

struct Mapping {
  int number = 0;
  std::string value;
};

std::vector<Mapping> MappingsOf(const RegistryData& data) {
  std::vector<Mapping> out;
  const RegistryData::Key* key = data.FindKey(kPortsKey);
  if (!key) return out;
  for (const RegistryData::Value& v : key->values) {
    const std::string* text = std::get_if<std::string>(&v.data);
    const int n = ComNumberFromName(v.name);
    if (n > 0 && text && !text->empty()) out.push_back({n, *text});
  }
  return out;
}

// The device a mapping value names, if it is present: by identity, or by where the path leads.
const TtyDevice* DeviceOf(const std::string& value, const std::vector<TtyDevice>& devices) {
  const bool identity = value.compare(0, kIdentityPrefix.size(), kIdentityPrefix) == 0;
  const std::string target = identity ? std::string() : Canonical(value);
  for (const TtyDevice& tty : devices) {
    if (identity ? tty.identity == value : (!target.empty() && tty.canonical == target)) return &tty;
  }
  return nullptr;
}

std::string NodeText(const std::string& path, const fs::path& root) {
  const std::string dev = (root / "dev").string() + "/";
  return path.compare(0, dev.size(), dev) == 0 ? path.substr(dev.size()) : path;
}

// The lowest number free for a new adapter: not mapped, not a present UART's own, not taken.
int FreeNumber(const std::vector<Mapping>& mappings, const std::vector<TtyDevice>& devices,
               const std::set<int>& taken) {
  for (int n = 1; n <= kMaxComNumber; ++n) {
    if (taken.count(n)) continue;
    if (std::any_of(mappings.begin(), mappings.end(), [n](const Mapping& m) { return m.number == n; }))
      continue;
    if (std::any_of(devices.begin(), devices.end(), [n](const TtyDevice& t) { return t.uart + 1 == n; }))
      continue;
    return n;
  }
  return 0;
}

}  // namespace

std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

std::string DeviceDescription(const fs::path& deviceLink) {
  fs::path usb, iface;
  if (FindUsbDevice(deviceLink, usb, iface)) return UsbWords(usb);
  const std::string driver = Canonical(deviceLink / "driver");
  return driver.empty() ? std::string() : fs::path(driver).filename().string();
}

fs::path DeviceRoot() {
  {
    std::lock_guard lock(rootMutex);
    if (!rootOverride.empty()) return rootOverride;
  }
  const char* env = std::getenv("TRANSDUCER_DEVICE_ROOT");
  return env && *env ? fs::path(env) : fs::path("/");
}

void SetDeviceRoot(const fs::path& root) {
  std::lock_guard lock(rootMutex);
  rootOverride = root;
}

std::string ShortWords(const std::string& words, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if ((static_cast<unsigned char>(words[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (++count > characters) return words.substr(0, i) + "\u2026";
  }
  return words;
}

std::string SerialPortEntry::ChoiceText() const {
  if (usb && !description.empty()) return Name() + " \u2014 " + ShortWords(description, kChoiceWords);
  return node.empty() ? Name() : Name() + " (" + node + ")";
}

std::vector<SerialPortEntry> ListSerialPorts(RegistryHive& hive, bool assign) {
  const fs::path root = DeviceRoot();
  const std::vector<TtyDevice> devices = ScanTtyDevices(root);
  RegistryData data;
  hive.Snapshot(data);  // an unreadable hive maps nothing
  const std::vector<Mapping> mappings = MappingsOf(data);

  std::map<int, SerialPortEntry> listed;
  std::set<const TtyDevice*> covered;
  for (const Mapping& m : mappings) {
    const TtyDevice* tty = DeviceOf(m.value, devices);
    if (tty) covered.insert(tty);
    const bool identity = m.value.compare(0, kIdentityPrefix.size(), kIdentityPrefix) == 0;
    if (identity ? tty == nullptr : !Exists(m.value)) continue;
    SerialPortEntry e;
    e.number = m.number;
    e.device = identity ? tty->node : m.value;
    e.node = tty ? tty->name : NodeText(m.value, root);
    e.description = tty ? tty->description : std::string();
    e.usb = tty && !tty->identity.empty();
    listed[m.number] = e;
  }
  std::vector<const TtyDevice*> unnumbered;
  for (const TtyDevice& tty : devices) {
    if (covered.count(&tty)) continue;
    if (tty.uart >= 0) {
      // A UART is COM(k+1) unless that number is mapped to something else.
      const int n = tty.uart + 1;
      if (n > kMaxComNumber || listed.count(n) ||
          std::any_of(mappings.begin(), mappings.end(), [n](const Mapping& m) { return m.number == n; }))
        continue;
      listed[n] = SerialPortEntry{n, tty.node, tty.name, {}, false};
      continue;
    }
    unnumbered.push_back(&tty);
  }
  if (!unnumbered.empty() && assign) {
    // One transaction against the file as it is now: another program may have numbered the same
    // adapter meanwhile, or taken the number this one would get.
    std::map<const TtyDevice*, int> numbers;
    auto give = [&](RegistryData& fresh) {
      numbers.clear();
      const std::vector<Mapping> now = MappingsOf(fresh);
      std::set<int> taken;
      bool changed = false;
      for (const TtyDevice* tty : unnumbered) {
        int n = 0;
        for (const Mapping& m : now)
          if (DeviceOf(m.value, devices) == tty) n = m.number;
        if (n == 0) {
          n = FreeNumber(now, devices, taken);
          if (n == 0) continue;  // every number is in use
          RegistryData::SetValue(fresh.CreateKey(kPortsKey), "COM" + std::to_string(n), KeyOf(*tty));
          changed = true;
        }
        taken.insert(n);
        numbers[tty] = n;
      }
      return changed;
    };
    if (hive.Update(give) != RegStatus::Ok) {
      // Not kept: listed under the numbers they would have taken.
      RegistryData copy = data;
      give(copy);
    }
    for (const auto& [tty, n] : numbers) {
      listed[n] = SerialPortEntry{n, tty->node, tty->name, tty->description, !tty->identity.empty()};
    }
  }
  std::vector<SerialPortEntry> out;
  out.reserve(listed.size());
  for (auto& [n, e] : listed) out.push_back(std::move(e));
  return out;
}

std::string ComPortPath(int comNumber, RegistryHive& hive) {
  if (comNumber < 1) return {};
  std::string value;
  if (hive.ReadString(kPortsKey, "COM" + std::to_string(comNumber), value) == RegStatus::Ok &&
      !value.empty()) {
    if (value.compare(0, kIdentityPrefix.size(), kIdentityPrefix) != 0) return value;
    const std::vector<TtyDevice> devices = ScanTtyDevices(DeviceRoot());
    const TtyDevice* tty = DeviceOf(value, devices);
    return tty ? tty->node : std::string();
  }
  return (DeviceRoot() / "dev" / ("ttyS" + std::to_string(comNumber - 1))).string();
}

}  // namespace platform
