// The neighbour entries in use: no ARP frame, of whatever kind and from
// whatever address, pushes out of the neighbour table the entry of a next
// hop the board relies on: the gateway, the next hop toward the bridge's
// client, or a next hop a parked frame waits for. A known address may take
// a new MAC address (the merge), and entries age; neither is checked here.
//
// The rig tells the client by itself (the ledger: the source of the latest
// datagram for the bridge from a port other than 0, handed over before the
// ARP frame), the gateway from the build's setting, the parked frames from
// the send queue.
#include <cstdio>

#include "tests/support/rig/state.h"

namespace fuzzrig {

namespace {

bool OnSubnet(uint32_t address) { return (address & BOARD_NET_MASK) == (BOARD_IP_ADDRESS & BOARD_NET_MASK); }

// Why `address` is a next hop in use, or nullptr.
const char* InUse(uint32_t address, uint32_t client) {
  if (address == 0) return nullptr;
  if (address == uint32_t{BOARD_GATEWAY}) return "the gateway";
  if (client != 0 && address == (OnSubnet(client) ? client : uint32_t{BOARD_GATEWAY}))
    return "the next hop toward the client";
  const SendQueueElementRecT* queue = IPSendQueueView();
  for (int i = 0; i < SendQueueSize; i++)
    if (queue[i].Frame != NIL && queue[i].DestIPAddress == address) return "the next hop of a parked frame";
  return nullptr;
}

bool Known(const IPLayerInstanceRecT* ip, uint32_t address) {
  for (int i = 0; i < ARPTableSize; i++)
    if (ip->ARPTable[i].ValidElement != 0 && ip->ARPTable[i].IPAddress == address) return true;
  return false;
}

}  // namespace

void WatchArp(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  const int slot = SlotOf(Frame);
  const uint32_t client = slot >= 0 ? g->ledger.client_at[slot] : g->ledger.client;
  uint32_t kept[ARPTableSize];
  const char* why[ARPTableSize];
  int n = 0;
  for (int i = 0; i < ARPTableSize; i++) {
    const ARPTableElementRecT& entry = IPLayerInstance->ARPTable[i];
    if (entry.ValidElement == 0) continue;
    if (const char* reason = InUse(entry.IPAddress, client)) {
      kept[n] = entry.IPAddress;
      why[n++] = reason;
    }
  }
  g->real_arp(IPLayerInstance, Frame);
  for (int i = 0; i < n; i++) {
    if (Known(IPLayerInstance, kept[i])) continue;
    Fail("an ARP frame pushed %u.%u.%u.%u, %s, out of the neighbour table", kept[i] >> 24, (kept[i] >> 16) & 0xFF,
         (kept[i] >> 8) & 0xFF, kept[i] & 0xFF, why[i]);
  }
}

}  // namespace fuzzrig
