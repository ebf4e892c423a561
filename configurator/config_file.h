// Configuration files (".ctr"): the editor's configuration in memory as ini text, so that it can
// be kept, exchanged and loaded again. Written and read through the archive's TIniFile
// (Windows-1251, CR LF, updated in place: sections and keys the editor does not write stay).
//
// Sections: "Global" (16 keys), "1" .. "8" (32 keys each, all eight channels whatever the count)
// and "<n>.Sensor<m>" (MaxY, MinY, GraphColor). Rates are stored as their index in the serial
// speed table and the CAN bit-rate table; MaxY and MinY as integers (truncated toward zero).
// RollerDiameter, ToolPositionVisible and Fenwey are not carried: they live in the store only.
//
// The reader has its own defaults (a missing file or key, or a text that is no number, gives the
// key's default), reads "Global" and then channels 1 .. KolKan only; channels above the count and
// the fields the file does not carry keep what memory held. Guards, each with a log line: KolKan
// is bounded to 1..8; a rate index off its table keeps the rate; a number that does not fit its
// field gives the key's default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "configurator/config_io.h"

class TIniFile;

namespace configurator {

inline constexpr const char* kConfigFileGlobalSection = "Global";

// The section names of channel n (1..8) and of its sensor m (1..8).
std::string FileChannelSection(int n);
std::string FileSensorSection(int n, int m);

// Writes into the ini object (the file is saved by the caller).
void WriteConfigToIni(TIniFile& ini, const GlobalSettings& g, const ChannelTable& channels,
                      int decodersNumber);
// Reads from the ini object.
void ReadConfigFromIni(const TIniFile& ini, GlobalSettings& g, ChannelTable& channels, int& decodersNumber);

// Loads the file (an existing one is updated in place), writes and saves it. 0, or the system
// error code of the load or the save; a file that exists but cannot be read is left untouched.
int32_t WriteConfigToFile(const std::filesystem::path& file, const GlobalSettings& g,
                          const ChannelTable& channels, int decodersNumber);
// A file that cannot be read gives the defaults of the tables, without a message.
void ReadConfigFromFile(const std::filesystem::path& file, GlobalSettings& g, ChannelTable& channels,
                        int& decodersNumber);

}  // namespace configurator
