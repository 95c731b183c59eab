// The GDB server's framing and commands against a fake core: checksums,
// escapes, resynchronisation and over-long packets; replies to the
// commands gdb sends, and the resume and watchpoint requests they make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/emu/gdb/hex.h"
#include "sim/emu/gdb/packet.h"
#include "sim/emu/gdb/protocol.h"

namespace {

using sim::gdb::Action;
using sim::gdb::PacketReader;
using Event = PacketReader::Event;

std::string Framed(const std::string& payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + payload + tail;
}

// Events of a byte stream, and the payloads of its packets.
std::vector<Event> FeedAll(PacketReader& r, const std::string& bytes, std::vector<std::string>* payloads) {
  std::vector<Event> events;
  for (unsigned char c : bytes) {
    Event e = r.Feed(c);
    if (e == Event::kNone) continue;
    events.push_back(e);
    if (e == Event::kPacket) payloads->push_back(r.Payload());
  }
  return events;
}

TEST(GdbPacket, FramingCases) {
  struct Case {
    std::string bytes;
    std::vector<Event> events;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {Framed("g"), {Event::kPacket}, {"g"}},
      {"+" + Framed("?") + "-", {Event::kAck, Event::kPacket, Event::kNak}, {"?"}},
      {"$g#00", {Event::kBadChecksum}, {}},
      {"$g#6", {}, {}},  // unfinished: nothing yet
      {"$g#zz", {Event::kBadChecksum}, {}},
      {"$m0,4" + Framed("g"), {Event::kPacket}, {"g"}},  // a new '$' drops the unfinished one
      {"\x03", {Event::kInterrupt}, {}},
      {"noise" + Framed("k"), {Event::kPacket}, {"k"}},
      {Framed("X0,1:}\x03"), {Event::kPacket}, {std::string("X0,1:#")}},  // '}' escapes: 0x03 ^ 0x20 = '#'
      {Framed(std::string(sim::gdb::kMaxPayload + 1, 'a')), {Event::kTooLong}, {}},
      {Framed(std::string(sim::gdb::kMaxPayload, 'a')), {Event::kPacket}, {std::string(sim::gdb::kMaxPayload, 'a')}},
  };
  for (const Case& c : cases) {
    PacketReader r;
    std::vector<std::string> payloads;
    EXPECT_EQ(FeedAll(r, c.bytes, &payloads), c.events) << c.bytes.substr(0, 40);
    EXPECT_EQ(payloads, c.payloads) << c.bytes.substr(0, 40);
  }
}

TEST(GdbPacket, EncodedRepliesEscapeAndReadBack) {
  const std::string payload = std::string("a$b#c}d*e") + '\0';
  std::string framed = sim::gdb::EncodePacket(payload);
  EXPECT_EQ(framed.find('$', 1), std::string::npos);
  EXPECT_EQ(framed.find('*'), std::string::npos) << "a '*' would read as run-length encoding";
  PacketReader r;
  std::vector<std::string> payloads;
  EXPECT_EQ(FeedAll(r, framed, &payloads), std::vector<Event>{Event::kPacket});
  EXPECT_EQ(payloads, std::vector<std::string>{payload});
}

class FakeCore final : public sim::gdb::GdbTarget {
 public:
  uint32_t ReadRegister(unsigned n) override { return regs[n]; }
  void WriteRegister(unsigned n, uint32_t value) override { regs[n] = value; }
  bool ReadMemory(uint32_t address, uint8_t* data, size_t length) override {
    if (address < 0x100 || address - 0x100 + length > sizeof memory) return false;
    std::memcpy(data, memory + (address - 0x100), length);
    return true;
  }
  bool WriteMemory(uint32_t address, const uint8_t* data, size_t length) override {
    if (address < 0x100 || address - 0x100 + length > sizeof memory) return false;
    std::memcpy(memory + (address - 0x100), data, length);
    return true;
  }
  bool SetBreakpoint(uint32_t address, bool on) override {
    breakpoints.push_back((on ? "+" : "-") + std::to_string(address));
    return true;
  }
  bool SetWatchpoint(uint32_t address, uint32_t length, sim::emu::WatchKind kind, bool on) override {
    watches.push_back((on ? "+" : "-") + std::to_string(address) + "/" + std::to_string(length) + "/" +
                      std::to_string(static_cast<int>(kind)));
    return true;
  }
  std::string Monitor(const std::string& command) override { return command + "!\n"; }

  uint32_t regs[kRegisters] = {};
  uint8_t memory[16] = {1, 2, 3, 4};
  std::vector<std::string> breakpoints, watches;
};

TEST(GdbSession, RepliesToWhatGdbSends) {
  FakeCore core;
  core.regs[0] = 0x04030201;
  core.regs[16] = 0x600000D3;
  sim::gdb::Session s(&core);
  struct Case {
    const char* request;
    std::string reply;
  };
  const Case cases[] = {
      {"?", "S05"},
      {"p0", "01020304"},
      {"p10", "d3000060"},  // cpsr is register 16
      {"p11", "E16"},
      {"Pf=00010000", "OK"},
      {"m100,4", "01020304"},
      {"m100,0", ""},
      {"mff,2", "E0e"},
      {"M102,2:aabb", "OK"},
      {"m102,2", "aabb"},
      {"M102,2:aab", "E16"},
      {"Z0,878,4", "OK"},
      {"z1,878,4", "OK"},
      {"Z0,878,7", "E16"},
      {"Z2,4000,2", "OK"},
      {"Z3,4000,4", "OK"},
      {"z4,4000,1", "OK"},
      {"Z2,4000,0", "E16"},
      {"qAttached", "1"},
      {"qRcmd,74696d65", "74696d65210a"},  // "time" -> "time!\n"
      {"qRcmd,7", "E16"},
      {"vCont?", "vCont;c;C;s;S"},
      {"vCont;x", "E16"},
      {"qXfer:features:read:other.xml:0,10", "E00"},
      {"qUnknown", ""},
      {"D", "OK"},
  };
  for (const Case& c : cases) {
    std::string reply;
    Action action;
    EXPECT_TRUE(s.Handle(c.request, &reply, &action)) << c.request;
    EXPECT_EQ(reply, c.reply) << c.request;
  }
  EXPECT_EQ(core.regs[15], 0x100u);
  EXPECT_EQ(core.breakpoints, (std::vector<std::string>{"+2168", "-2168"}));
  EXPECT_EQ(core.watches, (std::vector<std::string>{"+16384/2/0", "+16384/4/1", "-16384/1/2"}));
}

TEST(GdbSession, RegistersAndTargetDescription) {
  FakeCore core;
  for (unsigned n = 0; n < FakeCore::kRegisters; ++n) core.regs[n] = n;
  sim::gdb::Session s(&core);
  std::string reply;
  Action action;
  s.Handle("g", &reply, &action);
  ASSERT_EQ(reply.size(), 17u * 8);
  EXPECT_EQ(reply.substr(16 * 8), "10000000");
  std::string all;
  for (unsigned n = 0; n < FakeCore::kRegisters; ++n) all += sim::gdb::RegisterHex(0x11111111u * (n % 15));
  s.Handle("G" + all, &reply, &action);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(core.regs[14], 0xEEEEEEEEu);

  // The description in pieces as gdb asks for it: 'm' while more follows, 'l' at the end.
  std::string xml;
  for (size_t offset = 0;; offset += 100) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,64", offset);
    s.Handle(request, &reply, &action);
    ASSERT_FALSE(reply.empty());
    xml += reply.substr(1);
    if (reply[0] == 'l') break;
    ASSERT_EQ(reply[0], 'm');
  }
  EXPECT_EQ(xml, sim::gdb::kTargetXml);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
}

TEST(GdbSession, ResumeRequestsAndStopReplies) {
  FakeCore core;
  sim::gdb::Session s(&core);
  struct Case {
    const char* request;
    Action action;
  };
  const Case cases[] = {{"c", Action::kContinue},       {"s", Action::kStep},
                        {"C05", Action::kContinue},     {"S0b;200", Action::kStep},
                        {"vCont;c", Action::kContinue}, {"vCont;s:1;c", Action::kStep},
                        {"vCont;S05:1", Action::kStep}, {"k", Action::kKill}};
  for (const Case& c : cases) {
    std::string reply;
    Action action;
    EXPECT_FALSE(s.Handle(c.request, &reply, &action)) << c.request << ": the reply is the stop report";
    EXPECT_EQ(action, c.action) << c.request;
  }
  EXPECT_EQ(core.regs[15], 0x200u) << "S sig;addr resumes at addr";

  sim::gdb::StopReport watch;
  watch.watch = true;
  watch.kind = sim::emu::WatchKind::kAccess;
  watch.data_address = 0x40000010;
  EXPECT_EQ(s.Stopped(watch), "T05awatch:40000010;");
  sim::gdb::StopReport segv;
  segv.signal = sim::gdb::Signal::kSegv;
  EXPECT_EQ(s.Stopped(segv), "T0b");
  std::string reply;
  Action action;
  s.Handle("?", &reply, &action);
  EXPECT_EQ(reply, "T0b") << "'?' repeats the last stop";
}

}  // namespace
