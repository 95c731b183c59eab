// Command-line options of the simulators. getopt_long splits the command
// line into options, values and arguments; what a value means (ports,
// seconds, modes; the --phy, --emac and --fault lists in faultoptions.cpp)
// getopt cannot check, so those parsers are written out, each refusing
// anything but the documented forms.
#include "sim/common/options.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr double kMaxRunForSeconds = 1e7;

bool ParsePort(const std::string& text, bool allow_zero, uint16_t* port) {
  uint64_t v;
  if (!ParseUnsigned(text, 65535, &v) || (v == 0 && !allow_zero)) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

bool ParseNet(const std::string& v, Options* o) {
  if (v == "none") {
    o->net = NetMode::kNone;
    return true;
  }
  if (v == "slirp") {
    o->net = NetMode::kSlirp;
    return true;
  }
  if (v.rfind("slirp:", 0) == 0) {
    o->net = NetMode::kSlirp;
    return ParsePort(v.substr(6), false, &o->host_port);
  }
  if (v.rfind("tap:", 0) == 0 && v.size() > 4) {
    o->net = NetMode::kTap;
    o->tap_name = v.substr(4);
    return o->tap_name.size() < 16 && o->tap_name.find('/') == std::string::npos;
  }
  return false;
}

bool ParseSerial(const std::string& v, Options* o) {
  if (v == "stdio") {
    o->serial = SerialMode::kStdio;
    return true;
  }
  if (v == "pty") {
    o->serial = SerialMode::kPty;
    return true;
  }
  if (v.rfind("tcp:", 0) == 0) {
    o->serial = SerialMode::kTcp;
    return ParsePort(v.substr(4), true, &o->serial_port);
  }
  return false;
}

}  // namespace

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

bool ParseSeconds(const std::string& text, board::Cycles* cycles) {
  if (text.empty() || text.size() > 20 || text.front() == '.' || text.back() == '.') return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots > 1) return false;
  double seconds = std::strtod(text.c_str(), nullptr);
  if (!(seconds > 0) || seconds > kMaxRunForSeconds) return false;
  *cycles = static_cast<board::Cycles>(std::llround(seconds * static_cast<double>(board::kCpuHz)));
  return *cycles > 0;
}

namespace {

// getopt_long's value for each long option without a short form.
enum OptionId : int {
  kOptNet = 256,
  kOptPcap,
  kOptSerial,
  kOptClock,
  kOptRunFor,
  kOptPhy,
  kOptEmac,
  kOptFault,
  kOptTraceRegs,
  kOptImage,
  kOptChip,
  kOptStart,
  kOptGdb,
  kOptGdbWait,
  kOptStats,
  kOptVersion,
  kOptSet,
};

// Every option both simulators take; the emulator's own ones follow. getopt
// also accepts an unambiguous prefix of a name (--run for --run-for).
constexpr option kCommonOptions[] = {
    {"net", required_argument, nullptr, kOptNet},
    {"pcap", required_argument, nullptr, kOptPcap},
    {"serial", required_argument, nullptr, kOptSerial},
    {"clock", required_argument, nullptr, kOptClock},
    {"run-for", required_argument, nullptr, kOptRunFor},
    {"phy", required_argument, nullptr, kOptPhy},
    {"emac", required_argument, nullptr, kOptEmac},
    {"fault", required_argument, nullptr, kOptFault},
    {"trace-regs", required_argument, nullptr, kOptTraceRegs},
    {"chip", required_argument, nullptr, kOptChip},
    {"start", required_argument, nullptr, kOptStart},
    {"stats", no_argument, nullptr, kOptStats},
    {"set", required_argument, nullptr, kOptSet},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
};
constexpr option kEmulatorOptions[] = {
    {"image", required_argument, nullptr, kOptImage},
    {"gdb", required_argument, nullptr, kOptGdb},
    {"gdb-wait", no_argument, nullptr, kOptGdbWait},
};
constexpr size_t kCommonCount = sizeof kCommonOptions / sizeof kCommonOptions[0];
constexpr size_t kEmulatorCount = sizeof kEmulatorOptions / sizeof kEmulatorOptions[0];

// The option as the user wrote it, for messages: "--name" without any
// "=value", or "-c" for a short one. getopt reports an unknown short option
// in optopt; for a long one it leaves optopt 0 (unknown name) or sets it to
// the option's code (a value given to an option that takes none), and the
// word it stopped at is argv[optind - 1].
std::string OptionText(const char* word, int optopt_value) {
  const bool short_option = optopt_value > 0 && optopt_value < 256 && optopt_value != 'h';
  if (short_option) return std::string("-") + static_cast<char>(optopt_value);
  std::string text = word != nullptr ? word : "";
  return text.substr(0, text.find('='));
}

// One option's value; false with *error set if the value is refused.
bool ApplyValue(int id, const std::string& value, Options* o, std::string* error) {
  bool ok = true;
  switch (id) {
    case kOptNet:
      ok = ParseNet(value, o);
      if (!ok) *error = "bad --net value '" + value + "' (expected slirp, slirp:HOSTPORT, tap:IFNAME or none)";
      break;
    case kOptSerial:
      ok = ParseSerial(value, o);
      if (!ok) *error = "bad --serial value '" + value + "' (expected stdio, pty or tcp:PORT)";
      break;
    case kOptClock:
      ok = value == "realtime" || value == "virtual";
      if (ok) o->clock = value == "virtual" ? ClockMode::kVirtual : ClockMode::kRealtime;
      if (!ok) *error = "bad --clock value '" + value + "' (expected realtime or virtual)";
      break;
    case kOptRunFor:
      ok = ParseSeconds(value, &o->run_for);
      if (!ok) *error = "bad --run-for value '" + value + "' (expected a positive number of seconds)";
      break;
    case kOptGdb:
      ok = value.rfind("tcp:", 0) == 0 && ParsePort(value.substr(4), true, &o->gdb_port);
      o->gdb = ok;
      if (!ok) *error = "bad --gdb value '" + value + "' (expected tcp:PORT)";
      break;
    case kOptChip:
      ok = value == "LPC2368" || value == "LPC2378";
      if (ok) o->chip = value == "LPC2378" ? board::Chip::kLPC2378 : board::Chip::kLPC2368;
      if (!ok) *error = "bad --chip value '" + value + "' (expected LPC2368 or LPC2378)";
      break;
    case kOptStart:
      ok = value == "reset" || value == "boot-loader";
      if (ok) o->boot_loader_clock = value == "boot-loader";
      if (!ok) *error = "bad --start value '" + value + "' (expected reset or boot-loader)";
      break;
    case kOptPhy: ok = ParsePhy(value, &o->phy, error); break;
    case kOptSet: {
      // The value is checked once the settings record is read: a flush
      // size's bound is the image's buffer.
      const size_t eq = value.find('=');
      ok = eq != std::string::npos && eq > 0;
      if (ok) o->settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
      if (!ok) *error = "bad --set value '" + value + "' (expected NAME=VALUE, e.g. ip=10.0.0.7)";
      break;
    }
    case kOptEmac: ok = ParseEmac(value, &o->emac, error); break;
    case kOptFault: ok = ParseFault(value, o, error); break;
    case kOptPcap:
    case kOptTraceRegs:
    case kOptImage: {
      const char* name = id == kOptPcap ? "--pcap" : id == kOptImage ? "--image" : "--trace-regs";
      ok = !value.empty();
      if (!ok) *error = std::string("option ") + name + " needs a file name";
      if (ok) (id == kOptPcap ? o->pcap_path : id == kOptImage ? o->image : o->trace_path) = value;
      break;
    }
    default: break;
  }
  return ok;
}

// A word that is not an option: the emulator's image, once.
bool TakeArgument(const char* arg, bool needs_image, Options* o, std::string* error) {
  if (needs_image && o->image.empty()) {
    o->image = arg;
    return true;
  }
  *error = std::string("unexpected argument '") + arg + "'";
  return false;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, bool needs_image, Options* o, std::string* error) {
  option table[kCommonCount + kEmulatorCount + 1] = {};
  size_t n = 0;
  for (const option& opt : kCommonOptions) table[n++] = opt;
  if (needs_image) {
    for (const option& opt : kEmulatorOptions) table[n++] = opt;
  }
  // "-" first: words that are not options come back in their place (code 1),
  // so an image given as argument and by --image resolve in command-line
  // order; ":" first after it: a missing value comes back as ':' and getopt
  // prints nothing itself.
  opterr = 0;
  optind = 0;  // a fresh scan (glibc), also when called again
  while (true) {
    const int id = getopt_long(argc, argv, "-:h", table, nullptr);
    if (id == -1) break;
    const char* current = argv[optind - 1];
    switch (id) {
      case 1:
        if (!TakeArgument(optarg, needs_image, o, error)) return ParseResult::kError;
        continue;
      case 'h': return ParseResult::kHelp;
      case kOptVersion: return ParseResult::kVersion;
      case kOptStats: o->stats = true; continue;
      case kOptGdbWait: o->gdb_wait = true; continue;
      case ':': *error = "option " + OptionText(current, optopt) + " needs a value"; return ParseResult::kError;
      case '?': *error = "unknown option '" + OptionText(current, optopt) + "'"; return ParseResult::kError;
      default:
        if (!ApplyValue(id, optarg != nullptr ? optarg : "", o, error)) return ParseResult::kError;
        continue;
    }
  }
  for (int i = optind; i < argc; ++i) {  // after "--"
    if (!TakeArgument(argv[i], needs_image, o, error)) return ParseResult::kError;
  }
  if (o->gdb_wait && !o->gdb) {
    *error = "--gdb-wait needs --gdb tcp:PORT";
    return ParseResult::kError;
  }
  if (needs_image && o->image.empty()) {
    *error = "no firmware image given (the ELF file, as first argument or --image)";
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

std::string Usage(const char* program, bool needs_image) {
  std::string p = program;
  std::string u = "Usage: " + p + (needs_image ? " [OPTIONS] IMAGE.elf\n" : " [OPTIONS]\n");
  u += needs_image ? "Runs the firmware image on the simulated board (ARM7TDMI emulated).\n"
                   : "Runs the firmware on the simulated board.\n";
  u += "\n"
       "  --net slirp[:HOSTPORT]  user-mode network (default; no root needed): UDP\n"
       "                          127.0.0.1:HOSTPORT (default 20001) reaches the board's\n"
       "                          UDP port; the host side is the board's gateway\n"
       "  --net tap:IFNAME        attach to an existing TAP device\n"
       "  --net none              Ethernet cable unplugged from everything\n"
       "  --pcap FILE             capture every frame, both directions, board time stamps\n"
       "  --serial stdio          serial line on this terminal (default; Ctrl-] quits)\n"
       "  --serial pty            serial line on a new pseudo-terminal (path printed)\n"
       "  --serial tcp:PORT       serial line on TCP 127.0.0.1:PORT, one client at a time\n"
       "  --clock realtime        board time follows the host clock (default)\n"
       "  --clock virtual         board time runs as fast as the host allows\n"
       "  --run-for SECONDS       stop after this much board time\n"
       "  --phy LIST              PHY behaviour, comma-separated: absent, nolink,\n"
       "                          10half, 10full, 100half, 100full (link partner;\n"
       "                          default 100full), slow-an (auto-negotiation takes\n"
       "                          5 s), an=MS (auto-negotiation time in ms),\n"
       "                          addr=N (the PHY's strapped management address,\n"
       "                          0 to 31; default 1),\n"
       "                          plug-at=SECONDS[:MODE] (cable plugged in at that\n"
       "                          board time, into a partner of MODE, e.g. 10half),\n"
       "                          unplug-at=SECONDS (cable pulled out); repeatable.\n"
       "                          At run time SIGUSR1 pulls the cable, SIGUSR2 plugs\n"
       "                          it in again (with the partner mode in force)\n"
       "  --emac LIST             Ethernet controller faults, comma-separated:\n"
       "                          fatal-overrun-at=SECONDS (the first frame received\n"
       "                          from that board time on stalls the receive DMA until\n"
       "                          the firmware's receive reset), fatal-underrun-at=\n"
       "                          SECONDS (the same for the transmit DMA); repeatable\n"
       "  --fault hang-at=SECONDS the firmware's main program stops at that board time,\n"
       "                          as an endless loop in it would stop it (interrupts\n"
       "                          are still served); after a reset (the watchdog's,\n"
       "                          ZORILAN_WATCHDOG_MS) it runs again\n"
       "  --trace-regs FILE       log every peripheral register access, one line each:\n"
       "                          board cycle, address, register, R or W, value\n"
       "  --chip LPC2368|LPC2378  the chip on the board (default: the build's); on the\n"
       "                          LPC2368 the external memory controller's range aborts\n"
       "  --start reset           the chip as after reset (default)\n"
       "  --start boot-loader     as the boot loader leaves it: PLL running from the\n"
       "                          internal oscillator and connected, memory\n"
       "                          accelerator on, UART0 enabled at the VIC with its\n"
       "                          software interrupt pending and a stale vector\n"
       "  --stats                 print frame, serial, interrupt and guest error counts,\n"
       "                          and every guest error with address and register, on exit\n"
       "  --set NAME=VALUE        a board setting in the firmware's settings record (mac,\n"
       "                          ip, mask, gateway, port, flush_size, flush_delay_ms,\n"
       "                          flush_on, phy_address, watchdog_ms),\n"
       "                          checked as the build checks it; the image file stays\n"
       "                          as it is; repeatable\n";
  if (needs_image) {
    u += "  --image FILE            the firmware ELF image (or give it as argument)\n"
         "  --gdb tcp:PORT          GDB remote protocol server on 127.0.0.1:PORT, one\n"
         "                          debugger at a time (gdb-multiarch: target remote :PORT)\n"
         "  --gdb-wait              hold the core at the reset vector until the debugger\n"
         "                          continues\n";
  }
  u += "  --help, --version\n"
       "\n"
       "Options take their value as the next argument or after '='.\n"
       "Exit status: 0 after a clean stop, 1 when a link cannot be set up or the\n"
       "firmware faults, 2 for a bad option.\n";
  return u;
}

}  // namespace sim
