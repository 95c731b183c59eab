// A capture file in the classic pcap format (nanosecond timestamps,
// LINKTYPE_ETHERNET), written by libpcap and readable by Wireshark and
// tshark. Timestamps are board time, counted from the board's reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"

struct pcap;
struct pcap_dumper;

namespace sim::links {

constexpr uint32_t kPcapSnapLength = 65535;

class PcapWriter {
 public:
  // Creates (or truncates) `path` and writes the file header; "-" writes to
  // standard output. nullptr with a message in `error` when the file cannot
  // be written.
  static std::unique_ptr<PcapWriter> Open(const std::string& path, std::string* error);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // One frame seen at board time `when`. Each record is flushed, so the file
  // is complete after every frame, also if the simulator is killed.
  // Returns false once a write failed (disk full, ...).
  bool Write(board::Cycles when, const uint8_t* frame, size_t length);
  uint64_t Frames() const { return frames_; }

 private:
  PcapWriter(pcap* handle, pcap_dumper* dumper) : handle_(handle), dumper_(dumper) {}
  pcap* handle_;
  pcap_dumper* dumper_;
  uint64_t frames_ = 0;
  bool ok_ = true;
};

}  // namespace sim::links
