#include "board/vic.h"

#include "board/setregister.h"

namespace board {

void VicModel::Reset() {
  enable_ = select_ = soft_ = protection_ = 0;
  priority_mask_ = 0xFFFF;
  for (auto& v : vector_) v = 0;
  for (auto& p : priority_) p = 15;
  in_service_ = 0;
  last_vector_ = 0;
}

int VicModel::Winner(uint32_t raw) const {
  uint32_t pending = (raw | soft_) & enable_ & ~select_;
  if (pending == 0) return -1;
  unsigned ceiling = in_service_ ? static_cast<unsigned>(__builtin_ctz(in_service_)) : 16;
  int best = -1;
  unsigned best_priority = 16;
  while (pending) {
    unsigned slot = static_cast<unsigned>(__builtin_ctz(pending));
    pending &= pending - 1;
    unsigned p = priority_[slot];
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
  in_service_ |= static_cast<uint16_t>(1u << p);
  slot_in_service_[p] = static_cast<uint8_t>(w);
  last_vector_ = vector_[w];
  return vector_[w];
}

bool VicModel::EndOfInterrupt() {
  if (!in_service_) return false;
  in_service_ &= static_cast<uint16_t>(in_service_ - 1);  // the highest priority in service ends
  return true;
}

uint32_t VicModel::Read(uint32_t offset, uint32_t raw) const {
  raw |= soft_;
  if (offset >= 0x100 && offset < 0x180) return static_cast<uint32_t>(vector_[(offset - 0x100) / 4]);
  if (offset >= 0x200 && offset < 0x280) return priority_[(offset - 0x200) / 4];
  switch (offset) {
    case 0x000: return raw & enable_ & ~select_;
    case 0x004: return raw & enable_ & select_;
    case 0x008: return raw;
    case 0x00C: return select_;
    case 0x010: return enable_;
    case 0x018: return soft_;
    case 0x020: return protection_;
    case 0x024: return priority_mask_;
    default: return 0;
  }
}

bool VicModel::Write(uint32_t offset, uint32_t value) {
  if (offset >= 0x100 && offset < 0x180) return SetRegister(vector_[(offset - 0x100) / 4], uintptr_t{value});
  if (offset >= 0x200 && offset < 0x280) {
    return SetRegister(priority_[(offset - 0x200) / 4], static_cast<uint8_t>(value & 15));
  }
  switch (offset) {
    case 0x00C: return SetRegister(select_, value);
    case 0x010: return SetRegister(enable_, enable_ | value);
    case 0x014: return SetRegister(enable_, enable_ & ~value);
    case 0x018: return SetRegister(soft_, soft_ | value);
    case 0x01C: return SetRegister(soft_, soft_ & ~value);
    case 0x020: return SetRegister(protection_, value & 1);
    case 0x024: return SetRegister(priority_mask_, value & 0xFFFF);
    case 0xF00: return EndOfInterrupt();
    default: return false;
  }
}

}  // namespace board
