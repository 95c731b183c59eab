/*
 * Models a vectored interrupt controller whose state moves only through calls. The caller passes
 * the raw line levels in each time, because they are not stored here. Winner picks the slot to
 * serve, Acknowledge puts its priority in service, and EndOfInterrupt, also reached by a write of
 * VICVectAddr, takes it out again. Acknowledges may nest, each at a higher priority than the last.
 */
#include "board/vic.h"

#include "board/addressmap.h"
#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

namespace {
// The subtraction is unsigned, so an offset below the array wraps to a huge value and fails the
// single compare: with first 0x100, 0x17C passes, while 0x0FC and 0x180 do not.
bool InArray(uint32_t offset, uint32_t first) { return offset - first < kVicSlots * 4; }
}  // namespace

// The stale-vector option and the error log are board wiring and survive a reset. The
// slot_in_service_ entries may stay too, as they are looked up only for bits set in in_service_.
void VicModel::Reset() {
  enable_ = select_ = soft_ = protection_ = 0;
  priority_mask_ = kVicSWPriorityMaskBits;
  for (auto& v : vector_) v = 0;
  for (auto& p : priority_) p = kVicPriorityMask;  // the lowest priority
  in_service_ = 0;
  last_vector_ = 0;
  started_ = false;
}

int VicModel::Winner(uint32_t raw) const {
  uint32_t pending = (raw | soft_) & enable_ & ~select_;
  if (pending == 0) return -1;
  // The lowest bit set is the most urgent priority in service: 0x0024 (2 and 5) gives 2, so only 0
  // or 1 can interrupt. With none, 16 admits every priority.
  unsigned ceiling = in_service_ ? static_cast<unsigned>(__builtin_ctz(in_service_)) : 16;
  int best = -1;
  unsigned best_priority = 16;
  while (pending) {
    unsigned slot = static_cast<unsigned>(__builtin_ctz(pending));
    pending &= pending - 1;
    unsigned p = priority_[slot];
    // Slots are scanned upwards and the compare is strict, so the lowest slot wins a tie.
    if (p < best_priority && ((priority_mask_ >> p) & 1)) {
      best = static_cast<int>(slot);
      best_priority = p;
    }
  }
  return best_priority < ceiling ? best : -1;
}

uintptr_t VicModel::Acknowledge(uint32_t raw, bool* acknowledged) {
  int w = Winner(raw);
  if (w < 0) {
    *acknowledged = false;
    if (!in_service_) return stale_vector_ ? last_vector_ : 0;
    return vector_[slot_in_service_[__builtin_ctz(in_service_)]];
  }
  *acknowledged = true;
  unsigned p = priority_[w];
  // This bit is still clear, since Winner demands a priority below all those in service; no live
  // slot_in_service_ entry is overwritten.
  in_service_ |= static_cast<uint16_t>(1u << p);
  slot_in_service_[p] = static_cast<uint8_t>(w);
  last_vector_ = vector_[w];
  return vector_[w];
}

bool VicModel::EndOfInterrupt() {
  if (!in_service_) return false;
  // Clears the lowest set bit: 0x0024 becomes 0x0020, and priority 5 is the ceiling again.
  in_service_ &= static_cast<uint16_t>(in_service_ - 1);  // the highest priority in service ends
  return true;
}

uint32_t VicModel::Read(uint32_t offset, uint32_t raw) const {
  raw |= soft_;
  if (InArray(offset, kVicVectAddr0)) return static_cast<uint32_t>(vector_[(offset - kVicVectAddr0) / 4]);
  if (InArray(offset, kVicVectPriority0)) return priority_[(offset - kVicVectPriority0) / 4];
  switch (offset) {
    case kVicIRQStatus: return raw & enable_ & ~select_;
    case kVicFIQStatus: return raw & enable_ & select_;
    case kVicRawIntr: return raw;
    case kVicIntSelect: return select_;
    case kVicIntEnable: return enable_;
    case kVicSoftInt: return soft_;
    case kVicProtection: return protection_;
    case kVicSWPriorityMask: return priority_mask_;
    default: return 0;
  }
}

bool VicModel::Write(uint32_t offset, uint32_t value) {
  if (InArray(offset, kVicVectAddr0)) return SetRegister(vector_[(offset - kVicVectAddr0) / 4], uintptr_t{value});
  if (InArray(offset, kVicVectPriority0)) {
    return SetRegister(priority_[(offset - kVicVectPriority0) / 4], static_cast<uint8_t>(value & kVicPriorityMask));
  }
  switch (offset) {
    case kVicIntSelect: return SetRegister(select_, value);
    case kVicIntEnable:
      if (value != 0) started_ = true;
      return SetRegister(enable_, enable_ | value);
    case kVicIntEnClr: return SetRegister(enable_, enable_ & ~value);
    case kVicSoftInt: return SetRegister(soft_, soft_ | value);
    case kVicSoftIntClr: return SetRegister(soft_, soft_ & ~value);
    case kVicProtection: return SetRegister(protection_, value & kVicProtectionBit);
    case kVicSWPriorityMask: return SetRegister(priority_mask_, value & kVicSWPriorityMaskBits);
    case kVicVectAddr:  // a write ends the interrupt in service
      if (in_service_ == 0 && started_ && errors_ != nullptr) {
        errors_->Report(kVicBase + kVicVectAddr, "VICVectAddr", "written with no interrupt in service");
      }
      return EndOfInterrupt();
    default: return false;
  }
}
}  // namespace board

namespace board {

void VicModel::Digest(StateDigest& d) const {
  // Widening each field to 64 bits leaves no padding, whose bytes could differ between equal
  // states.
  const uint64_t words[] = {enable_,     select_,      soft_,         protection_, priority_mask_,
                            in_service_, last_vector_, stale_vector_, started_};
  d.AddBytes(words, sizeof words);
  d.AddBytes(vector_, sizeof vector_);
  d.AddBytes(priority_, sizeof priority_);
  d.AddBytes(slot_in_service_, sizeof slot_in_service_);
}

}  // namespace board
