// The terminal's monitor keys (Ctrl-] then a letter) and the board's state
// changes as the run tells them on stderr. The keys act between slices, in
// every state of the run: with the core held by the debugger a reset or a
// cable change takes effect at once and the debugger sees it when it looks.
#include <cstdio>
#include <string>

#include "sim/common/runloop.h"
#include "sim/common/stats.h"

namespace sim {
namespace {

constexpr const char* kHelp =
    "monitor: Ctrl-] then q quit, r reset the board, s statistics, c cable out/in, h this help; "
    "Ctrl-] Ctrl-] sends Ctrl-] to the board";

std::string BoardTime(const board::Board& b) {
  char text[48];
  std::snprintf(text, sizeof text, "board time %.3f s",
                static_cast<double>(b.Now()) / static_cast<double>(board::kCpuHz));
  return text;
}

std::string Mode(bool mbit100, bool full_duplex) {
  return std::string(mbit100 ? "100" : "10") + " Mbit/s " + (full_duplex ? "full" : "half") + " duplex";
}

void Reset(Run& r) {
  if (!r.target.ResetBoard()) {
    r.report.Line("reset: this simulator cannot start its firmware over; restart it instead");
    return;
  }
  r.report.Line("board reset (Ctrl-] r, " + BoardTime(r.board) + "): the firmware starts over" +
                (r.control && r.control->Held()
                     ? "; the core is at the reset vector, so the debugger's registers are out of date "
                       "(maintenance flush register-cache)"
                     : ""));
  ReportBoardChanges(r);
}

// The time of the last scheduled change of that kind due by now: the board
// made it there, between two looks.
bool ScheduledAt(const Run& r, bool plug, board::Cycles* at) {
  bool found = false;
  for (const board::PhyConfig::CableChange& c : r.options.phy.cable_changes) {
    if (c.at <= r.board.Now() && c.plug == plug) {
      *at = c.at;
      found = true;
    }
  }
  return found;
}

}  // namespace

void ServeMonitorKeys(Run& r) {
  std::vector<uint8_t> keys;
  keys.swap(r.monitor_keys);
  for (uint8_t key : keys) {
    switch (key | 0x20) {  // either case
      case 'q':
        r.report.Line("quit (Ctrl-] q)");
        r.links.serial->RequestQuit();
        return;
      case 'r': Reset(r); break;
      case 's': r.report.Block(StatsText(r.target)); break;
      case 'c': SetCable(r, !r.board.PhyLinkState().cable, "Ctrl-] c"); break;
      default: r.report.Line(kHelp); break;
    }
  }
}

void SetCable(Run& r, bool plug, const char* why) {
  if (r.realtime) RunTo(r, r.pacer.HostBoardTime(links::HostNanos()));
  r.board.SetLink(plug);
  r.phy_seen.cable = r.board.PhyLinkState().cable;
  r.report.Line(std::string(plug ? "cable plugged in" : "cable pulled out") + " (" + why + ", " + BoardTime(r.board) +
                ")");
  ReportBoardChanges(r);
}

void ReportBoardChanges(Run& r) {
  const board::Board::PhyLink now = r.board.PhyLinkState();
  board::Board::PhyLink& seen = r.phy_seen;
  if (now.cable != seen.cable) {
    board::Cycles at = r.board.Now();
    const bool scheduled = ScheduledAt(r, now.cable, &at);
    char when[48];
    std::snprintf(when, sizeof when, "board time %.3f s", static_cast<double>(at) / static_cast<double>(board::kCpuHz));
    r.report.Line(std::string(now.cable ? "cable plugged in" : "cable pulled out") + " (" +
                  (scheduled ? (now.cable ? "--phy plug-at, " : "--phy unplug-at, ") : "") + when + ")");
  }
  if (now.up != seen.up || (now.up && (now.mbit100 != seen.mbit100 || now.full_duplex != seen.full_duplex))) {
    r.report.Line(now.up
                      ? "link up at the PHY: " + Mode(now.mbit100, now.full_duplex) + " (by " + BoardTime(r.board) + ")"
                      : "link down at the PHY (by " + BoardTime(r.board) + ")");
  }
  seen = now;
}

}  // namespace sim
