// The memory a pass of the counted-loop walk reads and stores, its
// peripheral accesses, and the checks on both once the pass is walked
// (countedloop_priv.h).
#include "sim/emu/skip/countedloop_priv.h"

namespace sim::emu::loopwalk {

// The next recorded peripheral access must be this one; a read gives the
// value recorded.
bool Walker::DeviceAccess(uint32_t address, unsigned size, bool write, uint32_t* value) {
  if (access_ >= pass_.access_count) return false;
  const LoopAccess& a = pass_.accesses[access_++];
  if (a.address != address || a.size != size || a.write != write) return false;
  if (write) return a.value == *value;
  *value = a.value;
  return true;
}

namespace {

uint32_t Extend(uint32_t value, unsigned size, bool sign) {
  if (sign && size == 1) return static_cast<uint32_t>(static_cast<int8_t>(value));
  if (sign && size == 2) return static_cast<uint32_t>(static_cast<int16_t>(value));
  return value;
}

}  // namespace

bool Walker::Load(const Val& address, unsigned size, bool sign, Val* out) {
  if (address.Moving() || !address.known || (address.v & (size - 1)) != 0) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  uint32_t value = 0;
  switch (pass_.memory.load(pass_.memory.context, address.v, size, &value)) {
    case LoopMemoryKind::kPlain: break;
    case LoopMemoryKind::kReadOnly: *out = Known(Extend(value, size, sign)); return true;
    case LoopMemoryKind::kDevice:
      if (!DeviceAccess(address.v, size, false, &value)) {
        Refuse(LoopRefusal::kAccess);
        return false;
      }
      *out = Known(Extend(value, size, sign));
      return true;
    case LoopMemoryKind::kNothing: Refuse(LoopRefusal::kMemory); return false;
  }
  for (size_t i = 0; i < cell_count_; ++i) {
    const Cell& c = cells_[i];
    if (!Overlaps(c.address, c.size, address.v, size)) continue;
    if (c.address != address.v || c.size != size || (sign && size < 4 && c.value.step != 0)) {
      Refuse(LoopRefusal::kMemory);
      return false;
    }
    *out = c.value.step == 0 ? Known(Extend(c.value.v, size, sign)) : c.value;
    return true;
  }
  for (size_t i = 0; i < carried_count_; ++i) {
    if (carried_[i].address == address.v && size == 4) {
      *out = Known(carried_[i].value, carried_[i].step);
      return true;
    }
  }
  if (read_count_ == kMaxReads) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  reads_[read_count_++] = Read{address.v, size, value};
  *out = Known(Extend(value, size, sign));
  return true;
}

bool Walker::Store(const Val& address, const Val& data, unsigned size) {
  if (address.Moving() || !address.known || (address.v & (size - 1)) != 0 || !data.known || data.bad ||
      (size < 4 && data.step != 0)) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  uint32_t ignored = 0;
  const uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  switch (pass_.memory.load(pass_.memory.context, address.v, size, &ignored)) {
    case LoopMemoryKind::kPlain: break;
    case LoopMemoryKind::kDevice: {
      uint32_t value = data.v & mask;
      if (data.step != 0 || !DeviceAccess(address.v, size, true, &value)) {
        Refuse(LoopRefusal::kAccess);
        return false;
      }
      return true;
    }
    default: Refuse(LoopRefusal::kMemory); return false;
  }
  const Val stored = data.step == 0 ? Known(data.v & mask) : data;
  for (size_t i = 0; i < cell_count_; ++i) {
    Cell& c = cells_[i];
    if (!Overlaps(c.address, c.size, address.v, size)) continue;
    if (c.address != address.v || c.size != size) {
      Refuse(LoopRefusal::kMemory);
      return false;
    }
    c.value = stored;
    return true;
  }
  if (cell_count_ == LoopPlan::kMaxCells) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  cells_[cell_count_++] = Cell{address.v, size, stored};
  return true;
}

// Memory the pass read before storing there is read alike by every pass
// only where the pass stores the very value it found.
bool Walker::ReadsHoldAfterStores(Carried* carried, size_t* carried_count) const {
  bool hold = true;
  for (size_t r = 0; r < read_count_; ++r) {
    const Read& read = reads_[r];
    for (size_t i = 0; i < cell_count_; ++i) {
      const Cell& c = cells_[i];
      if (!Overlaps(c.address, c.size, read.address, read.size)) continue;
      if (c.address == read.address && c.size == read.size && c.value.step == 0 && c.value.v == read.value) continue;
      hold = false;
      // What the pass before stored is what memory holds now: every pass
      // reads what the one before it stored.
      // (A counter kept only in memory steps by what the pass changed it by.)
      const uint32_t step = c.value.step != 0 ? c.value.step : c.value.v - read.value;
      if (c.address == read.address && c.size == 4 && read.size == 4 && c.value.known &&
          c.value.v - step == read.value && *carried_count < kMaxCarried) {
        carried[(*carried_count)++] = Carried{read.address, read.value, step};
      }
    }
  }
  return hold;
}

// The words read as counters hold at the end what the next pass reads.
bool Walker::CarriedHold() const {
  for (size_t k = 0; k < carried_count_; ++k) {
    bool stored = false;
    for (size_t i = 0; i < cell_count_; ++i) {
      const Cell& c = cells_[i];
      if (c.address != carried_[k].address) continue;
      stored = c.size == 4 && c.value.known && c.value.step == carried_[k].step &&
               c.value.v == carried_[k].value + carried_[k].step;
    }
    if (!stored) return false;
  }
  return true;
}

}  // namespace sim::emu::loopwalk
