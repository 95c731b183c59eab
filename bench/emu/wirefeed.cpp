// Traffic for the load benchmarks (see wirefeed.h).
#include "emu/wirefeed.h"

#include <algorithm>

#include "board/addressmap.h"
#include "board/emac.h"

namespace bench {

namespace {
constexpr uint32_t kRxProduceIndex = board::kEmacBase + board::kEmacRxProduceIndex;
}  // namespace

void WireFeed::RunUntil(Cycles until) {
  board::Board& b = emu_.Board();
  while (b.Now() < until) {
    const Cycles now = b.Now();
    // The wire taken up to a slice ahead, what is due first; the link's own
    // queue (64 frames) never fills, so no frame is lost before the board.
    while (b.EthernetReceiveDone() < now + kSlice) {
      if (!due_.empty() && due_.front().first <= now) {
        Send(emu_, due_.front().second);
        due_.pop_front();
      } else if (flooding_) {
        Send(emu_, flood_);
        ++flooded_;
      } else {
        break;
      }
    }
    Cycles next = std::min(until, now + kSlice);
    if (!due_.empty() && due_.front().first > now) next = std::min(next, due_.front().first);
    RunFor(emu_, next - now);
  }
}

PassWatch::PassWatch(sim::EmuTarget& emu) : emu_(emu) {
  emu_.SetIdleJumps(false);
  emu_.Board().SetRegisterTrace([this](Cycles when, uint32_t address, const char*, bool write, uint32_t) {
    if (!write && address == kRxProduceIndex) AtPoll(when);
  });
}

PassWatch::~PassWatch() {
  emu_.Board().SetRegisterTrace(nullptr);
  emu_.SetIdleJumps(true);
}

void PassWatch::AtPoll(Cycles when) {
  const uint64_t instructions = emu_.Instructions();
  if (seen_) {
    ++passes_;
    if (when - last_ > longest_) {
      longest_ = when - last_;
      longest_at_ = last_;
    }
    most_instructions_ = std::max(most_instructions_, instructions - last_instructions_);
  }
  seen_ = true;
  last_ = when;
  last_instructions_ = instructions;
}

}  // namespace bench
