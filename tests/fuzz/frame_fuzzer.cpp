// Fuzz harness: one arbitrary frame from the wire, through the controller's
// receive ring, the driver, the IP layer's poll and dispatch (ARP, IPv4,
// ICMP, UDP) and the bridge on port 20001, with the rig's checks after it.
// A single frame may be answered by one frame at most, what the bridge
// prints must be exactly the datagram's payload under the dot rule, and a
// datagram for the bridge is printed, never dropped for want of room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "tests/support/rig/rig.h"

namespace {

constexpr size_t kMaxFrame = 1600;  // a little beyond what the controller stores

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// What the bridge must print for this frame if it prints anything.
std::string Printed(const uint8_t* data, size_t size) {
  if (size < 43 || Be16(data + 12) != 0x0800 || data[23] != 17 || Be16(data + 36) != BOARD_UDP_PORT) return "-";
  const size_t length = Be16(data + 38);
  if (length <= 8 || 34 + length > size) return "-";
  std::string out;
  for (size_t i = 42; i < 34 + length; i++)
    out += (data[i] >= 0x20 && data[i] <= 0x7F) ? static_cast<char>(data[i]) : '.';
  return out + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFrame) return 0;
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  fuzzrig::Record frame;
  frame.kind = fuzzrig::Record::Kind::kFrame;
  frame.bytes.assign(data, data + size);
  const uint64_t not_printed = rig.GetTotals().datagrams_not_printed;
  rig.RunInput({frame});

  // The output ring holds the longest datagram's line, and an input starts
  // with it empty.
  if (rig.GetTotals().datagrams_not_printed != not_printed)
    fuzzrig::Fail("a datagram for the bridge found no room in the output ring of an idle board");

  if (rig.FramesOut().size() > 1) fuzzrig::Fail("one frame was answered by %zu frames", rig.FramesOut().size());
  const std::string& serial = rig.SerialOut();
  if (!serial.empty() && serial != Printed(data, size))
    fuzzrig::Fail("the bridge printed %zu bytes that are not the datagram's payload: \"%s\"", serial.size(),
                  serial.c_str());
  if (std::getenv("ZORILAN_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "  %zu frame(s) out, printed \"%s\"\n", rig.FramesOut().size(), serial.c_str());
  return 0;
}
