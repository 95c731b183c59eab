// Whole-system scenarios: the firmware from main() on the board model, in
// virtual time. A scenario makes a target (the native build or the ARM image
// under the emulator), runs it to chosen board times, puts frames on the
// wire and characters on the serial line, and checks what comes out, with
// the board-time stamps of every frame and character.
//
// The same scenario code runs against both targets. Times that depend on how
// fast the firmware runs are compared with tolerances; times the board model
// fixes (Timer0 ticks, character times) are compared exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "firmware_view.h"
#include "sim/common/settingsrecord.h"
#include "sim/common/target.h"
#include "wire.h"

namespace systest {

using board::Cycles;

enum class TargetKind { kNative, kEmu };

// True when the emulator is part of this build: its cases (ctest label emu)
// then need the ARM image and fail without it; in a build without the
// emulator they skip.
bool EmuBuilt();

std::string TargetName(const ::testing::TestParamInfo<TargetKind>& info);
void PrintTo(TargetKind kind, std::ostream* os);
// Why `kind` cannot run here (not built, no image), or empty when it can.
std::string Unavailable(TargetKind kind);
// For a fixture's SetUp: fails the test when `kind` cannot run although the
// emulator is built, skips it when the build has no emulator.
void RequireTarget(TargetKind kind);

// ---- fixed times of the board ----
constexpr Cycles kTick = 230'400;    // Timer0/Timer1 period, 4.8 ms
constexpr Cycles kFlushTicks = 100;  // serial flush delay, 480 ms
Cycles CharTime();                   // one 8N1 character at the built-in baud rate
constexpr Cycles Ms(uint64_t ms) { return board::CyclesFromMillis(ms); }
constexpr Cycles Us(uint64_t us) { return board::CyclesFromMicros(us); }
// Longest time the firmware may take to react to an event (take a frame or a
// character, build and send a reply) on either target.
constexpr Cycles kReaction = Us(500);

// The start-up banner for the built-in settings.
std::string ExpectedBanner();
// What follows the banner when the settings record is refused.
inline const std::string kSettingsRefusedMsg = "\r\nUstawienia z obrazu odrzucone, wartosci domyslne\r\n";
// What the bridge prints when serial input has nowhere to go.
inline const std::string kNoDestMsg = "\r\nNieznane jest miejsce docelowe\r\n";

// ---- who is on the wire ----
struct Identity {
  wire::Mac mac;
  uint32_t ip;
  uint32_t mask;
  uint32_t gateway;
  uint16_t port;
};
const Identity& TheBoard();  // the board's built-in settings
// The banner a board with these settings prints.
std::string BannerFor(const Identity& board);
// The settings record the target starts with when none is given: the
// native build's own, or the one in the ARM image.
sim::SettingsRecord BuiltSettingsRecord(TargetKind kind);
// That record with the settings applied as --set applies them (a refused
// value fails the test).
sim::SettingsRecord PatchedSettingsRecord(TargetKind kind, const sim::SettingAssignments& settings);

struct Peer {
  wire::Mac mac;
  uint32_t ip;
  uint16_t port;

  // A datagram from this peer to the board (or to `destination`), in a frame
  // to the board's MAC address.
  wire::Bytes UdpTo(const wire::Bytes& data, uint16_t destination_port, std::optional<uint32_t> destination = {},
                    const wire::UdpFields& udp = {}, const wire::Ipv4Fields& ip_fields = {}) const;
  wire::Bytes ArpRequestFor(uint32_t target_ip) const;
  wire::Bytes ArpReplyToBoard() const;
  wire::Bytes PingBoard(uint16_t total_length, uint16_t identifier, uint16_t sequence) const;
};
wire::Bytes Payload(size_t length, uint8_t first = 'a');  // "abc...", wrapping within the letters
wire::Bytes Text(const std::string& text);

uint32_t OnSubnet(uint8_t host);  // a host address on the board's subnet
const Peer& Host();               // a host on the board's subnet
const Peer& Other();              // a second host on the subnet
const Peer& Gateway();            // the router at the board's default gateway address
const Peer& Remote();             // a host on another network: its frames come from the router

// Where the bridge's datagrams to a client go: to the client itself on the
// subnet, through the router to one on another network.
struct ClientRoute {
  const char* name;
  const Peer& client;
  const Peer& next_hop;
};
inline const std::vector<ClientRoute>& ClientRoutes() {
  static const std::vector<ClientRoute> routes{
      {"client on the subnet", Host(), Host()},
      {"client behind the router", Remote(), Gateway()},
  };
  return routes;
}

// ---- captured output ----
struct Frame {
  Cycles when;
  wire::Bytes bytes;
};

class Harness {
 public:
  // With `settings`, the target starts with that settings record in place
  // of its own.
  Harness(TargetKind kind, board::BoardConfig config, const std::optional<sim::SettingsRecord>& settings = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  sim::Target& Target() { return *target_; }
  // The scenario expects the firmware to fault (it checks Target().Faulted()
  // itself): a fault is then no failure of the run.
  void ExpectFault() { fault_reported_ = true; }
  board::Board& Board() { return target_->Board(); }
  Cycles Now() { return target_->Board().Now(); }
  void RunUntil(Cycles when);
  void RunFor(Cycles span) { RunUntil(Now() + span); }

  // The outside world, at the present board time.
  void Send(const wire::Bytes& frame);
  void Type(const std::string& text);

  // Runs until the firmware first polls its receive ring from the main loop.
  bool RunToMainLoop(Cycles within);
  // The firmware's own state by its names, on either target.
  FirmwareView& Firmware() {
    if (!view_) view_ = std::make_unique<FirmwareView>(*target_, emulated_);
    return *view_;
  }
  // Watches the main loop's passes from now on (see PassWatch), with every
  // pass run (no idle jumps), until EndWatch.
  void WatchPasses() {
    Firmware().SetIdleJumps(false);
    passes_.Reset();
    watch_passes_ = true;
  }
  void EndWatch() {
    watch_passes_ = false;
    Firmware().SetIdleJumps(true);
  }
  const PassWatch& Passes() const { return passes_; }
  std::optional<Cycles> MainLoopSince() const { return main_loop_since_; }

  // Frames the board transmitted, in order. NextFrame returns the first one
  // not returned before, running up to `within` past the present for it.
  const std::vector<Frame>& Frames() const { return frames_; }
  std::optional<Frame> NextFrame(Cycles within);
  // True when no frame beyond those returned by NextFrame comes within `span`.
  bool QuietFor(Cycles span);

  // Serial output: every character with the time it finished leaving TXD0.
  size_t SerialCount() const { return serial_.size(); }
  std::string SerialText(size_t from = 0) const;
  Cycles SerialTime(size_t index) const { return serial_times_.at(index); }
  // Indexes in [from, to) of the characters that did not follow the one
  // before by exactly one character time.
  std::vector<size_t> OffPace(size_t from, size_t to) const;
  // Runs until at least `count` characters have left (true) or `within` passed.
  bool WaitSerial(size_t count, Cycles within);
  // Runs until the serial output from `from` on contains `text`.
  bool WaitSerialText(size_t from, const std::string& text, Cycles within);

  // Board times at which the Timer0 handler served a tick, and at which the
  // UART0 handler took a received character from the receive buffer.
  const std::vector<Cycles>& Ticks() const { return ticks_; }
  const std::vector<Cycles>& CharsTaken() const { return chars_taken_; }
  bool WaitCharsTaken(size_t count, Cycles within);
  size_t TicksBetween(Cycles after, Cycles up_to) const;  // ticks in (after, up_to]
  // A time at which a character queued now would be taken mid-way between
  // two ticks after `chars` character times, far from either tick.
  Cycles MidTickStartFor(size_t chars) const;

 private:
  template <typename Done>
  bool RunWhile(Cycles within, Done done);
  void WriteTranscript();

  std::unique_ptr<sim::Target> target_;
  bool emulated_ = false;
  std::unique_ptr<FirmwareView> view_;
  bool watch_passes_ = false;
  PassWatch passes_;
  bool fault_reported_ = false;
  std::vector<Frame> frames_;
  size_t frames_returned_ = 0;
  std::string serial_;
  std::vector<Cycles> serial_times_;
  std::optional<Cycles> main_loop_since_;
  std::vector<Cycles> ticks_;
  std::vector<Cycles> chars_taken_;
};

// Checks that a frame is a well-formed UDP datagram from the board's bridge
// port (Ethernet, IPv4 and UDP headers and both checksums) and returns it.
struct BoardDatagram {
  wire::EthernetView ethernet;
  wire::Ipv4View ip;
  wire::UdpView udp;
};
std::optional<BoardDatagram> ParseBoardDatagram(const Frame& frame);
// The same for an ARP packet from the board.
std::optional<wire::ArpView> ParseBoardArp(const Frame& frame, const wire::Mac& destination);

// Scenario fixture: parameterised by the target kind; Boot() makes the
// target (with `settings`, that settings record in place of its own), runs
// it to the main loop and waits for the banner. Its default board has a link partner
// that completes auto-negotiation in 100 ms (the PHY's own default is 1.5 s),
// which keeps start-up short; the bring-up scenarios use the PHY defaults.
board::BoardConfig QuickLinkConfig();
// The chip the firmware was built for (ZORILAN_CHIP).
board::Chip BuildChip();

class SystemTest : public ::testing::TestWithParam<TargetKind> {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Start(const board::BoardConfig& config = QuickLinkConfig(),
             const std::optional<sim::SettingsRecord>& settings = {});
  void Boot(const board::BoardConfig& config = QuickLinkConfig(),
            const std::optional<sim::SettingsRecord>& settings = {});
  Harness& H() { return *harness_; }
  // Makes `peer` the bridge's client by a datagram from it; with
  // `known_mac` the board learns its MAC address first from an ARP reply.
  void Meet(const Peer& peer, bool known_mac);
  // The sequence numbers of the ICMP echo replies among the frames the
  // board sends from now until `span` has passed.
  std::vector<uint16_t> EchoSequences(Cycles span);

  std::unique_ptr<Harness> harness_;
};

// Scenario fixture parameterised by the target kind and a case of the
// scenario's own (a record with a `name`); the test builds its Harness.
template <typename Case>
class TargetCaseTest : public ::testing::TestWithParam<std::tuple<TargetKind, Case>> {
 protected:
  void SetUp() override { RequireTarget(std::get<0>(this->GetParam())); }
};

// Test names for such a fixture: the target's, then the case's.
struct TargetCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<TargetKind, Case>>& info) const {
    return TargetName({std::get<0>(info.param), info.index}) + "_" + std::get<1>(info.param).name;
  }
};

}  // namespace systest

// Runs every case of `cases` in `Suite` (a TargetCaseTest) against both targets.
#define SYSTEM_CASE_SCENARIOS(Suite, cases) \
  INSTANTIATE_TEST_SUITE_P( \
      Targets, Suite, \
      ::testing::Combine(::testing::Values(systest::TargetKind::kNative, systest::TargetKind::kEmu), cases), \
      systest::TargetCaseName())

// Runs every scenario of `Suite` against both targets.
#define SYSTEM_SCENARIOS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Targets, Suite, ::testing::Values(systest::TargetKind::kNative, systest::TargetKind::kEmu), \
                           systest::TargetName)
