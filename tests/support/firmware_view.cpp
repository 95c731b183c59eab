/*
 * Reads the firmware's counters and input position from one of two places: emulator memory, at
 * symbol addresses looked up once in the constructor, or the variables of the native build itself.
 * Both ways fill the same structs, so callers need not know which target runs. PassWatch builds on
 * this and turns successive polls into per-pass maxima by comparing each poll with the one before.
 */
#include "firmware_view.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "drivers/uart0.h"
#include "sim/native/machine.h"
#ifdef ZORILAN_HAVE_EMU
#include "sim/emu/emulator.h"
#endif

namespace systest {

namespace {

#ifdef ZORILAN_HAVE_EMU
// The cast is unchecked: call this only for an emulated target. FirmwareView tests emulated_
// before each use.
sim::EmuTarget& Emu(sim::Target& target) { return static_cast<sim::EmuTarget&>(target); }

uint32_t Address(sim::Target& target, const char* symbol) {
  uint32_t address = 0;
  if (!Emu(target).SymbolAddress(symbol, &address)) throw std::runtime_error(std::string("no symbol ") + symbol);
  return address;
}

template <typename T>
T Read(sim::Target& target, uint32_t address) {
  T value{};
  if (!Emu(target).ReadMemory(address, &value, sizeof value)) throw std::runtime_error("unreadable firmware memory");
  return value;
}
#endif

}  // namespace

FirmwareView::FirmwareView(sim::Target& target, bool emulated) : target_(target), emulated_(emulated) {
#ifdef ZORILAN_HAVE_EMU
  if (emulated_) {
    drops_ = Address(target_, "UART0OutDrops");
    input_ = Address(target_, "UART0InpBuffer");
    receive_drops_ = Address(target_, "EMACDropCounters");
  }
#endif
}

SerialState FirmwareView::Serial() const {
  SerialState s;
#ifdef ZORILAN_HAVE_EMU
  if (emulated_) {
    // The offsets come from this build's struct layout, so it has to match the ARM image's.
    s.dropped_lines = Read<uint32_t>(target_, drops_ + offsetof(OutSerialDropRecT, DroppedLines));
    s.dropped_output = Read<uint32_t>(target_, drops_ + offsetof(OutSerialDropRecT, DroppedOutput));
    s.input_read = Read<uint16_t>(target_, input_ + offsetof(InpSerialBufferRecT, RdDataPointer));
    return s;
  }
#endif
  s.dropped_lines = UART0OutDrops.DroppedLines;
  s.dropped_output = UART0OutDrops.DroppedOutput;
  s.input_read = UART0InpBuffer.RdDataPointer;
  return s;
}

EMACDropCountersRecT FirmwareView::DropCounters() const {
#ifdef ZORILAN_HAVE_EMU
  if (emulated_) return Read<EMACDropCountersRecT>(target_, receive_drops_);
#endif
  return EMACDropCounters;
}

void FirmwareView::SetIdleJumps(bool on) {
#ifdef ZORILAN_HAVE_EMU
  if (emulated_) {
    Emu(target_).SetIdleJumps(on);
    return;
  }
#endif
  sim::native::Machine::Current()->SetIdleJumps(on);
}

void PassWatch::AtPoll(board::Cycles when, uint64_t instructions, const FirmwareView& view) {
  const uint16_t read = view.Serial().input_read;
  // The first poll after a Reset only sets the baseline, since a pass needs two polls.
  if (seen_) {
    ++passes_;
    longest_ = std::max(longest_, when - last_);
    most_instructions_ = std::max(most_instructions_, instructions - last_instructions_);
    // Adding the ring size first keeps the difference right across the wrap: with a size of 100,
    // moving from 95 to 5 gives (5 + 100 - 95) % 100 = 10.
    most_taken_ = std::max<unsigned>(most_taken_, (read + InpSerialBuffSize - last_read_) % InpSerialBuffSize);
  }
  seen_ = true;
  last_ = when;
  last_instructions_ = instructions;
  last_read_ = read;
}

}  // namespace systest
