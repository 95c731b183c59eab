/*
 * Runs the firmware on a simulated board and records what it puts out, so that tests can step
 * board time and check the result. The Harness constructor installs callbacks for frames, serial
 * bytes and register accesses; they append to vectors while RunUntil advances the target, and the
 * waiting methods step until a condition on those records holds. Peers build the frames to send,
 * and the Parse functions check those that come back. SystemTest ties a Harness to a test, from
 * Start or Boot to the guest-error check in TearDown.
 */
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "board/emac.h"
#include "board/timer.h"
#include "board/uart.h"
#include "boardconfig.h"
#ifdef ZORILAN_HAVE_EMU
#include "sim/emu/emulator.h"
#endif

namespace systest {

namespace {

// Registers whose accesses tell the scenarios where the firmware stands.
constexpr uint32_t kRxProduceIndex = board::kEmacBase + board::kEmacRxProduceIndex;  // polled by the main loop
constexpr uint32_t kT0IR = board::kTimer0Base + board::kTimerIR;  // cleared by the Timer0 handler, once per tick
constexpr uint32_t kU0RBR = board::kUart0Base + board::kUartRBR;  // read by the UART0 handler per received character

// How far one RunUntil step goes while waiting for output.
constexpr Cycles kStep = Ms(1);

#ifdef ZORILAN_HAVE_EMU
std::string ElfPath() {
  const char* from_env = std::getenv("ZORILAN_ELF");
  // An empty ZORILAN_ELF counts as unset and gives the default path.
  return from_env != nullptr && *from_env != '\0' ? from_env : ZORILAN_ELF_DEFAULT;
}
#endif

}  // namespace

bool EmuBuilt() {
#ifdef ZORILAN_HAVE_EMU
  return true;
#else
  return false;
#endif
}

std::string TargetName(const ::testing::TestParamInfo<TargetKind>& info) {
  return info.param == TargetKind::kNative ? "native" : "emu";
}

void PrintTo(TargetKind kind, std::ostream* os) { *os << (kind == TargetKind::kNative ? "native" : "emu"); }

// Only looks for the image file; whether a reason means a failure or a skip is decided in
// RequireTarget.
std::string Unavailable(TargetKind kind) {
  if (kind == TargetKind::kNative) return {};
#ifdef ZORILAN_HAVE_EMU
  const std::string path = ElfPath();
  if (!std::ifstream(path).good()) {
    return "no ARM image at " + path +
           " (build the arm configuration, set ZORILAN_ELF, or leave the emu cases out: ctest -LE emu)";
  }
  return {};
#else
  return "the emulator target is not part of this build (no zorilan_emu_target)";
#endif
}

Cycles CharTime() { return wire::CharCycles(BOARD_BAUD_RATE); }

// With the built-in settings the lines read "Moj adres IP=192.168.0.55",
// "Maska podsieci=255.255.255.0", "Adres bramy domyslnej=192.168.0.254" and
// "Adres MAC=08-14-16-22-28-2D".
std::string ExpectedBanner() { return BannerFor(TheBoard()); }

std::string BannerFor(const Identity& board) {
  std::string mac = wire::MacText(board.mac);
  // MacText separates the bytes with colons, the banner with dashes.
  std::replace(mac.begin(), mac.end(), ':', '-');
  return "\r\nHello: serwer UDP\r\n"
         "\r\nMoj adres IP=" +
         wire::IpText(board.ip) + "\r\nMaska podsieci=" + wire::IpText(board.mask) +
         "\r\nAdres bramy domyslnej=" + wire::IpText(board.gateway) + "\r\nAdres MAC=" + mac +
         "\r\n************************\r\n";
}

sim::SettingsRecord BuiltSettingsRecord(TargetKind kind) {
#ifdef ZORILAN_HAVE_EMU
  if (kind == TargetKind::kEmu) return sim::ImageSettingsRecord(ElfPath());
#endif
  (void)kind;
  return sim::NativeSettingsRecord();
}

sim::SettingsRecord PatchedSettingsRecord(TargetKind kind, const sim::SettingAssignments& settings) {
  sim::SettingsRecord record = BuiltSettingsRecord(kind);
  std::string error;
  // A refused setting marks the test failed but does not stop it: the record is still returned, as
  // ApplySettings left it.
  EXPECT_TRUE(sim::ApplySettings(settings, &record, &error)) << error;
  return record;
}

const Identity& TheBoard() {
  // Built on the first call, so the other function-local peers can use it whatever the order in
  // which they are first needed.
  static const Identity identity{wire::Mac{BOARD_MAC_ADDRESS}, BOARD_IP_ADDRESS, BOARD_NET_MASK, BOARD_GATEWAY,
                                 BOARD_UDP_PORT};
  return identity;
}

wire::Bytes Peer::UdpTo(const wire::Bytes& data, uint16_t destination_port, std::optional<uint32_t> destination,
                        const wire::UdpFields& udp, const wire::Ipv4Fields& ip_fields) const {
  // The same address goes into the IPv4 header and into the UDP checksum, which covers the IP
  // addresses; the two must agree for the datagram to be valid.
  const uint32_t to = destination.value_or(TheBoard().ip);
  return wire::Ethernet(TheBoard().mac, mac, wire::kTypeIpv4,
                        wire::Ipv4(ip, to, wire::kProtoUdp, wire::Udp(ip, to, port, destination_port, data, udp),
                                   ip_fields));
}

wire::Bytes Peer::ArpRequestFor(uint32_t target_ip) const {
  return wire::Ethernet(wire::kBroadcastMac, mac, wire::kTypeArp, wire::Arp(1, mac, ip, wire::kZeroMac, target_ip));
}

wire::Bytes Peer::ArpReplyToBoard() const {
  return wire::Ethernet(TheBoard().mac, mac, wire::kTypeArp, wire::Arp(2, mac, ip, TheBoard().mac, TheBoard().ip));
}

wire::Bytes Peer::PingBoard(uint16_t total_length, uint16_t identifier, uint16_t sequence) const {
  // The 28 bytes are the IPv4 header (20) and the ICMP header (8), so a total length of 60 carries
  // 32 data bytes. total_length must be at least 28, as the subtraction is unsigned.
  const wire::Bytes data = Payload(total_length - 28u, 0x30);
  return wire::Ethernet(TheBoard().mac, mac, wire::kTypeIpv4,
                        wire::Ipv4(ip, TheBoard().ip, wire::kProtoIcmp,
                                   wire::IcmpEcho(8, 0, identifier, sequence, data)));
}

wire::Bytes Payload(size_t length, uint8_t first) {
  wire::Bytes out(length);
  // Repeats after 26 bytes: from 'a', index 25 is 'z' and index 26 is 'a' again. From 0x30, as
  // PingBoard uses it, the bytes run from '0' to 'I'.
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(first + i % 26);
  return out;
}

wire::Bytes Text(const std::string& text) { return wire::Bytes(text.begin(), text.end()); }

uint32_t OnSubnet(uint8_t host) { return (TheBoard().ip & TheBoard().mask) | host; }

const Peer& Host() {
  static const Peer peer{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A}, OnSubnet(10), 5555};
  return peer;
}

const Peer& Other() {
  static const Peer peer{{0x02, 0x00, 0x00, 0x00, 0x00, 0x14}, OnSubnet(20), 6666};
  return peer;
}

const Peer& Gateway() {
  static const Peer peer{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}, TheBoard().gateway, 53};
  return peer;
}

const Peer& Remote() {
  static const Peer peer{Gateway().mac, wire::Ip(10, 1, 2, 3), 7777};
  return peer;
}

Harness::Harness(TargetKind kind, board::BoardConfig config, const std::optional<sim::SettingsRecord>& settings) {
  if (kind == TargetKind::kNative) {
    if (settings) sim::PatchNativeSettings(*settings);
    target_ = sim::MakeNativeTarget(config);
  } else {
#ifdef ZORILAN_HAVE_EMU
    // The image runs its own start-up code; the emulator counts time itself.
    config.after_startup = false;
    config.cycles_per_access = 0;
    // An unaligned load or store would behave differently on the chip.
    sim::EmuOptions options;
    options.check_alignment = true;
    // Board time from the cycle model, as zorilan-emu runs; with
    // ZORILAN_EMU_TIMING=flat two cycles per instruction instead, to see
    // which scenarios hold under either.
    const char* timing = std::getenv("ZORILAN_EMU_TIMING");
    options.timing = timing != nullptr && std::string(timing) == "flat" ? sim::Timing::kFlat : sim::Timing::kCycles;
    options.settings_record = settings;
    target_ = sim::MakeEmulator(config, ElfPath(), options);
    emulated_ = true;
#endif
  }
  // A build without the emulator makes no target for kEmu. No callbacks are installed then, and
  // the destructor returns early too; the other methods need a target.
  if (!target_) return;
  board::Board& b = target_->Board();
  // The callbacks capture this, so the Harness must stay at one address while they are installed;
  // it can't be copied, and the destructor removes them.
  b.SetEthernetSink([this](Cycles when, const uint8_t* frame, size_t length) {
    frames_.push_back({when, wire::Bytes(frame, frame + length)});
  });
  b.SetSerialSink([this](Cycles when, uint8_t byte) {
    serial_.push_back(static_cast<char>(byte));
    serial_times_.push_back(when);
  });
  b.SetRegisterTrace([this](Cycles when, uint32_t address, const char*, bool write, uint32_t) {
    if (address == kRxProduceIndex && !write) {
      // Only the first poll is kept; RunToMainLoop waits for this value to appear.
      if (!main_loop_since_) main_loop_since_ = when;
      // view_ is set by now, because WatchPasses goes through Firmware(), which creates it, before
      // it turns watch_passes_ on.
      if (watch_passes_) passes_.AtPoll(when, target_->Instructions(), *view_);
    } else if (address == kT0IR && write) {
      ticks_.push_back(when);
    } else if (address == kU0RBR && !write) {
      chars_taken_.push_back(when);
    }
  });
}

// With ZORILAN_TRANSCRIPT_DIR set, every scenario leaves what the board put
// out, with its board times, and its interrupt count in a file named after
// the test, so two builds can be compared byte for byte and cycle for cycle.
void Harness::WriteTranscript() {
  const char* dir = std::getenv("ZORILAN_TRANSCRIPT_DIR");
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (dir == nullptr || *dir == '\0' || test == nullptr) return;
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Names of parameterised tests contain slashes, which would read as directories:
  // "Targets/Suite.Case/native" becomes "Targets_Suite.Case_native".
  std::replace(name.begin(), name.end(), '/', '_');
  std::ofstream out(std::string(dir) + "/" + name + ".txt");
  const board::Stats& stats = target_->Board().GetStats();
  out << "end " << Now() << " irqs " << stats.irqs << " frames " << stats.frames_out << " serial " << stats.serial_out
      << " dropped " << stats.frames_dropped << " overruns " << stats.serial_overruns << "\n";
  // The serial callback appends to serial_ and serial_times_ together, so one index serves both.
  // The cast through uint8_t prints bytes above 127 as positive numbers.
  for (size_t i = 0; i < serial_.size(); ++i)
    out << "serial " << serial_times_[i] << " " << int{uint8_t(serial_[i])} << "\n";
  for (const Frame& f : frames_) out << "frame " << f.when << " " << wire::Hex(f.bytes) << "\n";
  for (Cycles t : ticks_) out << "tick " << t << "\n";
  for (Cycles t : chars_taken_) out << "taken " << t << "\n";
}

Harness::~Harness() {
  if (!target_) return;
  // Written first, while the target still exists to give its time and statistics.
  WriteTranscript();
  board::Board& b = target_->Board();
  // target_ is declared first and so destroyed last, after the vectors the callbacks append to.
  // Removing the callbacks here keeps a late call from reaching members that are gone.
  b.SetEthernetSink(nullptr);
  b.SetSerialSink(nullptr);
  b.SetRegisterTrace(nullptr);
}

void Harness::RunUntil(Cycles when) {
  target_->RunUntil(when);
  // Reports a fault once, however many steps follow. ExpectFault sets the same flag beforehand,
  // which silences the report.
  if (target_->Faulted() && !fault_reported_) {
    fault_reported_ = true;
    ADD_FAILURE() << "the firmware faulted: " << target_->FaultReport();
  }
}

void Harness::Send(const wire::Bytes& frame) { Board().EthernetReceive(frame.data(), frame.size()); }

void Harness::Type(const std::string& text) {
  Board().SerialReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

template <typename Done>
bool Harness::RunWhile(Cycles within, Done done) {
  const Cycles until = Now() + within;
  // The condition is tested before the time, so one that already holds returns true without
  // running, and output from the last step still counts. Time advances by at most kStep between
  // tests, so the board may stand up to about 1 ms past the event on return; use the recorded time
  // stamps for exact times. A fault ends the wait with false.
  while (!done()) {
    if (Now() >= until || target_->Faulted()) return false;
    RunUntil(std::min(until, Now() + kStep));
  }
  return true;
}

bool Harness::RunToMainLoop(Cycles within) {
  return RunWhile(within, [this] { return main_loop_since_.has_value(); });
}

std::optional<Frame> Harness::NextFrame(Cycles within) {
  if (!RunWhile(within, [this] { return frames_.size() > frames_returned_; })) return std::nullopt;
  // The frame stays in frames_ and only the index moves on, so Frames() still shows the whole
  // history. Frames captured earlier but not yet returned come first, without running the board.
  return frames_[frames_returned_++];
}

bool Harness::QuietFor(Cycles span) {
  RunFor(span);
  // Runs the full span even if a frame comes early. A frame captured before the call but not yet
  // fetched with NextFrame also makes this false.
  return frames_.size() == frames_returned_;
}

// substr throws for a start beyond the end, so such a start gives an empty string instead.
std::string Harness::SerialText(size_t from) const { return from < serial_.size() ? serial_.substr(from) : ""; }

std::vector<size_t> Harness::OffPace(size_t from, size_t to) const {
  std::vector<size_t> off;
  // Starts at from + 1, as the character at `from` has no predecessor in the range; its own gap is
  // not judged. `to` must not exceed SerialCount().
  for (size_t i = from + 1; i < to; ++i) {
    if (serial_times_[i] - serial_times_[i - 1] != CharTime()) off.push_back(i);
  }
  return off;
}

bool Harness::WaitSerial(size_t count, Cycles within) {
  return RunWhile(within, [this, count] { return serial_.size() >= count; });
}

bool Harness::WaitSerialText(size_t from, const std::string& text, Cycles within) {
  return RunWhile(within, [&] { return SerialText(from).find(text) != std::string::npos; });
}

bool Harness::WaitCharsTaken(size_t count, Cycles within) {
  return RunWhile(within, [this, count] { return chars_taken_.size() >= count; });
}

size_t Harness::TicksBetween(Cycles after, Cycles up_to) const {
  // The lower bound is left out and the upper one counted, so a tick on the border of two
  // adjoining spans is counted once.
  return static_cast<size_t>(
      std::count_if(ticks_.begin(), ticks_.end(), [&](Cycles t) { return t > after && t <= up_to; }));
}

Cycles Harness::MidTickStartFor(size_t chars) const {
  const Cycles now = target_->Board().Now();
  // With no tick seen there is no phase to aim at, and the present time is returned.
  if (ticks_.empty()) return now;
  // Only the phase within a tick period matters. With the last tick at 1,000,000, the middle lies
  // at (1,000,000 + 115,200) % 230,400 = 193,600.
  const Cycles mid_phase = (ticks_.back() + kTick / 2) % kTick;
  const Cycles arrival = now + chars * CharTime();
  // Delays the start until the arrival falls on that phase. An arrival at 1,100,000 has phase
  // 178,400, so the shift is 15,200 and the arrival moves to 1,115,200, half a period after the
  // tick. Adding kTick before the modulo keeps the unsigned difference from going below zero.
  const Cycles shift = (mid_phase + kTick - arrival % kTick) % kTick;
  return now + shift;
}

std::optional<BoardDatagram> ParseBoardDatagram(const Frame& frame) {
  const auto eth = wire::ParseEthernet(frame.bytes);
  // A frame that can't be parsed this far ends the check with nullopt. The field checks further
  // down only record failures, so a datagram with a wrong field or checksum is still returned.
  if (!eth || eth->type != wire::kTypeIpv4 || eth->source != TheBoard().mac) {
    ADD_FAILURE() << "not an IPv4 frame from the board: " << wire::Hex(frame.bytes);
    return std::nullopt;
  }
  const auto ip = wire::ParseIpv4(eth->payload);
  if (!ip) {
    ADD_FAILURE() << "malformed IPv4 packet: " << wire::Hex(frame.bytes);
    return std::nullopt;
  }
  EXPECT_EQ(ip->version, 4);
  EXPECT_EQ(ip->header_words, 5);
  EXPECT_TRUE(ip->checksum_ok) << "IPv4 header checksum " << std::hex << ip->checksum;
  EXPECT_EQ(ip->flags_fragment, 0);
  EXPECT_EQ(ip->ttl, 64);
  EXPECT_EQ(ip->source, TheBoard().ip);
  // Short frames are padded to 64 bytes before the check sequence.
  EXPECT_EQ(frame.bytes.size(), std::max<size_t>(64, 14u + ip->total_length));
  const auto udp = wire::ParseUdp(*ip);
  if (!udp) {
    ADD_FAILURE() << "not a UDP datagram: " << wire::Hex(frame.bytes);
    return std::nullopt;
  }
  EXPECT_EQ(udp->source_port, TheBoard().port);
  // The UDP length includes its own 8-byte header, so it has to equal the whole IPv4 payload.
  EXPECT_EQ(udp->length, ip->payload.size());
  EXPECT_TRUE(udp->checksum_ok) << "UDP checksum " << std::hex << udp->checksum;
  return BoardDatagram{*eth, *ip, *udp};
}

std::optional<wire::ArpView> ParseBoardArp(const Frame& frame, const wire::Mac& destination) {
  const auto eth = wire::ParseEthernet(frame.bytes);
  if (!eth || eth->type != wire::kTypeArp) {
    ADD_FAILURE() << "not an ARP frame: " << wire::Hex(frame.bytes);
    return std::nullopt;
  }
  EXPECT_EQ(wire::MacText(eth->destination), wire::MacText(destination));
  EXPECT_EQ(wire::MacText(eth->source), wire::MacText(TheBoard().mac));
  // 42 bytes of ARP frame, padded with zero bytes to 64.
  EXPECT_EQ(frame.bytes.size(), 64u);
  // The 42 bytes are the Ethernet header (14) and the ARP packet (28), which leaves 22 bytes of
  // padding in a 64-byte frame.
  EXPECT_TRUE(std::all_of(frame.bytes.begin() + 42, frame.bytes.end(), [](uint8_t b) { return b == 0; }))
      << wire::Hex(frame.bytes);
  const auto arp = wire::ParseArp(eth->payload);
  if (!arp) return std::nullopt;
  EXPECT_EQ(arp->hardware_type, 1);
  EXPECT_EQ(arp->protocol_type, wire::kTypeIpv4);
  EXPECT_EQ(arp->hardware_length, 6);
  EXPECT_EQ(arp->protocol_length, 4);
  EXPECT_EQ(wire::MacText(arp->sender_mac), wire::MacText(TheBoard().mac));
  EXPECT_EQ(wire::IpText(arp->sender_ip), wire::IpText(TheBoard().ip));
  return arp;
}

board::Chip BuildChip() {
#ifdef BOARD_CHIP_LPC2378
  return board::Chip::kLPC2378;
#else
  return board::Chip::kLPC2368;
#endif
}

board::BoardConfig QuickLinkConfig() {
  board::BoardConfig config;
  config.chip = BuildChip();
  config.phy.autoneg_time = Ms(100);
  return config;
}

void RequireTarget(TargetKind kind) {
  const std::string reason = Unavailable(kind);
  if (reason.empty()) return;
  // FAIL and GTEST_SKIP return from this function only. Called from SetUp, either one makes
  // GoogleTest leave out the test body.
  if (EmuBuilt()) FAIL() << reason;
  GTEST_SKIP() << reason;
}

void SystemTest::SetUp() { RequireTarget(GetParam()); }

// Every scenario runs without a guest error: an access the chip would not
// serve as meant is a fault in the firmware (or its register header).
void SystemTest::TearDown() {
  // Empty when SetUp skipped or failed the test, or when the test never called Start or Boot.
  if (!harness_) return;
  const board::Stats& stats = H().Board().GetStats();
  EXPECT_EQ(stats.guest_errors, 0u) << H().Board().GuestErrors().Describe();
}

void SystemTest::Start(const board::BoardConfig& config, const std::optional<sim::SettingsRecord>& settings) {
  harness_ = std::make_unique<Harness>(GetParam(), config, settings);
}

void SystemTest::Boot(const board::BoardConfig& config, const std::optional<sim::SettingsRecord>& settings) {
  Start(config, settings);
  // A failed ASSERT returns from Boot, not from the test, which goes on unless it checks
  // HasFatalFailure itself.
  ASSERT_TRUE(H().RunToMainLoop(Ms(30'000))) << "the firmware did not reach its main loop";
  // Waits for as many characters as the banner has; the text itself is not compared here.
  ASSERT_TRUE(H().WaitSerial(ExpectedBanner().size(), Ms(1000))) << "no banner: " << H().SerialText();
}

void SystemTest::Meet(const Peer& peer, bool known_mac) {
  if (known_mac) {
    H().Send(peer.ArpReplyToBoard());
    // Gives the board time to take in the ARP reply before the datagram arrives.
    H().RunFor(Ms(2));
  }
  // Taken before sending, so that an earlier "hi" in the output can't satisfy the wait.
  const size_t mark = H().SerialCount();
  H().Send(peer.UdpTo(Text("hi"), TheBoard().port));
  ASSERT_TRUE(H().WaitSerialText(mark, "hi\r\n", Ms(50)));
}

std::vector<uint16_t> SystemTest::EchoSequences(Cycles span) {
  std::vector<uint16_t> sequences;
  const Cycles until = H().Now() + span;
  while (H().Now() < until) {
    // Each wait gets only what is left of the span, so the total stays within it. Frames of other
    // kinds are consumed as well, and a later NextFrame won't return them.
    const auto frame = H().NextFrame(until - H().Now());
    if (!frame) break;
    const auto eth = wire::ParseEthernet(frame->bytes);
    if (!eth || eth->type != wire::kTypeIpv4) continue;
    const auto ip = wire::ParseIpv4(eth->payload);
    const auto icmp = ip ? wire::ParseIcmp(*ip) : std::nullopt;
    // ICMP type 0 is an echo reply.
    if (icmp && icmp->type == 0) sequences.push_back(icmp->sequence);
  }
  return sequences;
}

}  // namespace systest
