// Command-line options of the simulators (zorilan-sim, zorilan-emu).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/board.h"
#include "boardconfig.h"
#include "sim/common/settingsrecord.h"

namespace sim {

enum class NetMode : uint8_t { kSlirp, kTap, kNone };
enum class SerialMode : uint8_t { kStdio, kPty, kTcp };
enum class ClockMode : uint8_t { kRealtime, kVirtual };

struct Options {
  std::string image;  // ELF path (emulator only)
  NetMode net = NetMode::kSlirp;
  uint16_t host_port = 20001;  // --net slirp:PORT
  std::string tap_name;        // --net tap:NAME
  SerialMode serial = SerialMode::kStdio;
  uint16_t serial_port = 0;  // --serial tcp:PORT
  bool serial_wait = false;  // --serial pty,wait / tcp:PORT,wait: in reset until a client comes
  ClockMode clock = ClockMode::kRealtime;
  board::Cycles run_for = board::kNever;  // --run-for, in board cycles
  board::PhyConfig phy;                   // --phy
  board::EmacConfig emac;                 // --emac
  board::Cycles hang_at = board::kNever;  // --fault hang-at=SECONDS
  std::string pcap_path;                  // --pcap ("-": standard output)
  std::string trace_path;                 // --trace-regs
  bool stats = false;
  // The chip on the board (--chip): the one the firmware is built for unless
  // given.
#if defined(BOARD_CHIP_LPC2378)
  board::Chip chip = board::Chip::kLPC2378;
#else
  board::Chip chip = board::Chip::kLPC2368;
#endif
  bool boot_loader_clock = false;  // --start boot-loader
  bool gdb = false;                // --gdb tcp:PORT, PORT or unix:PATH (emulator only)
  uint16_t gdb_port = 0;           // 0: any free port (the one taken is printed)
  std::string gdb_socket;          // unix:PATH: a local socket instead of TCP
  bool gdb_wait = false;           // --gdb-wait: held at the reset vector until the debugger continues
  // --timing (emulator only): "flat", "cycles" (board time from the cycle
  // model), or empty when not given.
  std::string timing;
  // --set NAME=VALUE, in order: settings tried on the board, in the
  // firmware's settings record, without changing the image file.
  SettingAssignments settings;
  // The record with them applied, once the simulator has read the image's
  // (unset without --set: the target keeps the record it has).
  std::optional<SettingsRecord> settings_record;
};

enum class ParseResult : uint8_t { kRun, kHelp, kVersion, kError };

// Parses argv[1..argc-1] into `options` (which holds the defaults on entry).
// On kError, `error` is one line naming the bad option or value.
ParseResult ParseOptions(int argc, char** argv, bool needs_image, Options* options, std::string* error);

// A plain decimal number up to `max` (no sign, no spaces; leading zeros allowed).
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value);
// Plain decimal seconds of board time ("10", "2.5"; no sign, exponent, inf
// or nan), more than none.
bool ParseSeconds(const std::string& text, board::Cycles* cycles);

// Parses the --phy list (comma-separated keywords) into `phy`.
bool ParsePhy(const std::string& text, board::PhyConfig* phy, std::string* error);

// Parses the --emac list (comma-separated keywords) into `emac`.
bool ParseEmac(const std::string& text, board::EmacConfig* emac, std::string* error);

// Parses the --fault list (hang-at=SECONDS) into `options`.
bool ParseFault(const std::string& text, Options* options, std::string* error);

// The --help text.
std::string Usage(const char* program, bool needs_image);

}  // namespace sim
