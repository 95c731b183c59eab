/*
 * Stands in for the hardware bus with maps in memory: the extern "C" functions serve the code
 * under test, and the testbus functions let a test preset cells, install hooks and inspect the
 * log. Both sides share one set of globals, so state carries over from test to test until Reset.
 * Nothing here takes a lock.
 */
#include "support/testbus.h"

#include <map>

#include "startup/irqvectors.h"

namespace testbus {
namespace {
std::map<uint32_t, uint32_t> cells;
std::map<uint32_t, uintptr_t> vectors;
std::vector<Access> log;
ReadHook read_hook;
WriteHook write_hook;
IdleHook idle_hook;
uint64_t idle_points = 0;
uint64_t bytes_reads = 0;
}  // namespace

void Reset() {
  cells.clear();
  vectors.clear();
  log.clear();
  read_hook = nullptr;
  write_hook = nullptr;
  idle_hook = nullptr;
  idle_points = 0;
  bytes_reads = 0;
}
// The reference is to the live log: later accesses extend it, and ClearLog or Reset empties it,
// whereas Writes returns a copy.
const std::vector<Access>& Log() { return log; }
std::vector<Access> Writes() {
  std::vector<Access> out;
  for (const Access& a : log)
    if (a.write) out.push_back(a);
  return out;
}
void ClearLog() { log.clear(); }
void Set(uint32_t address, uint32_t value) { cells[address] = value; }
uint32_t Get(uint32_t address) {
  // A lookup with find adds no cell; an address never written or set reads as 0.
  auto it = cells.find(address);
  return it == cells.end() ? 0 : it->second;
}
uintptr_t Vector(uint32_t address) {
  auto it = vectors.find(address);
  return it == vectors.end() ? 0 : it->second;
}
uint64_t IdlePoints() { return idle_points; }
uint64_t BytesReads() { return bytes_reads; }
void SetReadHook(ReadHook hook) { read_hook = std::move(hook); }
void SetWriteHook(WriteHook hook) { write_hook = std::move(hook); }
void SetIdleHook(IdleHook hook) { idle_hook = std::move(hook); }

}  // namespace testbus

extern "C" ULONG HostBusRead(ULONG Address) {
  uint32_t value = testbus::Get(Address);
  // The hook runs before logging, so the log holds the value the caller receives; the cell itself
  // keeps its old value.
  if (testbus::read_hook) testbus::read_hook(Address, value);
  testbus::log.push_back({false, Address, value});
  return value;
}

extern "C" void HostBusWrite(ULONG Address, ULONG Value) {
  testbus::cells[Address] = Value;
  testbus::log.push_back({true, Address, Value});
  // Cell and log are already updated, so a hook may call Set to change what the next read sees.
  if (testbus::write_hook) testbus::write_hook(Address, Value);
}

extern "C" void HostBusWriteVector(ULONG Address, IRQHandlerProcT Handler) {
  // The full pointer is kept apart because a cell holds only its low 32 bits.
  testbus::vectors[Address] = reinterpret_cast<uintptr_t>(Handler);
  testbus::cells[Address] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handler));
  testbus::log.push_back({true, Address, testbus::cells[Address]});
  if (testbus::write_hook) testbus::write_hook(Address, testbus::cells[Address]);
}

// Bytes read in place come from the cells, gathered into one buffer that
// holds until the next call; such reads are not logged.
extern "C" const UCHAR* HostBusBytes(ULONG Address, ULONG Length) {
  alignas(8) static uint8_t bytes[16 * 1024];
  if (Length > sizeof bytes) Length = sizeof bytes;
  for (ULONG k = 0; k < Length; k++)
    bytes[k] = static_cast<uint8_t>(testbus::Get((Address + k) & ~3u) >> (8 * ((Address + k) & 3)));
  ++testbus::bytes_reads;
  return bytes;
}

extern "C" void HostBusIdle(void) {
  ++testbus::idle_points;
  if (testbus::idle_hook) testbus::idle_hook();
}
