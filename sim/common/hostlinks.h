// What a simulator run is attached to on the host, opened from the options:
// the capture file, the register trace, the network and the serial line.
// Everything but a serial line on the terminal is opened before the firmware
// starts, so a bad path or a missing device stops the run first; the
// terminal comes last because it may switch to raw mode.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sim/common/options.h"
#include "sim/common/settingsrecord.h"
#include "sim/links/ethlink.h"
#include "sim/links/pcapwriter.h"
#include "sim/links/seriallink.h"

namespace sim {

// Closes the register trace. Its lines are written unchecked, one by one;
// a write that failed (a full disk) is said here, once, at the end.
struct FileCloser {
  void operator()(std::FILE* f) const {
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
      std::fputs("zorilan: writing the register trace failed; it is incomplete\n", stderr);
  }
};

struct HostLinks {
  std::unique_ptr<links::PcapWriter> pcap;       // --pcap, or none
  std::unique_ptr<std::FILE, FileCloser> trace;  // --trace-regs, or none
  std::unique_ptr<links::EthernetLink> net;      // none for --net none
  std::unique_ptr<links::SerialLink> serial;     // for stdio: after OpenTerminalLink
};

// Opens all but a serial line on the terminal; false with one line in
// *error naming what could not be opened. The user-mode network is set up
// around the board's settings.
bool OpenLinks(const Options& options, const BoardSettings& board, HostLinks* links, std::string* error);

// Opens the serial line on the terminal if the options ask for it.
bool OpenTerminalLink(const Options& options, HostLinks* links, std::string* error);

}  // namespace sim
