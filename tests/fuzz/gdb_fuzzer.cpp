// Fuzzes the GDB server's packet parser and command dispatch: the input is
// the byte stream a debugger sends. Every complete packet goes through the
// protocol against a small fake core; every reply must frame and unframe to
// itself, and nothing may read or write the fake core outside what it has.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/emu/gdb/packet.h"
#include "sim/emu/gdb/protocol.h"

namespace {

using sim::gdb::GdbTarget;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// Registers, 256 bytes of memory at 0x40000000, a breakpoint table of 4.
class FakeCore final : public GdbTarget {
 public:
  static constexpr uint32_t kBase = 0x40000000u;
  static constexpr size_t kSize = 256;

  uint32_t ReadRegister(unsigned n) override {
    Require(n < kRegisters);
    return regs_[n];
  }
  void WriteRegister(unsigned n, uint32_t value) override {
    Require(n < kRegisters);
    regs_[n] = value;
  }
  bool ReadMemory(uint32_t address, uint8_t* data, size_t length) override {
    if (!Inside(address, length)) return false;
    std::memcpy(data, memory_ + (address - kBase), length);
    return true;
  }
  bool WriteMemory(uint32_t address, const uint8_t* data, size_t length) override {
    if (!Inside(address, length)) return false;
    std::memcpy(memory_ + (address - kBase), data, length);
    return true;
  }
  bool SetBreakpoint(uint32_t, bool on) override {
    if (on && breakpoints_ == 4) return false;
    breakpoints_ += on ? 1 : (breakpoints_ > 0 ? -1 : 0);
    return true;
  }
  bool SetWatchpoint(uint32_t, uint32_t length, sim::emu::WatchKind, bool) override { return length <= 8; }
  std::string Monitor(const std::string& command) override { return "ran '" + command + "'\n"; }

 private:
  static bool Inside(uint32_t address, size_t length) {
    return length <= kSize && address >= kBase && address - kBase <= kSize - length;
  }
  uint32_t regs_[kRegisters] = {};
  uint8_t memory_[kSize] = {};
  int breakpoints_ = 0;
};

// A reply as the debugger receives it: one packet with the same payload.
void CheckFraming(const std::string& payload) {
  std::string framed = sim::gdb::EncodePacket(payload);
  sim::gdb::PacketReader reader;
  size_t packets = 0;
  for (size_t i = 0; i < framed.size(); ++i) {
    sim::gdb::PacketReader::Event e = reader.Feed(static_cast<uint8_t>(framed[i]));
    if (e == sim::gdb::PacketReader::Event::kPacket) {
      ++packets;
      Require(i + 1 == framed.size());
      Require(reader.Payload() == payload);
    } else {
      Require(e == sim::gdb::PacketReader::Event::kNone);
    }
  }
  Require(packets == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeCore core;
  sim::gdb::Session session(&core);
  sim::gdb::PacketReader reader;
  for (size_t i = 0; i < size; ++i) {
    if (reader.Feed(data[i]) != sim::gdb::PacketReader::Event::kPacket) continue;
    Require(reader.Payload().size() <= sim::gdb::kMaxPayload);
    std::string reply;
    sim::gdb::Action action;
    bool has_reply = session.Handle(reader.Payload(), &reply, &action);
    if (has_reply) {
      // A reply fits what the debugger was told it may be.
      Require(reply.size() <= 2 * sim::gdb::kMaxPayload);
      if (reply.size() <= sim::gdb::kMaxPayload) CheckFraming(reply);
    }
    if (action == sim::gdb::Action::kContinue || action == sim::gdb::Action::kStep) {
      sim::gdb::StopReport stop;
      stop.watch = (data[i] & 1) != 0;
      CheckFraming(session.Stopped(stop));
    }
  }
  return 0;
}
