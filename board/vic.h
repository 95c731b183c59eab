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
#pragma once

#include <cstdint>

namespace board {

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
  uint32_t Read(uint32_t offset, uint32_t raw) const;
  // Returns true when the write changed the controller's state.
  bool Write(uint32_t offset, uint32_t value);
  void WriteVector(unsigned slot, uintptr_t handler) { vector_[slot] = handler; }
  bool EndOfInterrupt();

 private:
  int Winner(uint32_t raw) const;

  uint32_t enable_ = 0, select_ = 0, soft_ = 0, protection_ = 0, priority_mask_ = 0xFFFF;
  uintptr_t vector_[32];
  uint8_t priority_[32];
  uint16_t in_service_ = 0;     // bit p: an interrupt of priority p is in service
  uint8_t slot_in_service_[16] = {};
  uintptr_t last_vector_ = 0;   // the vector the last acknowledge gave
  bool stale_vector_ = false;   // nothing to give: answer last_vector_ instead of 0
};

}  // namespace board
