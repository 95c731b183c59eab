// Packet framing of the GDB remote protocol (see packet.h).
#include "sim/emu/gdb/packet.h"

namespace sim::gdb {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ToHex(const uint8_t* data, size_t length) {
  std::string out;
  out.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string ToHex(const std::string& text) { return ToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// Least significant byte first, so the text does not read as the number does: 0x08000100 gives
// "00010008".
std::string RegisterHex(uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return ToHex(bytes, 4);
}

// Takes one byte at a time, so a packet may arrive split over several reads. A '$' clears the
// payload, so Payload() is good after kPacket only until the next packet starts.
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
      // The checksum covers the bytes as sent: the '}' and the still escaped byte are added before
      // the XOR below.
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (escape_) {
        escape_ = false;
        byte ^= 0x20;
      } else if (byte == '}') {
        escape_ = true;
        return Event::kNone;
      }
      if (payload_.size() < kMaxPayload) {
        payload_ += static_cast<char>(byte);
      } else {
        // Excess bytes are dropped but still summed, so the end of the packet is found and a right
        // checksum gives kTooLong, not kPacket.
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
      state_ = State::kIdle;
      int d = HexDigit(static_cast<char>(byte));
      // given_ holds the first digit shifted up: '9' then 'a' gives 0x90 | 0x0a = 0x9a.
      if (d < 0 || static_cast<uint8_t>(given_ | d) != sum_) return Event::kBadChecksum;
      return overflow_ ? Event::kTooLong : Event::kPacket;
    }
  }
  return Event::kNone;
}

// "OK" becomes "$OK#9a", since 0x4f + 0x4b = 0x9a. '*' is escaped because gdb takes it in a reply
// as the mark of run-length encoding.
std::string EncodePacket(const std::string& payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out += '}';
      sum = static_cast<uint8_t>(sum + '}');
      // '*' (0x2a) goes out as '}' and 0x0a, and both count in the sum.
      c = static_cast<char>(c ^ 0x20);
    }
    out += c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

}  // namespace sim::gdb
