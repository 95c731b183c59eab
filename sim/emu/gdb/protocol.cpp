// GDB remote protocol commands (see protocol.h).
#include "sim/emu/gdb/protocol.h"

#include <cstdio>
#include <vector>

#include "sim/emu/gdb/hex.h"
#include "sim/emu/gdb/packet.h"

namespace sim::gdb {

// The ARM core feature: gdb then knows r0-r12, sp, lr, pc and cpsr, in
// this order in 'g' packets and numbered 0 to 16 in 'p'/'P' packets.
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "</target>\n";

namespace {

// Error replies: EFAULT for memory, EINVAL for malformed requests.
const char kErrMemory[] = "E0e";
const char kErrInvalid[] = "E16";
// Most bytes one 'm' reply carries (two hex digits each within kMaxPayload).
constexpr size_t kMaxRead = kMaxPayload / 2;

// Steps over c only when it is there; otherwise *pos stays where it was.
bool Expect(const std::string& s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

// "ADDR,LEN" then `end` (or the end of the string when end is 0).
bool ParseRange(const std::string& s, size_t* pos, uint32_t* address, uint32_t* length, char end) {
  // Both numbers are hex: "40000000,10" means 16 bytes at 0x40000000.
  if (!ParseHex(s, pos, address) || !Expect(s, pos, ',') || !ParseHex(s, pos, length)) return false;
  return end == 0 ? *pos == s.size() : Expect(s, pos, end);
}

// rfind from position 0 can match only at the very start, so the rest of the string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Words a stop as a T reply and keeps it, since '?' must be able to repeat it later. Signal 5
// alone gives "T05"; with a write watchpoint hit at 0x40000010 it gives "T05watch:40000010;".
std::string Session::Stopped(const StopReport& report) {
  char text[48];
  if (report.watch) {
    const char* kind = report.kind == emu::WatchKind::kWrite  ? "watch"
                       : report.kind == emu::WatchKind::kRead ? "rwatch"
                                                              : "awatch";
    // The address is written as a number, highest digit first, unlike register contents, which
    // RegisterHex puts in memory order.
    std::snprintf(text, sizeof text, "T%02x%s:%08x;", static_cast<unsigned>(report.signal), kind,
                  static_cast<unsigned>(report.data_address));
  } else {
    std::snprintf(text, sizeof text, "T%02x", static_cast<unsigned>(report.signal));
  }
  last_stop_ = text;
  return last_stop_;
}

// Runs one unescaped payload. True means *reply is the answer, where an empty one tells gdb the
// command is not supported. False comes with an empty reply and an action of continue, step or
// kill, so nothing is answered at this point; a detach or vKill sets an action but returns true
// with its "OK".
bool Session::Handle(const std::string& p, std::string* reply, Action* action) {
  *action = Action::kNone;
  reply->clear();
  if (p.empty()) return true;  // empty reply
  const std::string args = p.substr(1);
  switch (p[0]) {
    case '?': *reply = last_stop_; return true;
    case 'g': *reply = args.empty() ? ReadRegisters() : kErrInvalid; return true;
    case 'G': *reply = WriteRegisters(args); return true;
    case 'p': *reply = ReadOneRegister(args); return true;
    case 'P': *reply = WriteOneRegister(args); return true;
    case 'm': *reply = ReadMemory(args); return true;
    case 'M': *reply = WriteMemory(args, false); return true;
    // X differs from M only in carrying raw bytes instead of hex digits; the packet reader has
    // already undone their escapes.
    case 'X': *reply = WriteMemory(args, true); return true;
    case 'Z': *reply = Breakpoint(args, true); return true;
    case 'z': *reply = Breakpoint(args, false); return true;
    case 'c':
    case 's':
    case 'C':
    case 'S':
      // Resume may already have moved the PC when it returns true, so the action must follow from
      // the same command.
      if (!Resume(args, p[0] == 'C' || p[0] == 'S')) {
        *reply = kErrInvalid;
        return true;
      }
      *action = (p[0] == 'c' || p[0] == 'C') ? Action::kContinue : Action::kStep;
      return false;
    // Unlike vKill, the protocol gives 'k' no reply.
    case 'k': *action = Action::kKill; return false;
    case 'D':
      *action = Action::kDetach;
      *reply = "OK";
      return true;
    case 'H':
    case 'T': *reply = "OK"; return true;  // one thread: every thread id means it
    case 'q':
    case 'Q': *reply = Query(p); return true;
    case 'v':
      if (p == "vKill" || StartsWith(p, "vKill;")) {
        *action = Action::kKill;
        *reply = "OK";
        return true;
      }
      // With vCont gdb steps with 's' (the core's own step, into an
      // interrupt when one is taken) instead of breakpoints of its own.
      if (p == "vCont?") {
        *reply = "vCont;c;C;s;S";
        return true;
      }
      if (StartsWith(p, "vCont;")) return Continue(p.substr(6), reply, action);
      return true;  // the rest: not supported, empty reply
    default: return true;
  }
}

std::string Session::ReadRegisters() {
  std::string out;
  // No separators: a register is known by its place alone, eight digits each in number order.
  for (unsigned n = 0; n < GdbTarget::kRegisters; ++n) out += RegisterHex(target_->ReadRegister(n));
  return out;
}

std::string Session::WriteRegisters(const std::string& hex) {
  if (hex.size() != 8 * GdbTarget::kRegisters) return kErrInvalid;
  // All values are parsed before the first write, so a bad digit anywhere leaves the core
  // unchanged.
  uint32_t values[GdbTarget::kRegisters];
  for (unsigned n = 0; n < GdbTarget::kRegisters; ++n) {
    if (!ParseRegisterValue(hex.substr(8 * n, 8), 0, &values[n])) return kErrInvalid;
  }
  // CPSR first: it selects the bank that SP and LR are written to.
  target_->WriteRegister(16, values[16]);
  for (unsigned n = 0; n < 16; ++n) target_->WriteRegister(n, values[n]);
  return "OK";
}

std::string Session::ReadOneRegister(const std::string& args) {
  size_t pos = 0;
  uint32_t n;
  // The number is hex, so "10" asks for register 16, the CPSR; anything after it is refused.
  if (!ParseHex(args, &pos, &n) || pos != args.size() || n >= GdbTarget::kRegisters) return kErrInvalid;
  return RegisterHex(target_->ReadRegister(n));
}

std::string Session::WriteOneRegister(const std::string& args) {
  size_t pos = 0;
  uint32_t n, value;
  // "f=00010000" sets the PC to 0x100: number in hex, then the value lowest byte first.
  if (!ParseHex(args, &pos, &n) || !Expect(args, &pos, '=') || n >= GdbTarget::kRegisters ||
      !ParseRegisterValue(args, pos, &value)) {
    return kErrInvalid;
  }
  target_->WriteRegister(n, value);
  return "OK";
}

std::string Session::ReadMemory(const std::string& args) {
  size_t pos = 0;
  uint32_t address, length;
  if (!ParseRange(args, &pos, &address, &length, 0)) return kErrInvalid;
  // Clamped before the buffer is allocated, so a huge length costs no more than 2048 bytes, which
  // make 4096 digits.
  if (length > kMaxRead) length = kMaxRead;  // gdb asks again for the rest
  std::vector<uint8_t> data(length);
  if (length > 0 && !target_->ReadMemory(address, data.data(), length)) return kErrMemory;
  return ToHex(data.data(), data.size());
}

std::string Session::WriteMemory(const std::string& args, bool binary) {
  size_t pos = 0;
  uint32_t address, length;
  if (!ParseRange(args, &pos, &address, &length, ':')) return kErrInvalid;
  std::vector<uint8_t> data;
  // Either form must supply exactly `length` bytes, so a truncated command is refused before
  // anything is written.
  if (binary) {
    if (args.size() - pos != length) return kErrInvalid;
    data.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  } else if (length > kMaxPayload || !DecodeHexBytes(args, pos, length, &data)) {
    return kErrInvalid;
  }
  // A zero length succeeds without reaching the target; gdb sends an empty X to find out whether
  // binary writes are supported.
  if (length > 0 && !target_->WriteMemory(address, data.data(), length)) return kErrMemory;
  return "OK";
}

// Serves Z and z with "TYPE,ADDR,KIND". Types 0 and 1, software and hardware breakpoints, are
// treated alike. Types 2 to 4 are write, read and access watchpoints, where KIND is the length in
// bytes: "2,40000010,4" watches writes to four bytes.
std::string Session::Breakpoint(const std::string& args, bool insert) {
  size_t pos = 0;
  uint32_t type, address, kind;
  if (!ParseHex(args, &pos, &type) || !Expect(args, &pos, ',') || !ParseHex(args, &pos, &address) ||
      !Expect(args, &pos, ',') || !ParseHex(args, &pos, &kind)) {
    return kErrInvalid;
  }
  // Conditions and commands after ';' are gdb's business: evaluated there.
  if (pos != args.size() && args[pos] != ';') return kErrInvalid;
  bool ok;
  switch (type) {
    case 0:
    case 1:
      // For ARM the kind tells the instruction form: 2 is Thumb, 3 is 32-bit Thumb-2, 4 is ARM. It
      // is checked but not passed on.
      if (kind != 2 && kind != 3 && kind != 4) return kErrInvalid;
      ok = target_->SetBreakpoint(address, insert);
      break;
    case 2:
    case 3:
    case 4: {
      if (kind == 0) return kErrInvalid;
      emu::WatchKind k = type == 2   ? emu::WatchKind::kWrite
                         : type == 3 ? emu::WatchKind::kRead
                                     : emu::WatchKind::kAccess;
      ok = target_->SetWatchpoint(address, kind, k, insert);
      break;
    }
    default: return "";  // not supported
  }
  return ok ? "OK" : "E01";
}

// vCont;ACTION[:THREAD][;ACTION[:THREAD]]...: one core, so the first
// action is the one for it.
bool Session::Continue(const std::string& actions, std::string* reply, Action* action) {
  // "s:1;c" is cut to "s:1" here and to "s" on the next line.
  std::string first = actions.substr(0, actions.find(';'));
  first = first.substr(0, first.find(':'));
  // C and S need a signal number behind them, so a bare "C" is refused.
  if (first == "c" || first == "s" || (first.size() > 1 && (first[0] == 'C' || first[0] == 'S'))) {
    size_t pos = 1;
    uint32_t signal;
    // The signal is parsed for its syntax and then dropped; "C05" continues just as "c" does.
    if (first.size() > 1 && (!ParseHex(first, &pos, &signal) || pos != first.size())) {
      *reply = kErrInvalid;
      return true;
    }
    *action = (first[0] == 'c' || first[0] == 'C') ? Action::kContinue : Action::kStep;
    return false;
  }
  *reply = kErrInvalid;
  return true;
}

// Checks what follows c or s ("[ADDR]") and C or S ("SIG[;ADDR]"). The PC is written as the last
// step, so a malformed command leaves it alone.
bool Session::Resume(const std::string& args, bool with_signal) {
  size_t pos = 0;
  if (with_signal) {
    uint32_t signal;
    if (!ParseHex(args, &pos, &signal)) return false;  // the signal is not delivered: no such thing here
    if (pos == args.size()) return true;
    if (!Expect(args, &pos, ';')) return false;
  }
  // Without an address the core goes on from its current PC.
  if (pos == args.size()) return true;
  uint32_t address;
  if (!ParseHex(args, &pos, &address) || pos != args.size()) return false;
  target_->WriteRegister(15, address);
  return true;
}

std::string Session::Query(const std::string& p) {
  if (StartsWith(p, "qSupported")) {
    char text[96];
    // PacketSize is in hex, so 4096 is announced as 1000. It must match the limit PacketReader
    // enforces, or gdb would send packets that end as kTooLong.
    std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;vContSupported+",
                  kMaxPayload);
    return text;
  }
  if (p == "QStartNoAckMode") {
    no_ack_ = true;
    return "OK";
  }
  static constexpr char kFeatures[] = "qXfer:features:read:", kAnnex[] = "target.xml:";
  if (StartsWith(p, kFeatures)) {
    // sizeof counts the terminating zero, hence the minus one.
    std::string rest = p.substr(sizeof kFeatures - 1);
    if (!StartsWith(rest, kAnnex)) return "E00";
    size_t pos = sizeof kAnnex - 1;
    uint32_t offset, length;
    if (!ParseRange(rest, &pos, &offset, &length, 0)) return kErrInvalid;
    const std::string xml = kTargetXml;
    // An "l" without data ends the transfer. The test also keeps substr below from throwing on an
    // offset past the end.
    if (offset >= xml.size()) return "l";
    // One character of the payload is needed for the leading 'l' or 'm'.
    if (length > kMaxPayload - 1) length = kMaxPayload - 1;
    std::string part = xml.substr(offset, length);
    // 'm' says more follows, 'l' that this is the last part. With a 1200-character text, offset 0
    // and length 1000 give 'm' and 1000 characters; offset 1000 then gives 'l' and 200.
    return (offset + part.size() >= xml.size() ? "l" : "m") + part;
  }
  // "1" means attached to something already running, so gdb detaches when it quits instead of
  // killing it.
  if (p == "qAttached" || StartsWith(p, "qAttached:")) return "1";
  if (p == "qC") return "QC1";
  // The thread list is the single id 1, and the follow-up query ends it with "l".
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (StartsWith(p, "qSymbol")) return "OK";
  if (StartsWith(p, "qRcmd,")) {
    std::vector<uint8_t> command;
    // The command text is hex after the six characters of "qRcmd,": "74696d65" is "time". An odd
    // digit count is refused first, as the halving would round it down.
    if ((p.size() - 6) % 2 != 0 || !DecodeHexBytes(p, 6, (p.size() - 6) / 2, &command)) return kErrInvalid;
    return ToHex(target_->Monitor(std::string(command.begin(), command.end())));
  }
  // Any other query is answered as not supported.
  return "";
}

}  // namespace sim::gdb
