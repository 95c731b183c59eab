// The settings record on the host (see settingsrecord.h).
#include "sim/common/settingsrecord.h"

#include <zlib.h>

#include <cstring>

#include "boardconfig.h"
#include "boardrules.h"
#include "sim/common/options.h"

namespace sim {
namespace {

// Offsets of the fields of format version 1.
constexpr uint32_t kMagic = 0x53524F5A;  // "ZORS" in flash order
constexpr uint16_t kVersion = 1;
// Byte offsets; fields wider than one byte are stored lowest byte first. kOffCheckWord is also the
// number of bytes the check word covers.
enum Offset : size_t {
  kOffMagic = 0,
  kOffVersion = 4,
  kOffSize = 6,
  kOffMac = 8,
  kOffPort = 14,
  kOffIp = 16,
  kOffMask = 20,
  kOffGateway = 24,
  kOffFlushSize = 28,
  kOffFlushDelay = 30,
  kOffBufferSize = 32,
  kOffFlushOnLength = 34,
  kOffFlushOn = 35,
  kOffPhyAddress = 37,
  kOffWatchdog = 40,
  kOffCheckWord = 44,
};

// Assembles up to four bytes, lowest first, so neither host byte order nor alignment matters: 0x34
// 0x12 reads as 0x1234.
uint32_t Get(const SettingsRecord& r, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= uint32_t{r[at + i]} << (8 * i);
  return v;
}

// The reverse of Get; bits of v above the field's width are dropped, so the range has to be
// checked before.
void Put(SettingsRecord* r, size_t at, size_t bytes, uint32_t v) {
  for (size_t i = 0; i < bytes; ++i) (*r)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t CheckWordOf(const SettingsRecord& r) { return static_cast<uint32_t>(crc32(0L, r.data(), kOffCheckWord)); }

// The magic comes first, since version, size and check word mean nothing without it. An empty
// result says nothing about the field values; SettingsProblem judges those.
std::string FormatProblem(const SettingsRecord& r) {
  if (Get(r, kOffMagic, 4) != kMagic) return "no settings record at 0x200";
  if (Get(r, kOffVersion, 2) != kVersion || Get(r, kOffSize, 2) != kSettingsSize) {
    return "a settings record of format version " + std::to_string(Get(r, kOffVersion, 2)) +
           " (this simulator knows version 1)";
  }
  if (Get(r, kOffCheckWord, 4) != CheckWordOf(r)) return "the record's check word does not match its bytes";
  return {};
}

// The result points into the rule table, or is nullptr for an unknown name.
const boardrules::Setting* FindRule(const std::string& name) {
  for (const boardrules::Setting& s : boardrules::kSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// NAME="VALUE" and the table's text for the check, as the build words it.
std::string Refusal(const boardrules::Setting& s, const std::string& value, const char* check, uint32_t max) {
  std::string text;
  // The text is picked by the setting's kind and the failed check; without a matching row it stays
  // empty.
  for (const boardrules::Message& m : boardrules::kMessages) {
    if (std::strcmp(m.kind, s.kind) == 0 && std::strcmp(m.check, check) == 0) text = m.text;
  }
  const std::pair<const char*, std::string> fill[] = {{"{what}", s.what},
                                                      {"{min}", std::to_string(s.min)},
                                                      {"{max}", std::to_string(max)}};
  for (const auto& [key, with] : fill) {
    // Each search restarts at the beginning, so a replacement must not contain its own key or the
    // loop would not end.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, strlen(key), with);
  }
  return std::string(s.name) + "=\"" + value + "\" " + text;
}

// On failure *value is left as it was. Since max fits 32 bits, the narrowing loses nothing.
bool Decimal(const std::string& text, uint32_t max, uint32_t* value) {
  uint64_t v;
  if (!ParseUnsigned(text, max, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// "a.b.c.d" with decimal parts (leading zeros allowed, as the build reads them).
bool Dotted(const std::string& text, uint32_t* address) {
  uint32_t a = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.', start);
    // The first three parts must be followed by a dot and the last must not, which refuses both
    // "10.0.1" and "10.0.0.1.2".
    if ((part < 3) == (dot == std::string::npos)) return false;
    uint32_t octet;
    // For the last part dot is npos; the oversized length makes substr take the rest of the text.
    if (!Decimal(text.substr(start, dot - start), 255, &octet)) return false;
    a = a << 8 | octet;
    start = dot + 1;
  }
  *address = a;
  return true;
}

bool HexOctet(const std::string& text, uint8_t* octet) {
  // stoul alone would take a sign or leading space and throw when it finds no digits, so both
  // characters are checked first.
  if (text.size() != 2 || !isxdigit(static_cast<unsigned char>(text[0])) ||
      !isxdigit(static_cast<unsigned char>(text[1]))) {
    return false;
  }
  *octet = static_cast<uint8_t>(std::stoul(text, nullptr, 16));
  return true;
}

// One setting into the record; empty, or the refusal.
std::string Assign(const boardrules::Setting& s, const std::string& value, SettingsRecord* r) {
  // Each branch finishes its checks before it writes, so a refused value leaves the record
  // unchanged.
  const std::string kind = s.kind;
  if (kind == "mac") {
    uint8_t mac[6];
    // Six octets of two digits and five colons make 17 characters; the fixed length also keeps the
    // indexing below in range.
    bool form = value.size() == 17;
    for (size_t i = 0; form && i < 6; ++i)
      form = HexOctet(value.substr(3 * i, 2), &mac[i]) && (i == 5 || value[3 * i + 2] == ':');
    if (!form) return Refusal(s, value, "form", s.max);
    // The lowest bit of the first octet marks a group address, which cannot be a station's own.
    if (mac[0] & 1) return Refusal(s, value, "group", s.max);
    if ((mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) == 0) return Refusal(s, value, "zero", s.max);
    std::memcpy(r->data() + kOffMac, mac, 6);
    return {};
  }
  if (kind == "delimiter") {
    // "none", or one or two hex octets joined by ':'.
    uint8_t octets[2] = {0, 0};
    // "0d" gives (2 + 1) / 3 = 1 octet, "0d:0a" gives (5 + 1) / 3 = 2. Other sizes are refused by
    // the form test.
    size_t length = value == "none" ? 0 : (value.size() + 1) / 3;
    bool form = value == "none" || value.size() == 2 || value.size() == 5;
    for (size_t i = 0; form && i < length; ++i)
      form = HexOctet(value.substr(3 * i, 2), &octets[i]) && (i == 0 || value[2] == ':');
    if (!form) return Refusal(s, value, "form", s.max);
    (*r)[kOffFlushOnLength] = static_cast<uint8_t>(length);
    (*r)[kOffFlushOn] = octets[0];
    (*r)[kOffFlushOn + 1] = octets[1];
    return {};
  }
  if (kind == "ipv4" || kind == "mask") {
    uint32_t a;
    if (!Dotted(value, &a)) return Refusal(s, value, "form", s.max);
    if (kind == "mask") {
      const uint32_t host = ~a;
      if ((host & (host + 1)) != 0) return Refusal(s, value, "contiguous", s.max);
      const int ones = 32 - __builtin_popcount(host);
      if (ones < static_cast<int>(s.min) || ones > static_cast<int>(s.max)) return Refusal(s, value, "range", s.max);
    }
    const std::string name = s.name;
    // Any name other than "ip" and "mask" goes to the gateway field, so a further address setting
    // needs its own case here.
    Put(r, name == "ip" ? kOffIp : name == "mask" ? kOffMask : kOffGateway, 4, a);
    return {};
  }
  // A flush size is bounded by the serial buffer the image was built with;
  // a time-out may also be 0 (none).
  const std::string name = s.name;
  const uint32_t max = name == "flush_size" ? std::min(s.max, Get(*r, kOffBufferSize, 2)) : s.max;
  uint32_t v;
  // v is read only after Decimal has succeeded and set it.
  if (!Decimal(value, max, &v) || (v < s.min && !(kind == "timeout" && v == 0))) {
    return Refusal(s, value, "range", max);
  }
  // The table does not say where a number is stored; a new numeric setting needs a line here, or
  // it would be accepted and not written.
  if (name == "port") Put(r, kOffPort, 2, v);
  if (name == "phy_address") Put(r, kOffPhyAddress, 1, v);
  if (name == "watchdog_ms") Put(r, kOffWatchdog, 4, v);
  if (name == "flush_size") Put(r, kOffFlushSize, 2, v);
  // Dividing by 4.8 is v * 5 / 24, and adding 12 rounds to nearest: 10 ms gives 62 / 24 = 2 ticks,
  // 20 ms gives 112 / 24 = 4.
  if (name == "flush_delay_ms") Put(r, kOffFlushDelay, 2, (v * 5 + 12) / 24);  // ticks of 4.8 ms, nearest
  return {};
}

// The address, mask and gateway together, as the build checks them; empty,
// or the refusal.
std::string SubnetRefusal(const SettingsRecord& r) {
  const uint32_t ip = Get(r, kOffIp, 4), mask = Get(r, kOffMask, 4), gateway = Get(r, kOffGateway, 4);
  const uint32_t network = ip & mask, broadcast = network | ~mask;
  auto dotted = [](uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
           std::to_string(a & 0xFF);
  };
  if (ip == network || ip == broadcast) return Refusal(*FindRule("ip"), dotted(ip), "edge", 0);
  // A gateway of 0 means none and skips the test; otherwise it must be another host in the same
  // subnet.
  if (gateway != 0 && ((gateway & mask) != network || gateway == ip || gateway == network || gateway == broadcast)) {
    return Refusal(*FindRule("gateway"), dotted(gateway), "gateway", 0);
  }
  return {};
}

}  // namespace

// Nothing is checked here; the fields make sense only if the record has the known format.
BoardSettings DecodeSettings(const SettingsRecord& r) {
  BoardSettings b;
  std::memcpy(b.mac.data(), r.data() + kOffMac, 6);
  b.ip = Get(r, kOffIp, 4);
  b.mask = Get(r, kOffMask, 4);
  b.gateway = Get(r, kOffGateway, 4);
  b.port = static_cast<uint16_t>(Get(r, kOffPort, 2));
  b.flush_size = static_cast<uint16_t>(Get(r, kOffFlushSize, 2));
  b.flush_delay_ticks = static_cast<uint16_t>(Get(r, kOffFlushDelay, 2));
  return b;
}

// These values come from the build's macros, not from a record.
BoardSettings BuildSettings() {
  BoardSettings b;
  b.mac = {BOARD_MAC_ADDRESS};
  b.ip = BOARD_IP_ADDRESS;
  b.mask = BOARD_NET_MASK;
  b.gateway = BOARD_GATEWAY;
  b.port = BOARD_UDP_PORT;
  b.flush_size = BOARD_FLUSH_SIZE;
  b.flush_delay_ticks = BOARD_FLUSH_DELAY_TICKS;
  return b;
}

// Reports the first problem found. The format goes first because the fields cannot be decoded
// without it. The limits below are constants of this function, so a change in the rule table does
// not reach them.
std::string SettingsProblem(const SettingsRecord& r) {
  std::string problem = FormatProblem(r);
  if (!problem.empty()) return problem;
  const BoardSettings b = DecodeSettings(r);
  const uint32_t host = ~b.mask;
  if (b.mac[0] & 1) return "a group MAC address";
  if ((host & (host + 1)) != 0) return "a subnet mask that is not contiguous";
  if (b.flush_size == 0 || b.flush_size > Get(r, kOffBufferSize, 2)) return "a flush size beyond the serial buffer";
  if (b.port == 0) return "UDP port 0";
  if (b.flush_delay_ticks == 0) return "a flush delay of 0";
  if (r[kOffFlushOnLength] > 2) return "a flush delimiter of more than two bytes";
  // As the mask is already known to be contiguous, comparing host bits is enough: 0x3 is /30,
  // 0x00FFFFFF is /8.
  if (host < 0x3 || host > 0x00FFFFFF) return "a subnet mask outside /8 to /30";
  if (r[kOffPhyAddress] > 31) return "a PHY address beyond 31";
  const uint32_t watchdog = Get(r, kOffWatchdog, 4);
  if (watchdog != 0 && (watchdog < 10 || watchdog > 60000)) return "a watchdog time-out outside 10 to 60000 ms";
  return {};
}

bool ApplySettings(const SettingAssignments& settings, SettingsRecord* record, std::string* error) {
  if (settings.empty()) return true;  // the record as it is, check word and all
  // All changes go to a copy, so *record keeps its old bytes if any setting is refused.
  SettingsRecord r = *record;
  const std::string problem = FormatProblem(r);
  if (!problem.empty()) {
    *error = "cannot set the image's settings: " + problem;
    return false;
  }
  // Settings are applied in the order given; a name given twice ends with its last value.
  for (const auto& [name, value] : settings) {
    const boardrules::Setting* rule = FindRule(name);
    if (rule == nullptr) {
      *error = "'" + name + "' is not a setting of the record (";
      const char* separator = "";
      for (const boardrules::Setting& s : boardrules::kSettings) {
        if (!s.record) continue;
        *error += separator + std::string(s.name);
        separator = ", ";
      }
      *error += ")";
      return false;
    }
    // A name the table knows but the record has no field for gets its own message, naming the
    // build variable.
    if (!rule->record) {  // as the image tool words it
      *error = name + " is fixed by the build (" + rule->variable + "); the record does not hold it";
      return false;
    }
    *error = Assign(*rule, value, &r);
    if (!error->empty()) return false;
  }
  *error = SubnetRefusal(r);
  // The subnet is judged only after the loop, because address, mask and gateway may come in any
  // order and need not fit together in between.
  if (!error->empty()) return false;
  // Sealing follows the last change, since the check word covers every field before it.
  SealSettings(&r);
  *record = r;
  return true;
}

// The check word is not part of its own sum, so sealing twice gives the same record.
void SealSettings(SettingsRecord* record) { Put(record, kOffCheckWord, 4, CheckWordOf(*record)); }

}  // namespace sim
