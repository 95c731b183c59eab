// A capture file in the classic pcap format (nanosecond timestamps,
// LINKTYPE_ETHERNET), readable by Wireshark and tshark. Timestamps are board
// time, counted from the board's reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"

namespace board::links {

constexpr uint32_t kPcapMagicNanos = 0xA1B23C4Du;
constexpr uint32_t kPcapLinkEthernet = 1;
constexpr uint32_t kPcapSnapLength = 65535;

class PcapWriter {
 public:
  // Creates (or truncates) `path` and writes the file header; nullptr with a
  // message in `error` when the file cannot be written.
  static std::unique_ptr<PcapWriter> Open(const std::string& path, std::string* error);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // One frame seen at board time `when`. Each record is flushed, so the file
  // is complete after every frame, also if the simulator is killed.
  // Returns false once a write failed (disk full, ...).
  bool Write(Cycles when, const uint8_t* frame, size_t length);
  uint64_t Frames() const { return frames_; }

 private:
  explicit PcapWriter(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  uint64_t frames_ = 0;
  bool ok_ = true;
};

}  // namespace board::links
