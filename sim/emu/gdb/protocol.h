// GDB remote protocol commands for one ARM7TDMI core: registers r0-r15 and
// cpsr (with a target description), memory, breakpoints and watchpoints,
// resume requests, queries and monitor commands. Pure: it works on a
// GdbTarget and packet payloads, so it can be fuzzed without a core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/emu/debug/debugstop.h"

namespace sim::gdb {

// Signal numbers of the protocol (gdb's own numbering, not the host's).
enum class Signal : uint8_t { kInt = 2, kIll = 4, kTrap = 5, kBus = 10, kSegv = 11 };

// What the core shows the debugger.
class GdbTarget {
 public:
  virtual ~GdbTarget() = default;
  static constexpr unsigned kRegisters = 17;  // r0-r15, cpsr
  virtual uint32_t ReadRegister(unsigned n) = 0;
  virtual void WriteRegister(unsigned n, uint32_t value) = 0;
  virtual bool ReadMemory(uint32_t address, uint8_t* data, size_t length) = 0;
  virtual bool WriteMemory(uint32_t address, const uint8_t* data, size_t length) = 0;
  virtual bool SetBreakpoint(uint32_t address, bool on) = 0;
  virtual bool SetWatchpoint(uint32_t address, uint32_t length, emu::WatchKind kind, bool on) = 0;
  // A monitor command's output (always ends in a line feed).
  virtual std::string Monitor(const std::string& command) = 0;
};

// What the debugger asked for besides its reply.
enum class Action : uint8_t { kNone, kContinue, kStep, kKill, kDetach };

struct StopReport {
  Signal signal = Signal::kTrap;
  bool watch = false;
  emu::WatchKind kind = emu::WatchKind::kWrite;
  uint32_t data_address = 0;
};

class Session {
 public:
  explicit Session(GdbTarget* target) : target_(target) {}

  // Handles one packet payload. Returns false when no reply goes out now
  // (a resume: the reply is the stop report; a kill). Sets *action.
  bool Handle(const std::string& payload, std::string* reply, Action* action);

  // The reply that tells the debugger the core stopped; remembered for '?'.
  std::string Stopped(const StopReport& report);
  // Acknowledgements are off after QStartNoAckMode.
  bool NoAck() const { return no_ack_; }

 private:
  std::string ReadRegisters();
  std::string WriteRegisters(const std::string& hex);
  std::string ReadOneRegister(const std::string& args);
  std::string WriteOneRegister(const std::string& args);
  std::string ReadMemory(const std::string& args);
  std::string WriteMemory(const std::string& args, bool binary);
  std::string Breakpoint(const std::string& args, bool insert);
  std::string Query(const std::string& payload);
  // c/s/C/S: an optional resume address (after a signal and ';' for C/S).
  bool Resume(const std::string& args, bool with_signal);
  bool Continue(const std::string& actions, std::string* reply, Action* action);

  GdbTarget* target_;
  std::string last_stop_ = "S05";
  bool no_ack_ = false;
};

// The target description gdb reads with qXfer:features:read:target.xml.
extern const char kTargetXml[];

}  // namespace sim::gdb
