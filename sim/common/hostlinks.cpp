#include "sim/common/hostlinks.h"

#include <cerrno>
#include <cstring>

#include "sim/links/slirplink.h"
#include "sim/links/taplink.h"

namespace sim {
namespace {

// The user-mode network is set up around the board's own addresses, those
// it runs with. The host side answers at the board's gateway; a gateway
// outside the board's subnet, which the board could not reach, leaves the
// host side at the subnet's first address that is not the board's.
links::SlirpLinkConfig BoardNetwork(const Options& options, const BoardSettings& board) {
  links::SlirpLinkConfig sc;
  sc.board_address = board.ip;
  sc.netmask = board.mask;
  sc.network = board.ip & board.mask;
  sc.host_address = board.gateway;
  if ((board.gateway & board.mask) != sc.network) {
    sc.host_address = sc.network | 1;
    if (sc.host_address == board.ip) sc.host_address = sc.network | 2;
  }
  sc.board_port = board.port;
  sc.host_port = options.host_port;
  return sc;
}

}  // namespace

bool OpenLinks(const Options& options, const BoardSettings& board, HostLinks* links, std::string* error) {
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
    links->net = links::SlirpLink::Create(BoardNetwork(options, board), error);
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
