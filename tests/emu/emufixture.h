// A test program (assembled from programs/) on a fresh board under the
// emulator, with what it sent on the serial line and the result words it
// stored at the start of SRAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim/emu/emulator.h"

namespace emutest {

// The ARM image the emu-labelled cases run: ZORILAN_ELF, or the build's own.
inline std::string ImagePath() {
  const char* from_env = std::getenv("ZORILAN_ELF");
  return from_env != nullptr && *from_env != '\0' ? from_env : EMU_REAL_IMAGE;
}

constexpr uint32_t kResults = 0x40000000u;
constexpr board::Cycles kCpi = sim::kCyclesPerInstruction;  // under flat timing

// Two cycles per instruction, for the checks whose bounds are counted in
// instructions (the emulator's default is the cycle model).
inline sim::EmuOptions FlatTiming(sim::EmuOptions options = {}) {
  options.timing = sim::Timing::kFlat;
  return options;
}

inline std::string ProgramPath(const std::string& name) { return std::string(EMU_PROGRAM_DIR) + "/" + name + ".elf"; }

// The test programs set no clocks: they run at 48 MHz from the first
// instruction, as the start-up leaves the chip.
inline sim::EmuOptions AtFullSpeed(sim::EmuOptions options) {
  options.clocks_started = true;
  return options;
}

struct Program {
  explicit Program(const std::string& name, const sim::EmuOptions& options = {},
                   const board::BoardConfig& config = board::BoardConfig{})
      : emu(sim::MakeEmulator(config, ProgramPath(name), AtFullSpeed(options))) {
    emu->Board().SetSerialSink([this](board::Cycles when, uint8_t byte) {
      serial.push_back(static_cast<char>(byte));
      serial_times.push_back(when);
    });
  }

  uint32_t Result(uint32_t offset) {
    uint32_t v = 0;
    EXPECT_TRUE(emu->ReadMemory(kResults + offset, &v, sizeof v));
    return v;
  }

  uint32_t Symbol(const std::string& name) {
    uint32_t address = 0;
    EXPECT_TRUE(emu->SymbolAddress(name, &address)) << name;
    return address;
  }

  void Run(board::Cycles until) {
    emu->RunUntil(until);
    ASSERT_FALSE(emu->Faulted()) << emu->FaultReport();
  }

  std::unique_ptr<sim::EmuTarget> emu;
  std::string serial;
  std::vector<board::Cycles> serial_times;
};

}  // namespace emutest
