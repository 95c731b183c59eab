#include "sim/common/hostlinks.h"

#include <cerrno>
#include <cstring>

#include "boardconfig.h"
#include "sim/links/slirplink.h"
#include "sim/links/taplink.h"

namespace sim {
namespace {

// The user-mode network is set up around the board's own addresses, those
// the firmware is built with.
links::SlirpLinkConfig BoardNetwork(const Options& options) {
  links::SlirpLinkConfig sc;
  sc.board_address = BOARD_IP_ADDRESS;
  sc.netmask = BOARD_NET_MASK;
  sc.network = BOARD_IP_ADDRESS & BOARD_NET_MASK;
  sc.host_address = BOARD_GATEWAY;
  sc.board_port = BOARD_UDP_PORT;
  sc.host_port = options.host_port;
  return sc;
}

}  // namespace

bool OpenLinks(const Options& options, HostLinks* links, std::string* error) {
  if (!options.pcap_path.empty()) {
    links->pcap = links::PcapWriter::Open(options.pcap_path, error);
    if (!links->pcap) return false;
  }
  if (!options.trace_path.empty()) {
    links->trace.reset(std::fopen(options.trace_path.c_str(), "w"));
    if (!links->trace) {
      *error = "cannot write register trace '" + options.trace_path + "': " + std::strerror(errno);
      return false;
    }
    std::setvbuf(links->trace.get(), nullptr, _IOFBF, 1 << 20);
  }

  if (options.net == NetMode::kSlirp) {
    links->net = links::SlirpLink::Create(BoardNetwork(options), error);
  } else if (options.net == NetMode::kTap) {
    links->net = links::TapLink::Open(options.tap_name, error);
  }
  if (options.net != NetMode::kNone && !links->net) return false;

  switch (options.serial) {
    case SerialMode::kStdio: return true;  // opened last: it may switch the terminal to raw mode
    case SerialMode::kPty: links->serial = links::OpenPtySerial(options.serial_wait, error); break;
    case SerialMode::kTcp: links->serial = links::OpenTcpSerial(options.serial_port, options.serial_wait, error); break;
  }
  return links->serial != nullptr;
}

bool OpenTerminalLink(const Options& options, HostLinks* links, std::string* error) {
  if (options.serial != SerialMode::kStdio) return true;
  links->serial = links::OpenStdioSerial(error);
  return links->serial != nullptr;
}

}  // namespace sim
