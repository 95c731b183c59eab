// GDB remote protocol framing: `$payload#cs` packets (checksum: the sum of
// the payload bytes mod 256, two hex digits), '+'/'-' acknowledgements,
// the 0x03 byte that interrupts a running target, and '}' escapes (the
// next byte XOR 0x20) inside packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::gdb {

// Longest payload taken (what qSupported announces as PacketSize).
constexpr size_t kMaxPayload = 4096;

class PacketReader {
 public:
  enum class Event : uint8_t {
    kNone,         // byte taken, nothing complete yet
    kPacket,       // Payload() holds a whole packet, checksum right
    kBadChecksum,  // a packet ended with a wrong or malformed checksum: send '-'
    kTooLong,      // a packet longer than kMaxPayload ended (checksum right): refused
    kInterrupt,    // 0x03 between packets
    kAck,
    kNak,
  };

  Event Feed(uint8_t byte);
  // The unescaped payload of the last kPacket.
  const std::string& Payload() const { return payload_; }
  // Inside a packet (a debugger vanishing now leaves it unfinished).
  bool InPacket() const { return state_ != State::kIdle; }
  void Reset() { state_ = State::kIdle; }

 private:
  enum class State : uint8_t { kIdle, kData, kChecksumHigh, kChecksumLow };
  State state_ = State::kIdle;
  std::string payload_;
  uint8_t sum_ = 0, given_ = 0;
  bool escape_ = false, overflow_ = false;
};

// `payload` framed as a packet, with '$', '#', '}' and '*' escaped.
std::string EncodePacket(const std::string& payload);

}  // namespace sim::gdb
