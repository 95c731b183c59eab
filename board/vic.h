// Vectored interrupt controller: enables, IRQ/FIQ selection, software
// interrupts, 32 vectors with priorities 0 (highest) to 15, and the
// in-service state that VICVectAddr reads (acknowledge) and writes (end of
// interrupt) move. While an interrupt of priority p is in service, only
// sources of a priority numerically below p reach the IRQ output.
//
// Late mask (an option of the board): what VICVectAddr reads when the core
// took an IRQ whose request was masked before the read is not documented
// for this VIC; the model answers 0, or the last vector it gave (stale), as
// the board is set.
//
// A write of VICVectAddr ends the interrupt in service; one while none is
// in service is a guest error (the manual warns that it can cause wrong
// operation), once start-up is over: from the first source enabled on,
// so that the start-up's own clears of a VIC it found as a reset, a boot
// loader or a debugger left it are not counted.
//
// Lines: 32 source inputs (the board wires Timer0 to 4, Timer1 to 5, UART0
// to 6, the Ethernet controller to 21), the IRQ output to the core. Not
// emulated: FIQ delivery (VICFIQStatus reads, nothing takes it), the
// protection of VICProtection against user-mode accesses.
#pragma once

#include <cstdint>

#include "board/guesterrors.h"

namespace board {

struct StateDigest;

// Register offsets in the VIC block. VICVectAddr0-31 and VICVectPriority0-31
// are word arrays from kVicVectAddr0 and kVicVectPriority0.
enum VicRegister : uint32_t {
  kVicIRQStatus = 0x000,
  kVicFIQStatus = 0x004,
  kVicRawIntr = 0x008,
  kVicIntSelect = 0x00C,
  kVicIntEnable = 0x010,
  kVicIntEnClr = 0x014,
  kVicSoftInt = 0x018,
  kVicSoftIntClr = 0x01C,
  kVicProtection = 0x020,
  kVicSWPriorityMask = 0x024,
  kVicVectAddr0 = 0x100,
  kVicVectPriority0 = 0x200,
  kVicVectAddr = 0xF00,
};
constexpr unsigned kVicSlots = 32;
// VICVectPriority: 0 (highest) to 15. VICSWPriorityMask: a bit per priority.
// VICProtection: bit 0.
constexpr uint32_t kVicPriorityMask = 0xF, kVicSWPriorityMaskBits = 0xFFFF, kVicProtectionBit = 1u << 0;

class VicModel {
 public:
  VicModel() { Reset(); }
  void Reset();
  // `raw` is the level of every source line (bit n = channel n).
  bool Asserted(uint32_t raw) const { return Winner(raw) >= 0; }
  // A read of VICVectAddr: puts the winner in service and returns its vector;
  // without a winner it returns the vector in service (or 0) and changes nothing.
  uintptr_t Acknowledge(uint32_t raw, bool* acknowledged);
  void SetStaleVector(bool stale) { stale_vector_ = stale; }
  void SetGuestErrors(GuestErrorLog* log) { errors_ = log; }
  // As a boot loader may leave it (BoardConfig::boot_loader_vic): `slot`
  // enabled, its software interrupt pending, `vector` in its vector
  // register; the firmware's start-up is still to come.
  void LeaveAsBootLoader(unsigned slot, uintptr_t vector) {
    enable_ |= 1u << slot;
    soft_ |= 1u << slot;
    vector_[slot] = vector;
  }
  uint32_t Read(uint32_t offset, uint32_t raw) const;
  // Returns true when the write changed the controller's state.
  bool Write(uint32_t offset, uint32_t value);
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;
  void WriteVector(unsigned slot, uintptr_t handler) { vector_[slot] = handler; }
  bool EndOfInterrupt();

 private:
  int Winner(uint32_t raw) const;

  uint32_t enable_ = 0, select_ = 0, soft_ = 0, protection_ = 0, priority_mask_ = kVicSWPriorityMaskBits;
  uintptr_t vector_[kVicSlots];
  uint8_t priority_[kVicSlots];
  uint16_t in_service_ = 0;  // bit p: an interrupt of priority p is in service
  uint8_t slot_in_service_[16] = {};
  uintptr_t last_vector_ = 0;  // the vector the last acknowledge gave
  bool stale_vector_ = false;  // nothing to give: answer last_vector_ instead of 0
  bool started_ = false;       // a source has been enabled: start-up is over
  GuestErrorLog* errors_ = nullptr;
};

}  // namespace board
