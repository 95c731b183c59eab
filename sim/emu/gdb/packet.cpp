// Packet framing of the GDB remote protocol (see packet.h).
#include "sim/emu/gdb/packet.h"

#include "sim/emu/gdb/hex.h"

namespace sim::gdb {

// Takes incoming bytes apart into packets and frames outgoing payloads. Feed is a state machine
// called once per byte: '$' opens a packet, '#' ends its payload and two hex digits close it, with
// the sum and the flags carried between calls in the reader. Both directions sum the bytes as they
// travel, escapes included, so Feed adds a byte before unescaping it and EncodePacket after
// escaping it.
PacketReader::Event PacketReader::Feed(uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == '$') {
        state_ = State::kData;
        payload_.clear();
        sum_ = 0;
        escape_ = overflow_ = false;
        return Event::kNone;
      }
      if (byte == 0x03) return Event::kInterrupt;
      if (byte == '+') return Event::kAck;
      if (byte == '-') return Event::kNak;
      return Event::kNone;  // noise between packets
    case State::kData:
      if (byte == '#') {
        state_ = State::kChecksumHigh;
        return Event::kNone;
      }
      if (byte == '$') {  // a new start: the debugger gave up on the unfinished packet
        payload_.clear();
        sum_ = 0;
        escape_ = overflow_ = false;
        return Event::kNone;
      }
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (escape_) {
        escape_ = false;
        byte ^= 0x20;
      } else if (byte == '}') {
        escape_ = true;
        return Event::kNone;
      }
      // Excess bytes are dropped but were already summed, so the packet's end is still found and
      // its checksum still checked.
      if (payload_.size() < kMaxPayload) {
        payload_ += static_cast<char>(byte);
      } else {
        overflow_ = true;
      }
      return Event::kNone;
    case State::kChecksumHigh: {
      int d = HexDigit(static_cast<char>(byte));
      if (d < 0) {
        state_ = State::kIdle;
        return Event::kBadChecksum;
      }
      given_ = static_cast<uint8_t>(d << 4);
      state_ = State::kChecksumLow;
      return Event::kNone;
    }
    case State::kChecksumLow: {
      // Idle again whatever the outcome, so the next '$' starts afresh; payload_ stays readable
      // until then.
      state_ = State::kIdle;
      int d = HexDigit(static_cast<char>(byte));
      if (d < 0 || static_cast<uint8_t>(given_ | d) != sum_) return Event::kBadChecksum;
      return overflow_ ? Event::kTooLong : Event::kPacket;
    }
  }
  return Event::kNone;
}

std::string EncodePacket(const std::string& payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    // '*' is escaped because it marks run-length encoding in replies. A '}' (0x7d) goes out as
    // 0x7d 0x5d.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out += '}';
      sum = static_cast<uint8_t>(sum + '}');
      c = static_cast<char>(c ^ 0x20);
    }
    out += c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  out += '#';
  return out + ToHex(&sum, 1);
}

}  // namespace sim::gdb
