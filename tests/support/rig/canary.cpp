// The canary: two bytes laid over every free frame buffer that no input
// can put next to each other, so that stale memory on the wire or the
// serial line shows.
#include <cstring>

#include "tests/support/rig/state.h"

namespace fuzzrig {

const char* const kFixedTexts[2] = {
    "\r\nNieznane jest miejsce docelowe\r\n",
    "\r\nCos poszlo nie tak...\r\n",
};

namespace {

bool Forbidden(uint8_t a, uint8_t b) { return g->forbidden[(a << 8) | b] || g->forbidden[(b << 8) | a]; }

void ForbidPairs(const uint8_t* p, size_t n) {
  for (size_t i = 1; i < n; i++) g->forbidden[(p[i - 1] << 8) | p[i]] = true;
}

}  // namespace

// Sixteen bytes at a time: it lays kilobytes for every frame released.
void FillCanary(uint8_t* p, size_t n, size_t phase) {
  uint8_t pattern[16];
  for (size_t i = 0; i < sizeof pattern; i++) pattern[i] = ((i + phase) & 1) ? g->c2 : g->c1;
  size_t i = 0;
  for (; i + sizeof pattern <= n; i += sizeof pattern) std::memcpy(p + i, pattern, sizeof pattern);
  std::memcpy(p + i, pattern, n - i);
}

void ForbidFixedPairs() {
  for (const char* text : kFixedTexts) ForbidPairs(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  ForbidPairs(reinterpret_cast<const uint8_t*>(g->serial_out.data()), g->serial_out.size());  // the banner
}

// The canary: two bytes that no input bytes and no fixed text can put next
// to each other, laid alternately over every free frame buffer. A pair
// stays as long as the inputs allow it, so that only what an input used
// needs laying again: a pool slot takes it when it is released, and a
// controller buffer whose first bytes are no longer the pattern (a frame
// was stored or built there; frames start at the buffer's first byte) is
// laid anew here. A new pair is laid everywhere.
void LayCanary(const std::vector<Record>& records) {
  std::vector<uint16_t> added;  // pairs this input forbids beyond the fixed ones
  auto forbid = [&added](const uint8_t* p, size_t n) {
    for (size_t i = 1; i < n; i++) {
      const uint16_t pair = static_cast<uint16_t>((p[i - 1] << 8) | p[i]);
      if (!g->forbidden[pair]) {
        g->forbidden[pair] = true;
        added.push_back(pair);
      }
    }
  };
  std::vector<uint8_t> serial;
  for (const Record& r : records) {
    if (r.kind == Record::Kind::kFrame) forbid(r.bytes.data(), r.bytes.size());
    if (r.kind == Record::Kind::kSerial) serial.insert(serial.end(), r.bytes.begin(), r.bytes.end());
  }
  forbid(serial.data(), serial.size());
  const bool keep = g->canary_on && !Forbidden(g->c1, g->c2);
  if (!keep) {
    // Frames parked by earlier inputs go out later: a new pair must not be
    // in them either (a kept one was not in the inputs they came from).
    const SendQueueElementRecT* queue = IPSendQueueView();
    for (int i = 0; i < SendQueueSize; i++)
      if (queue[i].Frame != NIL) forbid(queue[i].Frame->Data, queue[i].Frame->Length);
    const size_t n = g->candidates.size();
    g->canary_on = false;
    for (size_t k = 0; k < n * n && !g->canary_on; k++) {
      const uint8_t a = g->candidates[(g->totals.inputs + k / n) % n];
      const uint8_t b = g->candidates[(g->totals.inputs * 3 + k) % n];
      if (a != b && !Forbidden(a, b)) {
        g->c1 = a;
        g->c2 = b;
        g->canary_on = true;
      }
    }
  }
  for (uint16_t pair : added) g->forbidden[pair] = false;
  if (!g->canary_on) Fail("no canary pair is left for this input");
  g->totals.canary_changes += keep ? 0 : 1;
  if (!keep) {
    for (int i = 0; i < PoolSize; i++)
      if (!g->handed_out[i]) Retire(i);
  }
  // Every receive fragment buffer and every transmit buffer; a frame over
  // several fragments starts each of them at its first byte.
  uint8_t* ram = g->target->Board().EthernetRam();
  const uint8_t pattern[8] = {g->c1, g->c2, g->c1, g->c2, g->c1, g->c2, g->c1, g->c2};
  auto lay = [&](uint8_t* buffer, size_t size) {
    if (keep && std::memcmp(buffer, pattern, sizeof pattern) == 0) return;
    FillCanary(buffer, size);
    g->totals.buffers_laid++;
  };
  for (size_t n = 0; n < RxFragmentsPcs; n++) lay(ram + kEthRamRxBuffers + n * RxFragmentSize, RxFragmentSize);
  for (size_t n = 0; n < TxFragmentsPcs; n++) lay(ram + kEthRamTxBuffers + n * TxBufferSize, TxBufferSize);
}

}  // namespace fuzzrig
