// Stack painting (see stackpaint.h). The pattern is a word that depends on
// its address, so a value the firmware stores is unlikely to match it by
// chance; a store that does is missed, which can only lower a mark by the
// bytes of that word.
#include "emu/stackpaint.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Paint {
  bool on = false;
  uint32_t base = 0, top = 0;
  std::vector<bool> written;
};

Paint& State() {
  static Paint paint;
  return paint;
}

uint8_t Pattern(uint32_t address) {
  uint32_t word = 0xC5A5E1D3u ^ ((address & ~3u) * 0x9E3779B1u);
  return static_cast<uint8_t>(word >> (8 * (address & 3)));
}

void Area(sim::EmuTarget& emu, uint32_t* base, uint32_t* top) {
  if (!emu.SymbolAddress("Stack_Mem", base) || !emu.SymbolAddress("Stack_Top", top) || *top <= *base)
    throw std::runtime_error("the image has no stack area (Stack_Mem, Stack_Top) to paint");
}

}  // namespace

void EnableStackPaint() { State().on = true; }

void PaintStacks(sim::EmuTarget& emu) {
  Paint& p = State();
  if (!p.on) return;
  uint32_t base = 0, top = 0;
  Area(emu, &base, &top);
  if (p.written.empty()) {
    p.base = base;
    p.top = top;
    p.written.assign(top - base, false);
  } else if (base != p.base || top != p.top) {
    throw std::logic_error("boards of one benchmark run with different stack areas");
  }
  std::vector<uint8_t> bytes(top - base);
  for (uint32_t a = base; a < top; ++a) bytes[a - base] = Pattern(a);
  if (!emu.PokeMemory(base, bytes.data(), bytes.size()))
    throw std::runtime_error("the stack area cannot be written before boot");
}

void NoteStacks(sim::EmuTarget& emu) {
  Paint& p = State();
  if (!p.on) return;
  std::vector<uint8_t> bytes(p.top - p.base);
  if (!emu.ReadMemory(p.base, bytes.data(), bytes.size())) throw std::runtime_error("the stack area cannot be read");
  for (uint32_t a = p.base; a < p.top; ++a)
    if (bytes[a - p.base] != Pattern(a)) p.written[a - p.base] = true;
}

void WriteStackMarks(Json& j) {
  const Paint& p = State();
  std::string written;
  for (bool w : p.written) written += w ? '1' : '0';
  j.BeginObject("stack_area");
  j.Number("base", p.base);
  j.Number("top", p.top);
  j.String("written", written);
  j.EndObject();
}

}  // namespace bench
