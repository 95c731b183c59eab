/*
 * Writes frames to a capture file one record at a time: Open puts down the file header and hands
 * out a writer that owns the stream, Write appends to it, and the destructor closes it. The first
 * failed Write clears ok_ for good, so nothing is appended behind a record that may be cut short.
 */
#include "board/links/pcapwriter.h"

#include <cerrno>
#include <cstring>

namespace board::links {
namespace {

void PutU32(uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); }  // host order, as pcap allows
void PutU16(uint8_t* out, uint16_t v) { std::memcpy(out, &v, 2); }

}  // namespace

std::unique_ptr<PcapWriter> PcapWriter::Open(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write capture file '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  uint8_t header[24];
  PutU32(header + 0, kPcapMagicNanos);
  PutU16(header + 4, 2);   // version 2.4
  PutU16(header + 6, 4);
  PutU32(header + 8, 0);   // time zone offset
  PutU32(header + 12, 0);  // timestamp accuracy
  PutU32(header + 16, kPcapSnapLength);
  PutU32(header + 20, kPcapLinkEthernet);
  if (std::fwrite(header, sizeof header, 1, file) != 1 || std::fflush(file) != 0) {
    *error = "cannot write capture file '" + path + "': " + std::strerror(errno);
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<PcapWriter>(new PcapWriter(file));
}

PcapWriter::~PcapWriter() { std::fclose(file_); }

bool PcapWriter::Write(Cycles when, const uint8_t* frame, size_t length) {
  if (!ok_) return false;
  size_t captured = length < kPcapSnapLength ? length : kPcapSnapLength;
  uint64_t seconds = when / kCpuHz;
  // Multiplied before dividing, since the remainder is below kCpuHz and would divide to 0; half a
  // second gives 500,000,000.
  uint64_t nanos = (when % kCpuHz) * 1'000'000'000ull / kCpuHz;
  uint8_t record[16];
  PutU32(record + 0, static_cast<uint32_t>(seconds));
  PutU32(record + 4, static_cast<uint32_t>(nanos));
  PutU32(record + 8, static_cast<uint32_t>(captured));
  PutU32(record + 12, static_cast<uint32_t>(length));
  // An empty frame skips the second fwrite, which returns 0 for a size of 0 and would pass for a
  // failure.
  ok_ = std::fwrite(record, sizeof record, 1, file_) == 1 &&
        (captured == 0 || std::fwrite(frame, captured, 1, file_) == 1) && std::fflush(file_) == 0;
  if (ok_) ++frames_;
  return ok_;
}

}  // namespace board::links
