// Board::StateDigest: the firmware-visible state of every model and of the
// glue between them, in one hash (statedigest.h).
#include "board/board.h"
#include "board/boardimpl.h"
#include "board/statedigest.h"

namespace board {

uint64_t Board::StateDigest() const {
  const Impl& m = *impl_;
  board::StateDigest d;
  m.sys.Digest(d, m.sequence);
  m.vic.Digest(d);
  m.timer0.Digest(d);
  m.timer1.Digest(d);
  m.uart.Digest(d);
  m.phy.Digest(d);
  m.emac.Digest(d);
  m.wdt.Digest(d);
  d.Add(m.cpu_period);
  d.Add(m.late_mask_request);
  d.Add(m.next);
  return d.hash;
}

}  // namespace board
