// Command-line options of the simulators (zorilan-sim, zorilan-emu).
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "boardconfig.h"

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
  ClockMode clock = ClockMode::kRealtime;
  board::Cycles run_for = board::kNever;  // --run-for, in board cycles
  board::PhyConfig phy;                   // --phy
  board::Cycles hang_at = board::kNever;  // --fault hang-at=SECONDS
  std::string pcap_path;                  // --pcap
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
  bool gdb = false;                // --gdb tcp:PORT (emulator only)
  uint16_t gdb_port = 0;           // 0: any free port (the one taken is printed)
  bool gdb_wait = false;           // --gdb-wait: held at the reset vector until the debugger continues
};

enum class ParseResult : uint8_t { kRun, kHelp, kVersion, kError };

// Parses argv[1..argc-1] into `options` (which holds the defaults on entry).
// On kError, `error` is one line naming the bad option or value.
ParseResult ParseOptions(int argc, char** argv, bool needs_image, Options* options, std::string* error);

// Parses the --phy list (comma-separated keywords) into `phy`.
bool ParsePhy(const std::string& text, board::PhyConfig* phy, std::string* error);

// The --help text.
std::string Usage(const char* program, bool needs_image);

}  // namespace sim
