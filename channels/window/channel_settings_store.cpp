/*
 * Stores a channel window's settings in a registry hive and reads them back, keeping the hive's
 * file off the GUI thread. A read runs as a static function on a worker over a copy of the hive
 * handle, and its result returns to the GUI thread, where Take warns if the hive was unreadable. A
 * save first copies or converts its values, then queues a change under a coalescing name; a failed
 * write posts its warning back. The shared alive_ flag stops such a late warning from touching a
 * window that has gone.
 */
#include "channels/window/channel_settings_store.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <vector>

#include "channels/recording/multiplier_factors.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/request_runner.h"

namespace {

using platform::RegistryData;
using platform::RegistryHive;
using platform::RegStatus;

constexpr const char* kRoot = "Software\\Kadren\\Transducer";

std::string PopravkiKey() {
  return std::string(kRoot) + "\\Popravki";
}
std::string WindowKey(int32_t channel) {
  return std::string(kRoot) + "\\Kanal" + std::to_string(channel);
}

// The shifts put the lowest byte first whatever the machine's own byte order: 1.0 has the bits
// 3FF0000000000000 and is stored as 00 00 00 00 00 00 F0 3F. DoubleOf must keep the same order, or
// stored corrections can no longer be read.
std::vector<uint8_t> DoubleBytes(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::vector<uint8_t> out(8);
  for (int k = 0; k < 8; ++k) out[size_t(k)] = uint8_t(bits >> (8 * k));
  return out;
}

// The inverse of DoubleBytes: it starts at the last byte, the highest, and shifts the others in
// below it. A missing value, one of another type or one that is not 8 bytes long gives empty, so
// the caller sees it as not stored.
std::optional<double> DoubleOf(const RegistryData::Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* b = std::get_if<std::vector<uint8_t>>(&v->data);
  if (b == nullptr || b->size() != 8) return std::nullopt;
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | (*b)[size_t(k)];
  double out = 0;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// A value of another registry type counts as not stored; nothing is converted.
std::optional<uint32_t> DwordOf(const RegistryData::Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* d = std::get_if<uint32_t>(&v->data);
  if (d == nullptr) return std::nullopt;
  return *d;
}

// The length must be exactly N: a shorter or longer value is refused whole, not padded or cut.
template <size_t N>
std::optional<std::array<uint8_t, N>> BytesOf(const RegistryData::Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* b = std::get_if<std::vector<uint8_t>>(&v->data);
  if (b == nullptr || b->size() != N) return std::nullopt;
  std::array<uint8_t, N> out{};
  std::copy(b->begin(), b->end(), out.begin());
  return out;
}

// A negative number wraps modulo 2^32, so -8 is stored as 4294967288; whoever reads it must cast
// back to int32_t to get -8 again.
uint32_t Dword(int32_t v) {
  return static_cast<uint32_t>(v);
}

}  // namespace

// Each byte gives two digits, high half first, so the byte 0x0A becomes "0A" and the identifier is
// always 14 digits long. The names are the lookup keys of stored corrections: a change of format
// would leave the existing values unfound.
std::string TChannelSettingsStore::CorrectionValueName(const Identifier& id, int32_t component) {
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

void TChannelSettingsStore::Warn() const {
  ShowWarning(window_.data());
}

// Returns at once, as show does not wait for the answer. The box belongs to the window and also
// deletes itself when closed, so nobody has to keep the pointer.
void TChannelSettingsStore::ShowWarning(QWidget* window) {
  if (window == nullptr) return;
  auto* box = new QMessageBox(QMessageBox::Warning, window->windowTitle(),
                              QStringLiteral("Невозможно открыть раздел системного реестра"), QMessageBox::Ok,
                              window);
  box->setObjectName(QStringLiteral("RegistryMessage"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);  // before the flag, which it would reset
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  platform::FitToTitle(*box);
  box->show();
}

TChannelSettingsStore::Done TChannelSettingsStore::WarnWhenWriteFails() const {
  // No QPointer goes to the writer thread: its copy would be released there while the GUI thread
  // deletes the window, through Qt's reference count, which the thread checker cannot see.
  return [alive = alive_, window = window_.data()](RegStatus st) {
    if (st == RegStatus::Ok) return;
    // Posted to the application object, since the window may be gone by the time the call runs.
    // The raw window pointer is used only after *alive has been read as true on the GUI thread,
    // where the destructor also clears it.
    platform::PostCall(QCoreApplication::instance(), [alive, window] {
      if (*alive) ShowWarning(window);
    });
  };
}

TChannelSettingsStore::TChannelSettingsStore(int32_t channel, QWidget* window, RegistryHive hive)
    : channel_(channel), window_(window), hive_(std::move(hive)) {}

// Queued writes may still finish after this; their results hold their own reference to the flag,
// so they can read false here when the store itself no longer exists.
TChannelSettingsStore::~TChannelSettingsStore() {
  *alive_ = false;
}

// Gives null when there is no window and no runner was made before; callers must check. The
// channel number in the name tells the runners of several windows apart.
platform::TRequestRunner* TChannelSettingsStore::Runner() {
  if (!runner_ && window_)
    runner_ = std::make_unique<platform::TRequestRunner>(window_.data(),
                                                         "chan-settings" + std::to_string(channel_));
  return runner_.get();
}

void TChannelSettingsStore::CancelReads() {
  if (runner_) runner_->Cancel();
}

// A store that has made no read has no runner and counts as idle.
bool TChannelSettingsStore::ReadsIdle() const {
  return !runner_ || runner_->Idle();
}

// Three outcomes are kept apart: an unreadable hive gives readable false, a missing key gives
// readable true with no value, and an existing key gives an array in which each component may
// still be empty. Only the first leads to a warning in Take.
TChannelSettingsStore::Read<TChannelSettingsStore::StoredCorrections> TChannelSettingsStore::ReadCorrections(
    const RegistryHive& hive, const Identifier& id) {
  RegistryData data;
  if (hive.Snapshot(data) != RegStatus::Ok) return {false, std::nullopt};
  const RegistryData::Key* key = data.FindKey(PopravkiKey());
  if (key == nullptr) return {};
  StoredCorrections values;
  for (int i = 0; i < kComponents; ++i)
    values[size_t(i)] = DoubleOf(RegistryData::FindValue(*key, CorrectionValueName(id, i)));
  return {true, values};
}

// Without a runner done is never called, so a caller must not count on an answer. The job captures
// copies of the hive handle and the identifier because it runs on another thread; this is used
// only in the second function, on the GUI thread.
void TChannelSettingsStore::LoadCorrectionsLater(const Identifier& id,
                                                 std::function<void(std::optional<StoredCorrections>)> done) {
  platform::TRequestRunner* runner = Runner();
  if (runner == nullptr) return;
  runner->Run([hive = hive_, id](const platform::RequestToken&) { return ReadCorrections(hive, id); },
              [this, done = std::move(done)](Read<StoredCorrections> read) { done(Take(std::move(read))); });
}

void TChannelSettingsStore::SaveCorrections(const Identifier& id,
                                            std::span<const float, kComponents> values) const {
  // Names and bytes are made before queuing, as the caller's span may be gone when the writer
  // thread runs the change. Widening float to double is exact, so a value read back and cast to
  // float is the one saved.
  std::array<std::pair<std::string, std::vector<uint8_t>>, kComponents> named;
  for (int i = 0; i < kComponents; ++i)
    named[size_t(i)] = {CorrectionValueName(id, i), DoubleBytes(values[size_t(i)])};
  // One transducer's corrections coalesce: the value names carry its identifier.
  std::string coalesce = "Popravki\\" + CorrectionValueName(id, 0);
  // All transducers share one registry key, so the key path could not serve as the coalescing
  // name: a save for one transducer would replace a waiting save for another.
  hive_.UpdateLater(
      std::move(coalesce),
      [named = std::move(named)](RegistryData& d) {
        RegistryData::Key& key = d.CreateKey(PopravkiKey());
        for (const auto& [name, bytes] : named) RegistryData::SetValue(key, name, bytes);
        return true;
      },
      WarnWhenWriteFails());
}

void TChannelSettingsStore::LoadWindowStateLater(std::function<void(std::optional<WindowState>)> done) {
  platform::TRequestRunner* runner = Runner();
  if (runner == nullptr) return;
  runner->Run([hive = hive_,
               channel = channel_](const platform::RequestToken&) { return ReadWindowState(hive, channel); },
              [this, done = std::move(done)](Read<WindowState> read) { done(Take(std::move(read))); });
}

// Each value is looked up by itself, so one that is missing or of the wrong type leaves only its
// own field empty. The names, types and lengths must match those SaveWindowState writes.
TChannelSettingsStore::Read<TChannelSettingsStore::WindowState> TChannelSettingsStore::ReadWindowState(
    const RegistryHive& hive, int32_t channel) {
  RegistryData data;
  if (hive.Snapshot(data) != RegStatus::Ok) return {false, std::nullopt};
  const RegistryData::Key* key = data.FindKey(WindowKey(channel));
  if (key == nullptr) return {};
  WindowState out;
  out.state = DwordOf(RegistryData::FindValue(*key, "WindowState"));
  out.left = DwordOf(RegistryData::FindValue(*key, "Left"));
  out.top = DwordOf(RegistryData::FindValue(*key, "Top"));
  out.width = DwordOf(RegistryData::FindValue(*key, "Width"));
  out.height = DwordOf(RegistryData::FindValue(*key, "Height"));
  out.legendSS = BytesOf<3>(RegistryData::FindValue(*key, "LegendSS"));
  out.legendMS = BytesOf<8>(RegistryData::FindValue(*key, "LegendMS"));
  out.fixingExtremums = DwordOf(RegistryData::FindValue(*key, "FixingExtremums"));
  return {true, out};
}

void TChannelSettingsStore::SaveWindowState(int32_t state, const ChannelConfig& config) const {
  // What is written, copied: the change runs on the writer thread.
  struct Placement {
    int32_t Left, Top, Width, Height;
    std::array<uint8_t, 3> LegendSS;
    std::array<uint8_t, 8> LegendMS;
    uint8_t FixingExtremums;
  };
  // FixingExtremums is reduced to 0 or 1 here, whatever non-zero value the configuration holds.
  const Placement c{config.Left,
                    config.Top,
                    config.Width,
                    config.Height,
                    config.LegendSS,
                    config.LegendMS,
                    static_cast<uint8_t>(config.FixingExtremums != 0 ? 1 : 0)};
  // The key path also serves as the coalescing name; it holds the channel number, so windows of
  // different channels do not replace each other's waiting writes.
  const std::string window = WindowKey(channel_);
  hive_.UpdateLater(
      window,
      [state, c, window](RegistryData& d) {
        RegistryData::Key& key = d.CreateKey(window);
        RegistryData::SetValue(key, "WindowState", Dword(state));
        if (state == 0) {
          RegistryData::SetValue(key, "Left", Dword(c.Left));
          RegistryData::SetValue(key, "Top", Dword(c.Top));
          RegistryData::SetValue(key, "Width", Dword(c.Width));
          RegistryData::SetValue(key, "Height", Dword(c.Height));
        }
        // Written as raw bytes of 3 and 8, the exact lengths BytesOf asks for when the state is
        // read.
        RegistryData::SetValue(key, "LegendSS", std::vector<uint8_t>(c.LegendSS.begin(), c.LegendSS.end()));
        RegistryData::SetValue(key, "LegendMS", std::vector<uint8_t>(c.LegendMS.begin(), c.LegendMS.end()));
        RegistryData::SetValue(key, "FixingExtremums", uint32_t(c.FixingExtremums));
        return true;
      },
      WarnWhenWriteFails());
}

void TChannelSettingsStore::SaveChannelParameters(
    const ChannelConfig& config, int32_t channelIndex,
    std::span<const std::pair<const char*, uint32_t>> extra) const {
  // What is written, copied: the change runs on the writer thread.
  struct Sensor {
    uint32_t MaxY, MinY, GraphColor;
  };
  std::array<Sensor, kSensorCount> sensors{};
  for (int m = 0; m < kSensorCount; ++m) {
    const SensorConfig& s = config.Sensors[size_t(m)];
    // Whole numbers: the fraction is dropped (99.9 -> 99, -0.5 -> 0).
    sensors[size_t(m)] = {Dword(int32_t(std::trunc(s.MaxY))), Dword(int32_t(std::trunc(s.MinY))),
                          Dword(s.GraphColor)};
  }
  // The names arrive as plain pointers, so they are copied into strings that live as long as the
  // queued change.
  std::vector<std::pair<std::string, uint32_t>> extras;
  for (const auto& [name, value] : extra) extras.emplace_back(name, value);
  std::string factors;
  MultiplierFactorsToString(factors, config.MultiplierFactors);
  // channelIndex counts from 0 and the key from 1: index 0 writes to Kanal1 under Config. This is
  // a different key from the one WindowKey gives, so display settings and window state are queued
  // under separate names.
  const std::string channelKey = std::string(kRoot) + "\\Config\\Kanal" + std::to_string(channelIndex + 1);
  hive_.UpdateLater(
      channelKey,
      [channelKey, period = uint32_t(config.SpeedMeasurementPeriod), minimum = uint32_t(config.MinimumSpeed),
       external = uint32_t(config.VneshnDatchSkor != 0 ? 1 : 0), factors = std::move(factors),
       extras = std::move(extras), sensors](RegistryData& d) {
        RegistryData::Key& key = d.CreateKey(channelKey);
        RegistryData::SetValue(key, "SpeedMeasurementPeriod", period);
        RegistryData::SetValue(key, "MinimumSpeed", minimum);
        for (const auto& [name, value] : extras) RegistryData::SetValue(key, name, value);
        RegistryData::SetValue(key, "VneshnDatchSkor", external);
        RegistryData::SetValue(key, "MultiplierFactors_SZ", factors);
        // The subkeys count from 1 while the array counts from 0, so Sensor1 takes sensors[0].
        // They are written in the same change as the channel's own values.
        for (int m = 1; m <= kSensorCount; ++m) {
          const Sensor& s = sensors[size_t(m - 1)];
          RegistryData::Key& sensor = d.CreateKey(channelKey + "\\Sensor" + std::to_string(m));
          RegistryData::SetValue(sensor, "MaxY", s.MaxY);
          RegistryData::SetValue(sensor, "MinY", s.MinY);
          RegistryData::SetValue(sensor, "GraphColor", s.GraphColor);
        }
        return true;
      },
      WarnWhenWriteFails());
}
