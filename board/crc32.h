// The Ethernet frame check sequence: CRC-32 (reflected polynomial
// 0xEDB88320, initial value and final complement all ones).
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

uint32_t Crc32(const uint8_t* data, size_t length);

}  // namespace board
