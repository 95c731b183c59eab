// The board's settings record as the simulators read and patch it: the 48
// bytes at flash address 0x200 of the ARM image (or the native build's own
// record), in the layout of format version 1 (firmware/app/boardsettings.h).
// `--set NAME=VALUE` changes a setting with the rules the build and the
// image tools apply (cmake/boardsettings.table, turned into boardrules.h by
// the build), so a value the build refuses is refused here with the same
// message; the check word is zlib's CRC-32, as the tools write it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

constexpr uint32_t kSettingsAddress = 0x200;
constexpr size_t kSettingsSize = 48;
using SettingsRecord = std::array<uint8_t, kSettingsSize>;
using SettingAssignments = std::vector<std::pair<std::string, std::string>>;  // NAME=VALUE, in order

// The settings a record holds (or a build has), as the network around the
// board needs them.
struct BoardSettings {
  std::array<uint8_t, 6> mac{};
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint16_t port = 0;
  uint16_t flush_size = 0;
  uint16_t flush_delay_ticks = 0;
};

BoardSettings DecodeSettings(const SettingsRecord& record);
// This host build's settings (its boardconfig.h): the values an unpatched
// image of the same build runs with.
BoardSettings BuildSettings();

// Why the firmware refuses the record at start-up (wrong magic, format
// version or check word, or a value its checks refuse), or empty when it
// takes its settings from it.
std::string SettingsProblem(const SettingsRecord& record);

// Sets each NAME=VALUE in the record and writes its check word. False, with
// one line in *error, for a record the firmware would not read, an unknown
// setting or a value the rules refuse; the record is then unchanged.
bool ApplySettings(const SettingAssignments& settings, SettingsRecord* record, std::string* error);

// Writes the check word of the record's bytes (for tests that build records).
void SealSettings(SettingsRecord* record);

}  // namespace sim
