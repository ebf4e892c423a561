// Sensor passports from outside: a passport file ("*.p", 212, 156 or 88 bytes) and the catalogue
// "sensors.dat" (88- or 212-byte records). A 212-byte passport read and written again keeps every
// byte; the file name a passport is saved under never leaves its folder; each catalogue record is
// looked up by its serial number as a channel looks its transducer up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoders/sensor_params.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  SensorPassport passport;
  if (ParseSensorPassport(bytes, passport)) {
    if (size == kPassportSize) {
      const PassportImage again = SerializeSensorPassport(passport);
      if (!std::equal(again.begin(), again.end(), data)) __builtin_trap();
    }
    if (!IsPlainFileName(PassportFileName(passport))) __builtin_trap();
  }

  const std::filesystem::path folder = fuzzsupport::Scratch::Folder() / "Sensors";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  fuzzsupport::WriteFile(folder / "sensors.dat", bytes);
  fuzzsupport::WriteFile(folder / "T20-1000 12345.p", bytes);
  CSensorParams sensors(folder);
  SensorPassport read;
  sensors.ReadPassport("T20-1000 12345.p", read);
  const uint32_t count = sensors.LoadCatalogue("sensors.dat");
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    const SensorPassport& record = sensors.CatalogueRecord(i);
    if (!IsPlainFileName(PassportFileName(record))) __builtin_trap();
    SensorPassport found;
    sensors.GetSensorParams(record.SerialNumber, found);
  }
  return 0;
}
