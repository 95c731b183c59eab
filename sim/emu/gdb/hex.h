// Hex digits as the GDB remote protocol writes them: the packets' checksums,
// numbers in commands ("ADDR,LEN"), memory and register contents (bytes in
// memory order, two lower-case digits each). A leaf: the framing
// (packet.h) and the commands (protocol.h) both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::gdb {

int HexDigit(char c);  // -1 if not a hex digit
std::string ToHex(const uint8_t* data, size_t length);
std::string ToHex(const std::string& text);
// Little-endian 32-bit register value as 8 hex digits.
std::string RegisterHex(uint32_t value);

// Parses hex digits of `s` from *pos up to a character not a hex digit;
// false if there are none or the value overflows 32 bits.
bool ParseHex(const std::string& s, size_t* pos, uint32_t* value);
// Exactly `count` bytes as 2 * count hex digits from `pos` to the end of `s`.
bool DecodeHexBytes(const std::string& s, size_t pos, size_t count, std::vector<uint8_t>* out);
// A register value as RegisterHex writes it, from `pos` to the end of `s`.
bool ParseRegisterValue(const std::string& s, size_t pos, uint32_t* value);

}  // namespace sim::gdb
