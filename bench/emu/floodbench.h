// The board under a wire-rate flood and under full load, board time under
// the emulator's cycle model.
//
// Flood: for 2 s minimum-size frames to a UDP port nobody serves follow
// each other at 100 Mbit/s (148,809 a second), while a client pings every
// 10 ms and sends 10 datagrams a second to the bridge's port; then one
// datagram right after the flood. With the Ethernet RAM at 0, 1 (the
// model's figure) and 2 wait states.
//
// Longest main-loop pass: 1472-byte datagrams at 20 % above the line's
// rate, characters arriving back to back at the line's rate, and a burst of
// 64 back-to-back 64-byte datagrams, without and with the flood (and its
// pings) going on; every pass run (no idle jumps) and the longest measured.
#pragma once

#include <string>

#include "common/json.h"

namespace bench {

// Writes the "flood" array and the "longest_pass" array.
void WriteFlood(Json& j, const std::string& elf);

}  // namespace bench
