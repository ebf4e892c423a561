// TFBaseChannel: zero corrections, window state and display settings in the current user's
// registry. Each operation reads one snapshot of the hive or writes in one transaction, so a
// window saving its state syncs the hive file once, and a hive that cannot be read changes
// nothing.
#include <QMdiSubWindow>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "channels/base_channel.h"
#include "channels/multiplier_factors.h"
#include "platform/registry.h"

namespace {

using platform::RegistryData;
using platform::RegistryHive;
using platform::RegStatus;

constexpr const char* kRoot = "Software\\Kadren\\Transducer";
constexpr int kWiFiDecoderType = 21;
constexpr int kNoCorrectionsDecoderType = 23;

std::string PopravkiKey() {
  return std::string(kRoot) + "\\Popravki";
}
// Channel 2 gives Kanal2 directly under the root; the decoder parameters are kept apart, under
// Config.
std::string WindowKey(int32_t channel) {
  return std::string(kRoot) + "\\Kanal" + std::to_string(channel);
}

// Shifts put the lowest byte first whatever the byte order of the machine: 1.0 gives six zero
// bytes, then F0 and 3F. DoubleOf is the inverse.
std::vector<uint8_t> DoubleBytes(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::vector<uint8_t> out(8);
  for (int k = 0; k < 8; ++k) out[size_t(k)] = uint8_t(bits >> (8 * k));
  return out;
}

// Rebuilds the number from the highest byte down. A missing value, another type or a length other
// than eight gives false and leaves out untouched.
bool DoubleOf(const RegistryData::Value* v, double& out) {
  if (v == nullptr) return false;
  const auto* b = std::get_if<std::vector<uint8_t>>(&v->data);
  if (b == nullptr || b->size() != 8) return false;
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | (*b)[size_t(k)];
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

// On false, out keeps what it held. LoadWindowState reuses one variable for several reads, so it
// may use it only after a true result.
bool DwordOf(const RegistryData::Value* v, uint32_t& out) {
  if (v == nullptr) return false;
  const auto* d = std::get_if<uint32_t>(&v->data);
  if (d == nullptr) return false;
  out = *d;
  return true;
}

// The length must match exactly; a block of another size is refused whole, so out is never partly
// filled.
template <size_t N>
bool BytesOf(const RegistryData::Value* v, std::array<uint8_t, N>& out) {
  if (v == nullptr) return false;
  const auto* b = std::get_if<std::vector<uint8_t>>(&v->data);
  if (b == nullptr || b->size() != N) return false;
  std::copy(b->begin(), b->end(), out.begin());
  return true;
}

// Negative numbers keep their bit pattern: -8 is stored as 0xFFFFFFF8, and LoadWindowState
// converts it back with int32_t. Window positions left of or above the main screen depend on this.
uint32_t Dword(int32_t v) {
  return static_cast<uint32_t>(v);
}

// The widget whose state and placement the window keeps: its MDI sub-window when it has one.
QWidget* PlacementWidget(QWidget* window) {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget())) return sub;
  return window;
}

// Minimised is tested first, so a window with both flags set counts as minimised. The results 0, 1
// and 2 are also the stored form that LoadWindowState decodes.
int32_t StateOf(const QWidget* w) {
  if (w->windowState() & Qt::WindowMinimized) return 1;
  if (w->windowState() & Qt::WindowMaximized) return 2;
  return 0;
}

// The warning for a registry key that cannot be opened: topmost and modal for the whole program,
// opened without waiting so the GUI thread goes on.
void ShowRegistryWarning(QWidget* window) {
  auto* box = new QMessageBox(QMessageBox::Warning, window->windowTitle(),
                              QStringLiteral("Невозможно открыть раздел системного реестра"), QMessageBox::Ok,
                              window);
  box->setObjectName(QStringLiteral("RegistryMessage"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);  // before the flag, which it would reset
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box->show();
}

}  // namespace

// The first seven bytes of ServiceInfo stand for the transducer, so its stored corrections are
// found by these bytes and not by the channel number.
std::array<uint8_t, 7> TFBaseChannel::CorrectionIdentifier() const {
  std::array<uint8_t, 7> id{};
  std::copy_n(ServiceInfo.begin(), id.size(), id.begin());
  return id;
}

// Bytes 01 A2 00 00 00 00 3F with component 2 give Datchik_01A2000000003F_2. Reading and writing
// both take their names from here, so a change of format would cut off the values already stored.
std::string TFBaseChannel::CorrectionValueName(const std::array<uint8_t, 7>& id, int32_t component) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "Datchik_";
  for (uint8_t b : id) {
    name += kHex[b >> 4];
    name += kHex[b & 0x0F];
  }
  name += '_';
  name += std::to_string(component);
  return name;
}

// Brings the stored corrections into Corrections and the sensor configuration, and flags the large
// ones. ServiceInfo must be filled beforehand, since the value names are built from it.
void TFBaseChannel::ReadCorrections() {
  if (config_->DecoderType == kNoCorrectionsDecoderType) {
    Corrections.fill(0);
    LargeCorrection.fill(0);
    return;
  }
  RegistryData data;
  if (RegistryHive::CurrentUser().Snapshot(data) != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return;
  }
  const RegistryData::Key* key = data.FindKey(PopravkiKey());
  if (key == nullptr) return;  // nothing stored for any transducer: the corrections stay
  const std::array<uint8_t, 7> id = CorrectionIdentifier();
  for (int i = 0; i < kComponents; ++i) {
    double v = 0;
    // A component with no usable stored value keeps its correction and only has its flag cleared.
    if (!DoubleOf(RegistryData::FindValue(*key, CorrectionValueName(id, i)), v)) {
      LargeCorrection[size_t(i)] = 0;
      continue;
    }
    Corrections[size_t(i)] = float(v);
    // The sign does not matter and the limit itself counts: with a threshold of 5, both 5 and -7
    // are flagged.
    LargeCorrection[size_t(i)] = std::fabs(Corrections[size_t(i)]) >= CorrectionThreshold ? 1 : 0;
    config_->Sensors[size_t(i)].Correction = Corrections[size_t(i)];
  }
}

void TFBaseChannel::WriteCorrections() {
  const std::array<uint8_t, 7> id = CorrectionIdentifier();
  // The components go out in one transaction, each in the eight-byte form that DoubleOf accepts.
  const RegStatus st = RegistryHive::CurrentUser().Update([&](RegistryData& d) {
    RegistryData::Key& key = d.CreateKey(PopravkiKey());
    for (int i = 0; i < kComponents; ++i)
      RegistryData::SetValue(key, CorrectionValueName(id, i), DoubleBytes(Corrections[size_t(i)]));
    return true;
  });
  if (st != RegStatus::Ok) ShowRegistryWarning(this);
}

void TFBaseChannel::SaveWindowState() {
  const QWidget* w = PlacementWidget(this);
  const int32_t state = StateOf(w);
  config_->WindowState = state;
  // Only a normal window updates the placement in the configuration. The same test guards the
  // registry values below, so both keep the last normal placement.
  if (state == 0) {
    const QRect g = w->geometry();
    config_->Left = g.left();
    config_->Top = g.top();
    config_->Width = g.width();
    config_->Height = g.height();
  }
  const ChannelConfig& c = *config_;
  const RegStatus st = RegistryHive::CurrentUser().Update([&](RegistryData& d) {
    RegistryData::Key& key = d.CreateKey(WindowKey(NKan));
    RegistryData::SetValue(key, "WindowState", Dword(state));
    if (state == 0) {
      // The placement of a minimised or maximised window is not its own: the last normal one stays.
      RegistryData::SetValue(key, "Left", Dword(c.Left));
      RegistryData::SetValue(key, "Top", Dword(c.Top));
      RegistryData::SetValue(key, "Width", Dword(c.Width));
      RegistryData::SetValue(key, "Height", Dword(c.Height));
    }
    RegistryData::SetValue(key, "LegendSS", std::vector<uint8_t>(c.LegendSS.begin(), c.LegendSS.end()));
    RegistryData::SetValue(key, "LegendMS", std::vector<uint8_t>(c.LegendMS.begin(), c.LegendMS.end()));
    RegistryData::SetValue(key, "FixingExtremums", uint32_t(c.FixingExtremums != 0 ? 1 : 0));
    return true;
  });
  if (st != RegStatus::Ok) ShowRegistryWarning(this);
}

// The state is applied before the placement, because the geometry is set only if the window ends
// up normal. A missing key changes nothing. Within a key, missing legends fall back to 2, while
// other missing values leave the current settings alone.
void TFBaseChannel::LoadWindowState() {
  RegistryData data;
  if (RegistryHive::CurrentUser().Snapshot(data) != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return;
  }
  const RegistryData::Key* key = data.FindKey(WindowKey(NKan));
  if (key == nullptr) return;
  QWidget* w = PlacementWidget(this);
  uint32_t v = 0;
  if (DwordOf(RegistryData::FindValue(*key, "WindowState"), v)) {
    config_->WindowState = int32_t(v);
    // Minimised and maximised are separate bits, so each case clears the other one; the remaining
    // bits of the window state are kept.
    switch (v) {
      case 1:
        w->setWindowState((w->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
        break;
      case 2:
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
      default:
        w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        break;
    }
  }
  // The widget is asked, not the stored number, so this also works when WindowState was absent.
  if (StateOf(w) == 0) {
    QRect g = w->geometry();
    // The comma ties both assignments to the one condition. moveLeft and moveTop shift the
    // rectangle without resizing it: one 400 wide moved from 100 to 50 stays 400 wide. A missing
    // value leaves the current geometry in that respect.
    if (DwordOf(RegistryData::FindValue(*key, "Left"), v)) config_->Left = int32_t(v), g.moveLeft(int32_t(v));
    if (DwordOf(RegistryData::FindValue(*key, "Top"), v)) config_->Top = int32_t(v), g.moveTop(int32_t(v));
    if (DwordOf(RegistryData::FindValue(*key, "Width"), v))
      config_->Width = int32_t(v), g.setWidth(int32_t(v));
    if (DwordOf(RegistryData::FindValue(*key, "Height"), v))
      config_->Height = int32_t(v), g.setHeight(int32_t(v));
    w->setGeometry(g);
  }
  if (!BytesOf(RegistryData::FindValue(*key, "LegendSS"), config_->LegendSS)) config_->LegendSS.fill(2);
  if (BytesOf(RegistryData::FindValue(*key, "LegendMS"), config_->LegendMS)) {
    // 255 marks an absent component, which only the Wi-Fi transducer reports.
    if (config_->DecoderType != kWiFiDecoderType)
      for (uint8_t& b : config_->LegendMS)
        if (b == 255) b = 0;
  } else {
    config_->LegendMS.fill(2);
  }
  if (DwordOf(RegistryData::FindValue(*key, "FixingExtremums"), v)) config_->FixingExtremums = v != 0 ? 1 : 0;
}

// The result can be dropped because WriteChannelParameters has already shown the user a failure.
void TFBaseChannel::WriteDecoderParametrs(const ChannelConfig& config, int32_t channelIndex) {
  WriteChannelParameters(config, channelIndex, {});
}

// The index counts from zero and the key from one: index 0 is written under Config\Kanal1. A false
// result means the warning has already been shown, so the caller need not repeat it.
bool TFBaseChannel::WriteChannelParameters(const ChannelConfig& config, int32_t channelIndex,
                                           std::span<const std::pair<const char*, uint32_t>> extra) {
  const std::string channelKey = std::string(kRoot) + "\\Config\\Kanal" + std::to_string(channelIndex + 1);
  std::string factors;
  MultiplierFactorsToString(factors, config.MultiplierFactors);
  const RegStatus st = RegistryHive::CurrentUser().Update([&](RegistryData& d) {
    RegistryData::Key& key = d.CreateKey(channelKey);
    RegistryData::SetValue(key, "SpeedMeasurementPeriod", uint32_t(config.SpeedMeasurementPeriod));
    RegistryData::SetValue(key, "MinimumSpeed", uint32_t(config.MinimumSpeed));
    for (const auto& [name, value] : extra) RegistryData::SetValue(key, name, value);
    RegistryData::SetValue(key, "VneshnDatchSkor", uint32_t(config.VneshnDatchSkor != 0 ? 1 : 0));
    RegistryData::SetValue(key, "MultiplierFactors_SZ", factors);
    // Sensor keys also count from one: Sensors[0] is stored under Sensor1.
    for (int m = 1; m <= kSensorCount; ++m) {
      const SensorConfig& s = config.Sensors[size_t(m - 1)];
      RegistryData::Key& sensor = d.CreateKey(channelKey + "\\Sensor" + std::to_string(m));
      // Whole numbers: the fraction is dropped (99.9 -> 99, -0.5 -> 0).
      RegistryData::SetValue(sensor, "MaxY", Dword(int32_t(std::trunc(s.MaxY))));
      // A negative limit keeps its sign through Dword: -500.7 is cut to -500 and stored as
      // 0xFFFFFE0C.
      RegistryData::SetValue(sensor, "MinY", Dword(int32_t(std::trunc(s.MinY))));
      RegistryData::SetValue(sensor, "GraphColor", Dword(s.GraphColor));
    }
    return true;
  });
  if (st != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return false;
  }
  return true;
}
