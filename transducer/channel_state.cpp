/*
 * Turns channel flags, decoder type codes and dates into decisions, as free functions that share
 * no state. The same four flags give both the indicator colour and the blocked state, and the
 * blocked state then limits which commands ChannelActionsFor enables. ZeroSettingUnavailableText
 * calls ChannelActionsFor itself, so its text follows the same table. The folder functions at the
 * end are the ones that touch the disk.
 */
#include "transducer/channel_state.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "decoders/decoder_codes.h"
#include "decoders/multi_component_types.h"

namespace transducer {

TColor IndicatorColour(const ChannelStateFlags& f) {
  if (f.ChannelFault) return clBlack;
  if (f.DecoderOff) return clGray;
  if (f.DatchikOff) return clAqua;
  if (f.ServiceInfoValid) return clLime;
  return clYellow;
}

// True exactly when IndicatorColour gives something other than lime, so a change to one function
// needs the same change in the other.
bool ChannelBlocked(const ChannelStateFlags& f) {
  return f.ChannelFault || f.DecoderOff || f.DatchikOff || !f.ServiceInfoValid;
}

ChannelActions ChannelActionsFor(int32_t type, bool blocked, bool measuring, bool calibrationComputer) {
  ChannelActions a;
  if (type == kTypeSimulatorD34) {  // the simulator's manual operation, also while blocked
    a.AManualOperation = true;
    return a;
  }
  if (blocked) return a;
  // Calibration and transducer parameters are offered for the types below that use this value only
  // while no measurement runs; zero setting does not depend on it.
  const bool idle = !measuring;
  switch (type) {
    case kTypeD14Usb:
    case kTypeD24Usb:
    case kTypeD34Usb:
      a.ANull = true;
      a.AManualOperation = true;
      a.AKalibrovka = a.AParamDatch = idle;
      break;
    case kTypeIndicatorD31Usb:
    case kTypeIndicatorD31Rs232:
    case kTypeIndicatorD31Rs485:
    case kTypeIndicatorD31Ethernet:
    case kTypeIndicatorD31Vcom:
      // These indicators get zero setting only with the calibration computer flag; without it
      // ZeroSettingUnavailableText refers the user to the indicator.
      a.ANull = calibrationComputer;
      a.AManualOperation = true;
      a.AKalibrovka = a.AParamDatch = idle;
      break;
    case kTypeD15Modbus:
    case kTypeD28Ethernet:
    case kTypeD27Rs485:
    case kTypeD21Rs232:
    case kTypeD31Rs232:
    case kTypeD35Rs485:
      a.ANull = true;
      a.AManualOperation = true;
      break;
    case kTypeD38Usb:
      a.ANull = true;
      a.AParamDatch = true;
      break;
    case kTypeSimulatorD38:
    case kTypeD38Rs485:
    case kTypeIndicatorD38Vcom:
    case kTypeD38Ethernet:
      a.AParamDatch = true;
      break;
    case kTypeIndicatorS73Can:
    case kTypeIndicatorS73Usb:
      a.AParamDatch = true;
      a.ACalibrationFactors = true;
      break;
    case kTypeS66WGWifi:
      a.ANull = true;
      break;
    default:  // 2, 3, 12, 22 and codes above 26
      break;
  }
  return a;
}

std::string ZeroSettingUnavailableText(int32_t type, bool blocked, bool calibrationComputer) {
  // Asked as if the channel were not blocked, which separates what the type can do from its
  // present state. A blocked kTypeD14Usb gets the "not ready" text, while kTypeIndicatorD31Usb
  // without the calibration flag gets the indicator text, blocked or not.
  if (ChannelActionsFor(type, false, false, calibrationComputer).ANull)
    return blocked ? "Установка нуля недоступна: декодер или датчик канала не готов" : "";
  switch (type) {
    case kTypeSimulatorD34:
    case kTypeSimulatorD38:
      return "Установка нуля недоступна: канал работает с имитатором декодера";
    case kTypeIndicatorD31Usb:
    case kTypeIndicatorD31Rs232:
    case kTypeIndicatorD31Rs485:
    case kTypeIndicatorD31Ethernet:
    case kTypeIndicatorD31Vcom:
    case kTypeIndicatorD31Can:
    case kTypeIndicatorS73Can:
    case kTypeIndicatorS73Usb:
    case kTypeIndicatorD38Vcom:
      return "Установка нулей выполняется в индикаторе";
    default:
      return "Установка нуля недоступна для декодера этого типа";
  }
}

ChannelWindowKind DecideChannelWindowKind(int32_t type, int32_t servedType) {
  if (IsMultiComponentDecoderType(type)) return ChannelWindowKind::MultiDynamic;
  if (type == kTypeRemote && IsMultiComponentDecoderType(servedType)) return ChannelWindowKind::MultiDynamic;
  return ChannelWindowKind::SingleDynamic;
}

std::vector<int32_t> ChannelCreationOrder(int32_t kolKan, const std::vector<bool>& identified) {
  std::vector<int32_t> order;
  // The first pass takes the identified channels, the second the rest. With kolKan 4 and
  // identified {false, true, false, true} the order is 2, 4, 1, 3.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t n = 1; n <= kolKan; ++n) {
      // A channel beyond the end of the vector counts as not identified, so a short vector still
      // yields every channel once.
      const bool id =
          static_cast<size_t>(n - 1) < identified.size() && identified[static_cast<size_t>(n - 1)];
      if (id == (pass == 0)) order.push_back(n);
    }
  return order;
}

namespace fs = std::filesystem;

fs::path DayArchiveFolder(const fs::path& arxdir, int year, int month, int day) {
  static constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char monthName[16];
  // The remainders keep the index and the digits in range: month 0 gives DEC, month 13 gives JAN,
  // and year 2024 gives 24.
  std::snprintf(monthName, sizeof monthName, "%s-%02d", kMonths[static_cast<size_t>((month - 1 + 12) % 12)],
                ((year % 100) + 100) % 100);
  char dayName[8];
  std::snprintf(dayName, sizeof dayName, "D%02d", ((day % 100) + 100) % 100);
  return arxdir / monthName / dayName;
}

bool MakeDayArchiveFolder(const fs::path& arxdir, int year, int month, int day, fs::path& folder,
                          archive::ArchiveFileIo* io) {
  folder = DayArchiveFolder(arxdir, year, month, day);
  archive::ArchiveFileIo& files = io != nullptr ? *io : archive::PosixArchiveFileIo();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  const fs::path month_ = folder.parent_path();
  // The month folder comes first because the day folder is created inside it.
  if (!fs::is_directory(month_, ec)) files.MakeFolder(month_.string());
  files.MakeFolder(folder.string());
  // Success is judged by looking at the disk again, so a folder that another program made in the
  // meantime also counts.
  return fs::is_directory(folder, ec);
}

// Only picks a name and creates nothing: until the file is written, a second call returns the same
// name.
fs::path ProtocolFileBeside(const fs::path& unreadable) {
  const fs::path stem = unreadable.stem();
  const fs::path ext = unreadable.extension();
  std::error_code ec;
  for (int i = 1;; ++i) {
    fs::path candidate = unreadable.parent_path() / (stem.string() + "-" + std::to_string(i) + ext.string());
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

}  // namespace transducer
