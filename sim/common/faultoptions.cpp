// The board's faults on the command line: --phy (the PHY, its address, its
// partner and the cable's schedule), --emac (the controller's fatal errors)
// and --fault (the firmware's main program hanging).
#include <string>
#include <vector>

#include "sim/common/options.h"

namespace sim {
namespace {

// Auto-negotiation time of "--phy slow-an": long, yet well inside the
// firmware's bounded wait for it.
constexpr uint64_t kSlowAutonegMillis = 5000;
constexpr uint64_t kMaxAutonegMillis = 600'000;
constexpr uint64_t kMaxPhyAddress = 31;  // five address bits on the management bus

bool ParsePartnerMode(const std::string& word, bool* mbit100, bool* full_duplex) {
  if (word != "10half" && word != "10full" && word != "100half" && word != "100full") return false;
  *mbit100 = word.rfind("100", 0) == 0;
  *full_duplex = word.find("full") != std::string::npos;
  return true;
}

// SECONDS[:MODE] of plug-at (MODE only there) or SECONDS of unplug-at.
bool ParseCableChange(const std::string& text, bool plug, board::PhyConfig* p) {
  board::PhyConfig::CableChange c{};
  c.plug = plug;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    if (!plug || !ParsePartnerMode(text.substr(colon + 1), &c.partner_100mbit, &c.partner_full_duplex)) return false;
    c.set_mode = true;
  }
  if (!ParseSeconds(text.substr(0, colon), &c.at)) return false;
  p->cable_changes.push_back(c);
  return true;
}

// The words of a comma-separated list, in order (an empty text is one
// empty word).
std::vector<std::string> CommaWords(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    words.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return words;
    start = comma + 1;
  }
}

}  // namespace

bool ParsePhy(const std::string& text, board::PhyConfig* phy, std::string* error) {
  board::PhyConfig p = *phy;
  for (const std::string& word : CommaWords(text)) {
    uint64_t ms = 0;
    if (word == "absent") {
      p.present = false;
    } else if (word == "nolink") {
      p.link = false;
    } else if (ParsePartnerMode(word, &p.partner_100mbit, &p.partner_full_duplex)) {
    } else if (word.rfind("plug-at=", 0) == 0 && ParseCableChange(word.substr(8), true, &p)) {
    } else if (word.rfind("unplug-at=", 0) == 0 && ParseCableChange(word.substr(10), false, &p)) {
    } else if (word == "slow-an") {
      p.autoneg_time = board::CyclesFromMillis(kSlowAutonegMillis);
    } else if (word.rfind("an=", 0) == 0 && ParseUnsigned(word.substr(3), kMaxAutonegMillis, &ms)) {
      p.autoneg_time = board::CyclesFromMillis(ms);
    } else if (word.rfind("addr=", 0) == 0 && ParseUnsigned(word.substr(5), kMaxPhyAddress, &ms)) {
      p.address = static_cast<unsigned>(ms);
    } else {
      *error = "bad --phy value '" + word +
               "' (expected absent, nolink, 10half, 10full, 100half, 100full, slow-an, an=MS, addr=0..31, "
               "plug-at=SECONDS[:MODE] or unplug-at=SECONDS)";
      return false;
    }
  }
  *phy = p;
  return true;
}

bool ParseEmac(const std::string& text, board::EmacConfig* emac, std::string* error) {
  board::EmacConfig e = *emac;
  for (const std::string& word : CommaWords(text)) {
    board::Cycles at = 0;
    if (word.rfind("fatal-overrun-at=", 0) == 0 && ParseSeconds(word.substr(17), &at)) {
      e.fatal_overrun_at.push_back(at);
    } else if (word.rfind("fatal-underrun-at=", 0) == 0 && ParseSeconds(word.substr(18), &at)) {
      e.fatal_underrun_at.push_back(at);
    } else {
      *error = "bad --emac value '" + word + "' (expected fatal-overrun-at=SECONDS or fatal-underrun-at=SECONDS)";
      return false;
    }
  }
  *emac = e;
  return true;
}

bool ParseFault(const std::string& text, Options* o, std::string* error) {
  for (const std::string& word : CommaWords(text)) {
    if (word.rfind("hang-at=", 0) != 0 || !ParseSeconds(word.substr(8), &o->hang_at)) {
      *error = "bad --fault value '" + word + "' (expected hang-at=SECONDS)";
      return false;
    }
  }
  return true;
}

}  // namespace sim
