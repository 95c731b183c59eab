// Command-line options of the simulators. getopt_long splits the command
// line into options, values and arguments; what a value means (ports,
// seconds, modes, paths) getopt cannot check, so those parsers are written
// out here (the --phy, --emac and --fault lists in faultoptions.cpp), each
// refusing anything but the documented forms.
#include "sim/common/options.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr double kMaxRunForSeconds = 1e7;
// A network interface's name has at most 15 characters (IFNAMSIZ less its
// terminating zero).
constexpr size_t kMaxTapName = 15;
// sockaddr_un's path, less its terminating zero.
constexpr size_t kMaxSocketPath = 107;

// The maximum of 65535 makes the narrowing cast exact: "65535" passes and "65536" is refused.
// Whether 0 passes is up to the caller.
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
    return o->tap_name.size() <= kMaxTapName && o->tap_name.find('/') == std::string::npos;
  }
  return false;
}

// stdio, pty or tcp:PORT; the last two may end in ",wait".
bool ParseSerial(std::string v, Options* o) {
  const std::string wait = ",wait";
  o->serial_wait = v.size() > wait.size() && v.compare(v.size() - wait.size(), wait.size(), wait) == 0;
  if (o->serial_wait) v.erase(v.size() - wait.size());
  if (v == "stdio") {
    o->serial = SerialMode::kStdio;
    return !o->serial_wait;  // the terminal is there from the start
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

// tcp:PORT or a bare PORT (both on 127.0.0.1), or unix:PATH.
bool ParseGdb(const std::string& v, Options* o) {
  o->gdb_socket.clear();
  if (v.rfind("unix:", 0) == 0) {
    o->gdb_socket = v.substr(5);
    return !o->gdb_socket.empty() && o->gdb_socket.size() <= kMaxSocketPath;
  }
  return ParsePort(v.rfind("tcp:", 0) == 0 ? v.substr(4) : v, true, &o->gdb_port);
}

}  // namespace

// Plain decimal seconds ("10", "2.5"): no sign, exponent, inf or nan.
bool ParseSeconds(const std::string& text, board::Cycles* cycles) {
  // strtod accepts far more than the documented form, so the text is filtered first. This line and
  // the dot count refuse ".5", "5." and "1.2.3"; the loop refuses letters and signs.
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
  // "0" and "0.0" pass the text checks and are refused here.
  if (!(seconds > 0) || seconds > kMaxRunForSeconds) return false;
  *cycles = static_cast<board::Cycles>(std::llround(seconds * static_cast<double>(board::kCpuHz)));
  // A positive text such as "0.000000000000000001" still rounds to zero cycles, which counts as a
  // refusal.
  return *cycles > 0;
}

// Takes digits only, so a sign, a space or a hex prefix is refused. The result is written on
// success alone; a failed parse leaves the caller's value as it was.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  // Twelve digits stay below 10^12, so the multiply-and-add cannot wrap 64 bits before the check
  // against max. Leading zeros count towards the twelve.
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
  kOptTiming,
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
    {"timing", required_argument, nullptr, kOptTiming},
};
constexpr size_t kCommonCount = sizeof kCommonOptions / sizeof kCommonOptions[0];
constexpr size_t kEmulatorCount = sizeof kEmulatorOptions / sizeof kEmulatorOptions[0];

// The option as the user wrote it, for messages: "--name" without any
// "=value", or "-c" for a short one. getopt reports an unknown short option
// in optopt; for a long one it leaves optopt 0 (unknown name) or sets it to
// the option's code (a value given to an option that takes none), and the
// word it stopped at is argv[optind - 1].
std::string OptionText(const char* word, int optopt_value) {
  // The 'h' is left out because -h is a known option: it can land in optopt only through
  // "--help=value", where the word itself should be shown.
  const bool short_option = optopt_value > 0 && optopt_value < 256 && optopt_value != 'h';
  if (short_option) return std::string("-") + static_cast<char>(optopt_value);
  std::string text = word != nullptr ? word : "";
  // Without an '=' find returns npos and the whole word is kept; "--stats=1" becomes "--stats".
  return text.substr(0, text.find('='));
}

// One option's value; false with *error set if the value is refused.
bool ApplyValue(int id, const std::string& value, Options* o, std::string* error) {
  bool ok = true;
  switch (id) {
    case kOptNet:
      ok = ParseNet(value, o);
      if (!ok && o->net == NetMode::kTap && o->tap_name.size() > kMaxTapName) {
        *error = "bad --net value '" + value + "': a TAP device's name has at most " + std::to_string(kMaxTapName) +
                 " characters ('" + o->tap_name + "' has " + std::to_string(o->tap_name.size()) + ")";
      } else if (!ok) {
        *error = "bad --net value '" + value + "' (expected slirp, slirp:HOSTPORT, tap:IFNAME or none)";
      }
      break;
    case kOptSerial:
      ok = ParseSerial(value, o);
      if (!ok) *error = "bad --serial value '" + value + "' (expected stdio, pty, pty,wait, tcp:PORT or tcp:PORT,wait)";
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
      ok = ParseGdb(value, o);
      o->gdb = ok;
      if (!ok) *error = "bad --gdb value '" + value + "' (expected tcp:PORT, PORT or unix:PATH)";
      break;
    case kOptTiming:
      ok = value == "flat" || value == "cycles";
      if (ok) o->timing = value;
      if (!ok) *error = "bad --timing value '" + value + "' (expected flat or cycles)";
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
  *error = std::string("unexpected argument '") + arg + "'" +
           (needs_image ? "" : " (zorilan-sim runs the firmware built into it; an image file is for zorilan-emu)");
  return false;
}

bool IsEmulatorOption(int id) { return id == kOptImage || id == kOptGdb || id == kOptGdbWait || id == kOptTiming; }

// The native simulator's answer to an option of the emulator's.
std::string EmulatorOnly(const std::string& option) {
  return option +
         " is an option of zorilan-emu (the ARM image under the emulator; scripts/run without --native), "
         "not of zorilan-sim";
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, bool needs_image, Options* o, std::string* error) {
  // The emulator's own options are known to both, so that the native
  // simulator can say whose they are.
  option table[kCommonCount + kEmulatorCount + 1] = {};
  size_t n = 0;
  for (const option& opt : kCommonOptions) table[n++] = opt;
  for (const option& opt : kEmulatorOptions) table[n++] = opt;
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
      case kOptGdbWait:
        if (!needs_image) {
          *error = EmulatorOnly("--gdb-wait");
          return ParseResult::kError;
        }
        o->gdb_wait = true;
        continue;
      case ':':
        *error = "option " + OptionText(current, optopt) + " needs a value";
        if (!needs_image && IsEmulatorOption(optopt)) *error = EmulatorOnly(OptionText(current, optopt));
        return ParseResult::kError;
      case '?': *error = "unknown option '" + OptionText(current, optopt) + "'"; return ParseResult::kError;
      default:
        if (!needs_image && IsEmulatorOption(id)) {
          *error = EmulatorOnly(id == kOptGdb ? "--gdb" : id == kOptTiming ? "--timing" : "--image");
          return ParseResult::kError;
        }
        if (!ApplyValue(id, optarg != nullptr ? optarg : "", o, error)) return ParseResult::kError;
        continue;
    }
  }
  for (int i = optind; i < argc; ++i) {  // after "--"
    if (!TakeArgument(argv[i], needs_image, o, error)) return ParseResult::kError;
  }
  if (o->gdb_wait && !o->gdb) {
    *error = "--gdb-wait needs --gdb tcp:PORT (or --gdb unix:PATH)";
    return ParseResult::kError;
  }
  if (o->pcap_path == "-" && o->serial == SerialMode::kStdio) {
    *error =
        "--pcap - writes the capture to standard output, where the serial line is: give the serial line "
        "--serial pty or --serial tcp:PORT";
    return ParseResult::kError;
  }
  if (needs_image && o->image.empty()) {
    *error = "no firmware image given (the ELF file, as first argument or --image)";
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

}  // namespace sim
