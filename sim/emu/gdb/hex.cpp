// Hex digits of the GDB remote protocol (see hex.h).
#include "sim/emu/gdb/hex.h"

namespace sim::gdb {

namespace {
// Converts between bytes and hex text, with HexDigit as the one digit decoder under all the
// parsers. Output is lower case, while input may be in either case. The parsers return false on
// bad input, and their out parameters are meaningful only after true.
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

std::string RegisterHex(uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x12345678 becomes "78563412".
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return ToHex(bytes, 4);
}

bool ParseHex(const std::string& s, size_t* pos, uint32_t* value) {
  uint64_t v = 0;
  size_t start = *pos;
  while (*pos < s.size() && HexDigit(s[*pos]) >= 0) {
    v = (v << 4) | static_cast<uint64_t>(HexDigit(s[*pos]));
    // Tested after each digit, so v stays below 36 bits and cannot wrap; a ninth digit passes only
    // behind leading zeros.
    if (v > 0xFFFFFFFFull) return false;
    ++*pos;
  }
  *value = static_cast<uint32_t>(v);
  return *pos > start;
}

bool DecodeHexBytes(const std::string& s, size_t pos, size_t count, std::vector<uint8_t>* out) {
  // Trailing characters fail just as missing ones do. The caller keeps pos within the string, as
  // the subtraction is unsigned.
  if (s.size() - pos != 2 * count) return false;
  out->resize(count);
  for (size_t i = 0; i < count; ++i) {
    int hi = HexDigit(s[pos + 2 * i]), lo = HexDigit(s[pos + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool ParseRegisterValue(const std::string& s, size_t pos, uint32_t* value) {
  std::vector<uint8_t> bytes;
  if (!DecodeHexBytes(s, pos, 4, &bytes)) return false;
  *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return true;
}

}  // namespace sim::gdb
