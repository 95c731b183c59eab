// The flood and the longest main-loop pass (see floodbench.h).
#include "emu/floodbench.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "drivers/emacdriver.h"
#include "emu/emuboard.h"
#include "emu/wirefeed.h"

namespace bench {
namespace {

constexpr Cycles kFloodSpan = Ms(2000);
constexpr Cycles kLoadSpan = Ms(4000);
constexpr Cycles kPingInterval = Ms(10);
constexpr Cycles kClientInterval = Ms(100);
constexpr uint16_t kPingId = 0x1234;  // as Ping() sends

// A frame due on the wire, and for a datagram to the bridge its data.
struct Due {
  // Absolute board time, not an offset from the start of the run.
  Cycles at;
  wire::Bytes frame;
  wire::Bytes datagram;  // empty: not one the bridge prints
};
using Schedule = std::vector<Due>;

uint32_t DropCounter(sim::EmuTarget& emu, size_t offset) { return FirmwareWord(emu, "EMACDropCounters", offset); }
// EarlyDrops has one four-byte counter per drop reason, indexed by the reason minus one.
constexpr size_t kOtherPortDrops = offsetof(EMACDropCountersRecT, EarlyDrops) + 4 * (Frame_OtherPort - 1);

// The board's sinks point at `cap`, so a Booted lives on the heap and is handed on by pointer,
// never moved. `cap` is declared first and therefore outlives `emu` on destruction.
struct Booted {
  Capture cap;
  std::unique_ptr<sim::EmuTarget> emu;
};

std::unique_ptr<Booted> BootWithClient(const std::string& elf, const sim::EmuOptions& options) {
  auto b = std::make_unique<Booted>();
  b->emu = NewBoard(elf, &b->cap, options);
  Boot(*b->emu, b->cap);
  MeetClient(*b->emu, b->cap);
  return b;
}

// A datagram of the client's to the bridge, numbered by its place in `schedule`.
void ClientDatagram(Schedule* schedule, Cycles at, size_t size) {
  // Pings in the schedule take up numbers too, so a run's datagrams need not be numbered
  // consecutively. What matters is that they differ, so that MatchLines can tell which one was
  // lost.
  const wire::Bytes data = Numbered(static_cast<unsigned>(schedule->size()), size);
  schedule->push_back({at, DatagramWith(Client(), data), data});
}

// Pings every 10 ms and the client's 10 datagrams a second of 64 bytes,
// from `t0` for `span`; returns how many pings.
unsigned ClientTraffic(Cycles t0, Cycles span, Schedule* schedule) {
  unsigned pings = 0;
  for (Cycles at = t0; at < t0 + span; at += kPingInterval) {
    // Sequence numbers start at 1, so a span of 2 s sends 200 pings numbered 1 to 200.
    schedule->push_back({at, Ping(Client(), 56, static_cast<uint16_t>(++pings)), {}});
  }
  // Starting half a ping interval late puts each datagram midway between two pings: at 5, 105, 205
  // ms and so on, 20 of them in 2 s.
  for (Cycles at = t0 + kPingInterval / 2; at < t0 + span; at += kClientInterval) ClientDatagram(schedule, at, 64);
  return pings;
}

// Hands the frames to the feed in time order; returns the bridge's
// datagrams among them in that order, as they should be printed.
std::vector<wire::Bytes> Feed(WireFeed& feed, Schedule schedule) {
  // Stable, because the frames of a burst share one due time and must keep the order they were
  // numbered in; MatchLines takes a swapped pair for a loss.
  std::stable_sort(schedule.begin(), schedule.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  std::vector<wire::Bytes> printed;
  for (const Due& d : schedule) {
    feed.At(d.at, d.frame);
    if (!d.datagram.empty()) printed.push_back(d.datagram);
  }
  return printed;
}

// Echo replies to the client's pings among the frames from `from` on: the
// sequence numbers answered.
std::set<uint16_t> PingsAnswered(const Capture& cap, size_t from) {
  // A set, so a ping answered twice counts once.
  std::set<uint16_t> answered;
  for (size_t i = from; i < cap.frames.size(); ++i) {
    auto eth = wire::ParseEthernet(cap.frames[i].bytes);
    if (!eth || eth->type != wire::kTypeIpv4 || eth->destination != Client().mac) continue;
    auto ip = wire::ParseIpv4(eth->payload);
    if (!ip || ip->protocol != wire::kProtoIcmp) continue;
    auto icmp = wire::ParseIcmp(*ip);
    if (icmp && icmp->type == 0 && icmp->identifier == kPingId) answered.insert(icmp->sequence);
  }
  return answered;
}

// Measures what gets through while frames for an unserved port fill the wire, with `eth_ram_waits`
// wait states set in the emulator's options. The counters are read after boot and reported as
// differences, so the start-up traffic is left out. The client's pings and datagrams go through
// the same feed as the flood.
void Flood(Json& j, const std::string& elf, unsigned eth_ram_waits) {
  sim::EmuOptions options;
  options.waits.eth_ram = eth_ram_waits;
  auto b = BootWithClient(elf, options);
  sim::EmuTarget& emu = *b->emu;
  const size_t frames = b->cap.frames.size(), serial = b->cap.serial.size();
  const uint64_t dropped = emu.Board().GetStats().frames_dropped;
  const uint32_t in_place = DropCounter(emu, kOtherPortDrops);
  WireFeed feed(emu, OtherPortDatagram(Flooder()));
  // A start 1 ms ahead leaves the whole schedule in the future when it is handed to the feed.
  const Cycles t0 = emu.Board().Now() + Ms(1);
  Schedule schedule;
  const unsigned pings = ClientTraffic(t0, kFloodSpan, &schedule);
  std::vector<wire::Bytes> sent = Feed(feed, std::move(schedule));
  feed.RunUntil(t0);
  feed.SetFlood(true);
  feed.RunUntil(t0 + kFloodSpan);
  feed.SetFlood(false);
  // The first datagram after the flood, on the wire right behind it.
  const std::string after = "after the flood";
  // Not part of the schedule, so it is appended by hand. It has to be last in `sent`, because
  // MatchLines expects the order of sending.
  sent.emplace_back(after.begin(), after.end());
  Send(emu, DatagramWith(Client(), sent.back()));
  // Read before the board runs on. The frame rate is taken over t0 to this time, not over
  // kFloodSpan.
  const Cycles flood_end = emu.Board().EthernetReceiveDone();
  RunFor(emu, Ms(50));
  Drain(emu, b->cap);

  const std::string out = b->cap.serial.substr(serial);
  const Lines lines = MatchLines(out, sent);
  const bool after_printed = EndsWith(out, Text(sent.back()) + "\r\n");
  const std::set<uint16_t> answered = PingsAnswered(b->cap, frames);
  j.BeginObject();
  j.Number("eth_ram_waits", eth_ram_waits);
  j.Number("seconds", static_cast<double>(kFloodSpan) / board::kCpuHz);
  j.Number("flood_frames", static_cast<double>(feed.Flooded()));
  j.Number("flood_frames_per_second",
           static_cast<double>(feed.Flooded()) * board::kCpuHz / static_cast<double>(flood_end - t0));
  j.Number("pings", pings);
  j.Number("pings_answered", static_cast<double>(answered.size()));
  // The datagram behind the flood has a field of its own, so it is taken out of both this count
  // and the printed one.
  j.Number("datagrams", static_cast<double>(sent.size() - 1));
  j.Number("datagrams_printed", static_cast<double>(lines.printed - (after_printed ? 1 : 0)));
  j.Bool("printed_whole_in_order", lines.intact);
  j.Bool("first_after_flood_printed", after_printed);
  j.Number("dropped_at_controller", static_cast<double>(emu.Board().GetStats().frames_dropped - dropped));
  // This count is read from the firmware's memory, whereas dropped_at_controller comes from the
  // emulated board's statistics.
  j.Number("dropped_in_place", static_cast<double>(DropCounter(emu, kOtherPortDrops) - in_place));
  j.EndObject();
}

// Loads both directions at once and reports the longest main-loop pass seen: long datagrams above
// the line's rate, a burst of 64 short ones and typed characters for the whole span. With `flood`,
// the flood, the pings and the client's small datagrams are added.
void LongestPass(Json& j, const std::string& elf, bool flood) {
  auto b = BootWithClient(elf, sim::EmuOptions{});
  sim::EmuTarget& emu = *b->emu;
  const size_t frames = b->cap.frames.size(), serial = b->cap.serial.size();
  WireFeed feed(emu, OtherPortDatagram(Flooder()));
  const Cycles t0 = emu.Board().Now() + Ms(1);
  Schedule schedule;
  // At 9600 baud a line of 1474 characters takes about 1.54 s, so a datagram is due about every
  // 1.28 s and four fall in the 4 s. The first is still printing when the burst comes at 1.5 s.
  const auto interval = static_cast<Cycles>(static_cast<double>((1472 + 2) * CharTime()) / 1.2);
  for (Cycles at = t0; at < t0 + kLoadSpan; at += interval) ClientDatagram(&schedule, at, 1472);
  // The burst, while a long datagram prints.
  for (unsigned i = 0; i < 64; ++i) ClientDatagram(&schedule, t0 + Ms(1500), 64);
  const unsigned pings = flood ? ClientTraffic(t0, kLoadSpan, &schedule) : 0;
  const std::vector<wire::Bytes> sent = Feed(feed, std::move(schedule));
  // As many characters as the line can carry in the span, rounded down: about 3,840 at 9600 baud.
  const std::string typed = Text(Payload(kLoadSpan / CharTime()));
  feed.RunUntil(t0);
  Type(emu, typed);
  const uint32_t lines_dropped = DroppedLines(emu);
  Cycles longest = 0, longest_at = 0;
  uint64_t most = 0, passes = 0;
  {
    // The watch exists only for this block, so boot, the wait for t0 and the drain do not count as
    // passes. Its results are copied out before it is destroyed.
    PassWatch watch(emu);
    feed.SetFlood(flood);
    feed.RunUntil(t0 + kLoadSpan);
    feed.SetFlood(false);
    longest = watch.Longest();
    longest_at = watch.LongestAt();
    most = watch.MostInstructions();
    passes = watch.Passes();
  }
  // Gives characters still waiting for the flush delay time to leave before `got` is collected.
  RunFor(emu, Ms(600));
  Drain(emu, b->cap);
  const std::string got = ReceivedByClient(b->cap, frames);
  j.BeginObject();
  j.Bool("flood", flood);
  j.Number("seconds", static_cast<double>(kLoadSpan) / board::kCpuHz);
  j.Number("longest_cycles", static_cast<double>(longest));
  j.Number("longest_ms", static_cast<double>(longest) * 1000.0 / board::kCpuHz);
  // Cycles are unsigned, so a time not after t0 is reported as 0 instead of wrapping to a huge
  // value.
  j.Number("longest_at_ms", longest_at > t0 ? static_cast<double>(longest_at - t0) * 1000.0 / board::kCpuHz : 0.0);
  j.Number("most_instructions", static_cast<double>(most));
  j.Number("passes", static_cast<double>(passes));
  j.Number("typed", static_cast<double>(typed.size()));
  j.Number("serial_lost", static_cast<double>(typed.size() > got.size() ? typed.size() - got.size() : 0));
  j.Number("datagrams", static_cast<double>(sent.size()));
  j.Number("printed", static_cast<double>(MatchLines(b->cap.serial.substr(serial), sent).printed));
  j.Number("lines_dropped", static_cast<double>(DroppedLines(emu) - lines_dropped));
  j.Number("pings", pings);
  j.Number("pings_answered", static_cast<double>(PingsAnswered(b->cap, frames).size()));
  j.EndObject();
}

}  // namespace

// Each run boots its own board, so no counter, queue or client state carries over from one setting
// to the next.
void WriteFlood(Json& j, const std::string& elf) {
  j.BeginArray("flood");
  for (unsigned waits : {0u, 1u, 2u}) Flood(j, elf, waits);
  j.EndArray();
  j.BeginArray("longest_pass");
  for (bool flood : {false, true}) LongestPass(j, elf, flood);
  j.EndArray();
}

}  // namespace bench
