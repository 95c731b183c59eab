// Small frame builders and a link pump for the link tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/links/pollset.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBoardMac[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
constexpr uint32_t kBoardIp = 0xC0A80037u;
constexpr uint32_t kGatewayIp = 0xC0A800FEu;

uint16_t Get16(const Bytes& f, size_t at);
uint32_t Get32(const Bytes& f, size_t at);
bool IsArpRequestFor(const Bytes& f, uint32_t target_ip);
Bytes ArpReply(const Bytes& request, const uint8_t mac[6]);
bool IsUdp(const Bytes& f);
// An IPv4/UDP frame with correct header and UDP checksums.
Bytes UdpFrame(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
               uint16_t dst_port, const Bytes& payload);
Bytes UdpPayload(const Bytes& f);

// Runs Prepare/poll/Dispatch rounds until `done` or the bound runs out
// (at most `rounds` rounds of at most 10 ms each).
bool Pump(const std::vector<sim::links::Pollable*>& links, const std::function<bool()>& done, int rounds = 300);

}  // namespace linktest
