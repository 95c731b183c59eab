// The capture file: header, records, board-time stamps, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/links/pcapwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads in the host's byte order, so the header checks expect the writer to use that order too.
// The copy avoids a misaligned read, as records after an odd-sized frame start at odd offsets.
uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid()) + ".pcap";
}

TEST(PcapWriter, RecordsFramesWithBoardTimeStamps) {
  const std::string path = TempPath("round");
  std::string error;
  auto pcap = sim::links::PcapWriter::Open(path, &error);
  ASSERT_TRUE(pcap) << error;

  struct Case {
    board::Cycles when;
    uint32_t sec, nsec;
    Bytes frame;
  };
  // Nanoseconds are rounded down: 47,999,999 cycles * 1000 / 48 is 999,999,979.17, stored as
  // 999,999,979. The third stamp is earlier than the second, and records still stay in the order
  // written.
  const Case cases[] = {
      {0, 0, 0, Bytes(60, 0xAB)},
      {board::kCpuHz * 3 + 48, 3, 1000, Bytes{1, 2, 3}},  // 48 cycles = 1 us
      {board::kCpuHz - 1, 0, 999'999'979, Bytes(1514, 0x5A)},
  };
  for (const Case& c : cases) ASSERT_TRUE(pcap->Write(c.when, c.frame.data(), c.frame.size()));
  EXPECT_EQ(3u, pcap->Frames());

  // The file is complete while the writer is still open.
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), 24u);
  // This magic number marks a pcap file with nanosecond stamps.
  EXPECT_EQ(0xA1B23C4Du, U32(file, 0));
  EXPECT_EQ(65535u, U32(file, 16));
  EXPECT_EQ(1u, U32(file, 20));  // Ethernet
  // Records follow the 24-byte file header, each with 16 bytes of its own header.
  size_t at = 24;
  for (const Case& c : cases) {
    ASSERT_LE(at + 16 + c.frame.size(), file.size());
    EXPECT_EQ(c.sec, U32(file, at));
    EXPECT_EQ(c.nsec, U32(file, at + 4));
    EXPECT_EQ(c.frame.size(), U32(file, at + 8));
    EXPECT_EQ(c.frame.size(), U32(file, at + 12));
    EXPECT_EQ(c.frame, Bytes(file.begin() + static_cast<long>(at + 16),
                             file.begin() + static_cast<long>(at + 16 + c.frame.size())));
    at += 16 + c.frame.size();
  }
  // Nothing may follow the last record.
  EXPECT_EQ(file.size(), at);
  std::remove(path.c_str());
}

TEST(PcapWriter, UnwritablePathGivesMessage) {
  std::string error;
  EXPECT_FALSE(sim::links::PcapWriter::Open("/nonexistent-dir/x.pcap", &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent-dir/x.pcap")) << error;
}

}  // namespace
