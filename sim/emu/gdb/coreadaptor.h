// The adaptor onto the emulated core: the core as the protocol sees it
// (GdbTarget over EmuTarget): registers of the current mode, the memory map
// with side-effect-free peripheral reads, breakpoints and watchpoints, and
// the board's monitor commands (time, stats, reset).
#pragma once

#include "sim/emu/debug/debugcore.h"
#include "sim/emu/emulator.h"
#include "sim/emu/gdb/protocol.h"

namespace sim::gdb {

class CoreAdaptor final : public GdbTarget {
 public:
  explicit CoreAdaptor(EmuTarget& target) : target_(target) {}

  uint32_t ReadRegister(unsigned n) override { return target_.ReadRegister(n); }
  void WriteRegister(unsigned n, uint32_t value) override { target_.WriteRegister(n, value); }
  bool ReadMemory(uint32_t address, uint8_t* data, size_t length) override {
    return target_.PeekMemory(address, data, length);
  }
  bool WriteMemory(uint32_t address, const uint8_t* data, size_t length) override {
    return target_.PokeMemory(address, data, length);
  }
  bool SetBreakpoint(uint32_t address, bool on) override { return target_.Debug().SetBreakpoint(address, on); }
  bool SetWatchpoint(uint32_t address, uint32_t length, emu::WatchKind kind, bool on) override {
    return target_.Debug().SetWatchpoint(address, length, kind, on);
  }
  std::string Monitor(const std::string& command) override;

 private:
  EmuTarget& target_;
};

// The signal a fault shows as: SIGILL, SIGSEGV, SIGBUS or SIGTRAP.
Signal FaultSignal(FaultKind kind);

}  // namespace sim::gdb
