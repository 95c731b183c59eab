#include "sim/links/pcapwriter.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim::links {

std::unique_ptr<PcapWriter> PcapWriter::Open(const std::string& path, std::string* error) {
  // A "dead" handle only carries the link type, snapshot length and the
  // timestamp precision the dump file is written with.
  pcap_t* handle = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, static_cast<int>(kPcapSnapLength),
                                                        PCAP_TSTAMP_PRECISION_NANO);
  if (handle == nullptr) {
    *error = "cannot write capture file '" + path + "': libpcap cannot make a capture handle";
    return nullptr;
  }
  // The file is opened here rather than by pcap_dump_open so that a bad
  // path is reported with the system's reason alone. "-" is standard
  // output, as tcpdump's -w - (a copy of the descriptor, so that closing
  // the capture leaves the process's stdout alone).
  const int out = path == "-" ? dup(STDOUT_FILENO) : -1;
  std::FILE* file = path == "-" ? (out >= 0 ? fdopen(out, "wb") : nullptr) : std::fopen(path.c_str(), "wb");
  if (file == nullptr && out >= 0) close(out);
  if (file == nullptr) {
    *error = "cannot write capture file '" + path + "': " + std::strerror(errno);
    pcap_close(handle);
    return nullptr;
  }
  // libpcap owns `file` from here on: it closes it itself when it cannot
  // write the header, the only way this call fails for Ethernet.
  pcap_dumper_t* dumper = pcap_dump_fopen(handle, file);
  if (dumper == nullptr) {
    *error = "cannot write capture file '" + path + "': " + pcap_geterr(handle);
    pcap_close(handle);
    return nullptr;
  }
  if (pcap_dump_flush(dumper) != 0) {
    *error = "cannot write capture file '" + path + "': " + std::strerror(errno);
    pcap_dump_close(dumper);
    pcap_close(handle);
    return nullptr;
  }
  return std::unique_ptr<PcapWriter>(new PcapWriter(handle, dumper));
}

PcapWriter::~PcapWriter() {
  pcap_dump_close(dumper_);
  pcap_close(handle_);
}

bool PcapWriter::Write(board::Cycles when, const uint8_t* frame, size_t length) {
  if (!ok_) return false;
  pcap_pkthdr header{};
  // With nanosecond precision the dump file takes tv_usec as nanoseconds.
  header.ts.tv_sec = static_cast<time_t>(when / board::kCpuHz);
  header.ts.tv_usec = static_cast<suseconds_t>((when % board::kCpuHz) * 1'000'000'000ull / board::kCpuHz);
  header.caplen = static_cast<bpf_u_int32>(length < kPcapSnapLength ? length : kPcapSnapLength);
  header.len = static_cast<bpf_u_int32>(length);
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame);
  ok_ = pcap_dump_flush(dumper_) == 0 && std::ferror(pcap_dump_file(dumper_)) == 0;
  if (ok_) ++frames_;
  return ok_;
}

}  // namespace sim::links
