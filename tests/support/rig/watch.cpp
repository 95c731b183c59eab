// The interface record's services under watch: every frame the pool hands
// out, the driver judges in place or hands over as received, the stack
// sends or releases; and the IP layer's ARP service.
#include <algorithm>

#include "tests/support/rig/state.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIG_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RIG_ASAN 1
#endif

#ifdef RIG_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

// The IP layer instance is the application's; the rig learns its address,
// and installs its watch on the interface record, at the moment the
// application creates it. The link step redirects the application's call
// here (-Wl,--wrap with the function's mangled name, see CMakeLists.txt).
PtrIPLayerInstanceRecT RealInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) __asm__(
    "__real__Z19InitIPLayerInstanceP16_EMACInstanceRecjj");
PtrIPLayerInstanceRecT WrapInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) __asm__(
    "__wrap__Z19InitIPLayerInstanceP16_EMACInstanceRecjj");

namespace fuzzrig {

Rig::State* g = nullptr;

namespace {

void Poison(const void* p, size_t n) {
#ifdef RIG_ASAN
  if (n != 0) __asan_poison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(const void* p, size_t n) {
#ifdef RIG_ASAN
  if (n != 0) __asan_unpoison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

int SlotOf(const OSFrameRecT* frame) {
  for (int i = 0; i < PoolSize; i++)
    if (g->pool->FrameBuffer[i] == frame) return i;
  return -1;
}

void Retire(int slot) {
  PtrOSFrameRecT frame = g->pool->FrameBuffer[slot];
  Unpoison(frame->Data, EthMaxFrameSzie);
  FillCanary(frame->Data, EthMaxFrameSzie);
  Poison(frame->Data, EthMaxFrameSzie);
}

namespace {

PtrOSFrameRecT WatchAlloc(ULONG Size) {
  PtrOSFrameRecT frame = g->real_alloc(Size);
  if (frame == NIL) return frame;
  int slot = SlotOf(frame);
  if (slot < 0) Fail("the pool handed out %p, which is none of its slots", static_cast<void*>(frame));
  if (g->handed_out[slot]) Fail("pool slot %d handed out while still in use", slot);
  if (frame->Length != 0 || frame->Index != 0) Fail("pool slot %d handed out with Length/Index not 0", slot);
  g->handed_out[slot] = true;
  g->received[slot] = false;
  Unpoison(frame->Data, EthMaxFrameSzie);
  return frame;
}

void WatchDealloc(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0) {
    g->real_dealloc(Frame);  // the pool ignores what is not a slot
    return;
  }
  if (!g->handed_out[slot]) Fail("pool slot %d released while free (released twice?)", slot);
  g->handed_out[slot] = false;
  g->received[slot] = false;
  Unpoison(Frame->Data, EthMaxFrameSzie);
  g->real_dealloc(Frame);
  if (g->pool->BusyFlag[slot] != 0) Fail("pool slot %d still busy after its release", slot);
  Retire(slot);
}

void WatchProcess(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0 || !g->handed_out[slot]) Fail("the driver handed over a frame that is no pool frame in use");
  if (g->received[slot]) Fail("pool slot %d handed over as received twice", slot);
  if (Frame->Length > EthMaxFrameSzie || Frame->Index != 0)
    Fail("received frame with Length %u, Index %u", Frame->Length, Frame->Index);
  g->received[slot] = true;
  g->received_bytes[slot].assign(Frame->Data, Frame->Data + Frame->Length);
  LedgerHandedOver(slot, Frame);
  // Nothing of the stack may read past what was received.
  Poison(&Frame->Data[Frame->Length], EthMaxFrameSzie - Frame->Length);
  g->real_process(Frame);
}

// An echo reply is built in its request's frame and carries the request's
// identifier, sequence number and data, all of them and nothing more.
void CheckEchoReply(int slot, const OSFrameRecT* Frame) {
  const std::vector<uint8_t>& request = g->received_bytes[slot];
  const uint8_t* p = Frame->Data;
  if (!g->received[slot] || request.size() < 42 || request[23] != Prot_ICMP || request[34] != 8)
    Fail("an echo reply was sent from a frame that is no received echo request");
  const size_t total = (p[16] << 8) | p[17];
  if (total != static_cast<size_t>((request[16] << 8) | request[17]) || Frame->Length != 14 + total)
    Fail("echo reply of total length %zu to a request of %u", total, (request[16] << 8) | request[17]);
  if (!std::equal(p + 38, p + 14 + total, request.begin() + 38)) Fail("echo reply data differ from the request's");
  if (!std::equal(p, p + 6, request.begin() + 6) || !std::equal(p + 30, p + 34, request.begin() + 26))
    Fail("echo reply not sent back to the request's sender");
}

ULONG WatchSend(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0 || !g->handed_out[slot]) Fail("a frame that is no pool frame in use was sent");
  if (Frame->Length > EthMaxFrameSzie) Fail("a frame of Length %u was sent", Frame->Length);
  if (Frame->Length >= 35 && Frame->Data[12] == 0x08 && Frame->Data[13] == 0x00 && Frame->Data[23] == Prot_ICMP &&
      Frame->Data[34] == 0)
    CheckEchoReply(slot, Frame);
  // The driver pads a short frame in its buffer up to the Ethernet minimum
  // and copies whole words into the controller's buffer, of which only
  // Length bytes go on the wire (the sent-frame check sees exactly those).
  // A reply built in a received frame may end where the received bytes do.
  const ULONG sent = std::max<ULONG>(Frame->Length, EthMinFrameSize);
  const ULONG copied = std::min<ULONG>((sent + 3) & ~3u, EthMaxFrameSzie);
  Unpoison(&Frame->Data[Frame->Length], copied - Frame->Length);
  g->sending = true;
  const ULONG result = g->real_send(Frame);
  g->sending = false;
  return result;
}

}  // namespace

}  // namespace fuzzrig

PtrIPLayerInstanceRecT WrapInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) {
  using fuzzrig::g;
  PtrIPLayerInstanceRecT instance = RealInitIPLayerInstance(EMACInstance, IPAddress, NetMask);
  if (g != nullptr) {
    g->ip = instance;
    g->pool = FramePoolView();
    g->real_alloc = EMACInstance->InterfaceAllocFrameMemory;
    g->real_dealloc = EMACInstance->InterfaceDeallocFrameMemory;
    g->real_process = EMACInstance->InterfaceProcessFrame;
    g->real_send = EMACInstance->InterfaceSendFrame;
    g->real_judge = EMACInstance->InterfaceJudgeFrame;
    g->real_arp = instance->ARPProcessService;
    EMACInstance->InterfaceAllocFrameMemory = fuzzrig::WatchAlloc;
    EMACInstance->InterfaceDeallocFrameMemory = fuzzrig::WatchDealloc;
    EMACInstance->InterfaceProcessFrame = fuzzrig::WatchProcess;
    EMACInstance->InterfaceSendFrame = fuzzrig::WatchSend;
    EMACInstance->InterfaceJudgeFrame = fuzzrig::WatchJudge;
    instance->ARPProcessService = fuzzrig::WatchArp;
    for (int i = 0; i < PoolSize; i++) fuzzrig::Retire(i);
  }
  return instance;
}
