// The run's statistics (see stats.h).
#include "sim/common/stats.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

// UART0OutDrops holds two 32-bit counters side by side, so two rows name it with byte offsets 0
// and 4. The rows are printed in this order.
const FirmwareCounter kFirmwareCounters[] = {
    {"lines not printed", "UART0OutDrops", 0, "datagrams the output ring had no room for"},
    {"output not queued", "UART0OutDrops", 4, "other serial output the ring had no room for"},
    {"watchdog starts", "WatchdogResetCount", 0, "starts after a watchdog reset, the firmware's count"},
};
// Must stand in this file: the header declares the array without a bound, so sizeof works only
// where the rows are visible.
const size_t kFirmwareCounterCount = sizeof kFirmwareCounters / sizeof kFirmwareCounters[0];

namespace {

// Two spaces, a label padded to 17, a space and at most 20 digits make 40 characters, which fits
// text; snprintf would cut a much longer label's value.
std::string Counter(const char* label, uint64_t value, const std::string& note = {}) {
  char text[48];
  std::snprintf(text, sizeof text, "  %-17s %" PRIu64, label, value);
  return text + (note.empty() ? std::string() : " (" + note + ")") + "\n";
}

}  // namespace

std::string StatsText(Target& target) {
  const board::Board& b = target.Board();
  const board::Stats& s = b.GetStats();
  char head[96];
  // Both sides become double before dividing, so the fraction of a second is kept.
  std::snprintf(head, sizeof head, "statistics after %.6f s of board time\n",
                static_cast<double>(b.Now()) / static_cast<double>(board::kCpuHz));
  std::string text = head;
  text += Counter("frames in", s.frames_in);
  text += Counter("frames out", s.frames_out);
  text += Counter("frames dropped", s.frames_dropped, std::to_string(s.frames_filtered) + " by the receive filter");
  text += Counter("serial bytes in", s.serial_in);
  text += Counter("serial bytes out", s.serial_out);
  text += Counter("serial overruns", s.serial_overruns);
  text += Counter("interrupts", s.irqs, std::to_string(s.spurious_irqs) + " spurious");
  text += Counter("frames overrun", s.frames_overrun,
                  "receive ring full; " + std::to_string(s.frames_no_descriptor) + " cut short, no descriptor");
  text += Counter("fatal errors", s.rx_fatal_overruns,
                  "receive overruns, " + std::to_string(s.frames_rx_stopped) + " frames lost while stopped; " +
                      std::to_string(s.tx_fatal_underruns) + " transmit underruns");
  text += Counter("frames collided", s.frames_collided,
                  "link mode mismatch; " + std::to_string(s.late_collisions) + " late collisions");
  text += Counter("watchdog resets", s.watchdog_resets);
  for (size_t i = 0; i < kFirmwareCounterCount; ++i) {
    const FirmwareCounter& c = kFirmwareCounters[i];
    uint32_t value = 0;
    // A failed read drops the row, so a printed 0 means the counter was read and is zero.
    if (target.ReadFirmware(c.symbol, c.offset, &value, sizeof value)) text += Counter(c.label, value, c.meaning);
  }
  text += Counter("guest errors", s.guest_errors);
  // Describe()'s text is appended as it comes, with no line end added here.
  if (s.guest_errors > 0) text += b.GuestErrors().Describe();
  // The native build reports 0 here, so its statistics have no such line.
  if (target.Instructions() > 0) text += Counter("instructions", target.Instructions());
  return text;
}

}  // namespace sim
