// The real image's start-up from reset to main on the board model: the
// register writes in order (clocks, power, memory accelerator, external
// memory controller on the chips that have one), the oscillator and PLL
// polls, the stacks of every mode, .data and .bss; and the start-up giving
// up in ClockFault when the crystal or the PLL lock never comes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emufixture.h"
#include "sim/emu/debug/debugcore.h"

namespace emutest {
namespace {

struct Access {
  bool write;
  std::string name;  // the register's name, or its address in hex
  uint32_t value;
  uint64_t instructions;  // at the start of the block that made the access
};
using Writes = std::vector<std::pair<std::string, uint32_t>>;

constexpr uint32_t kScsOscStat = 0x40;
constexpr uint32_t kPllstatPllc = 1u << 25, kPllstatPlock = 1u << 26, kPllstatMn = 0x00FF7FFF;
constexpr uint32_t kPllcfgValue = 0x0B;
constexpr uint32_t kIrqStack = 256, kSvcStack = 8, kUsrStack = 1024;

// ZORILAN_CHIP of the build tree the image comes from.
board::Chip ImageChip() {
  std::string path = ImagePath();
  std::ifstream cache(path.substr(0, path.find_last_of('/') + 1) + "CMakeCache.txt");
  std::string line;
  while (std::getline(cache, line)) {
    if (line == "ZORILAN_CHIP:STRING=LPC2378") return board::Chip::kLPC2378;
  }
  return board::Chip::kLPC2368;
}

// The start-up's register writes in order: the VIC, the memory accelerator, the
// clocks (after disconnecting a PLL found connected), power, and the external memory
// controller with its pins only on a chip that has them.
Writes ExpectedWrites(board::Chip chip, bool pll_connected) {
  const Writes feed = {{"PLLFEED", 0xAA}, {"PLLFEED", 0x55}};
  // The VIC quiet, then the memory accelerator's timing, with the
  // accelerator off.
  Writes w = {{"VICIntEnClr", 0xFFFFFFFF},
              {"VICSoftIntClr", 0xFFFFFFFF},
              {"VICVectAddr", 0},
              {"MAMCR", 0},
              {"MAMTIM", 4},
              {"MAMCR", 2},
              {"SCS", 0x20}};
  auto add = [&w](const Writes& more) { w.insert(w.end(), more.begin(), more.end()); };
  if (pll_connected) {
    add({{"PLLCON", 1}});
    add(feed);
  }
  add({{"PLLCON", 0}});
  add(feed);
  add({{"CLKSRCSEL", 1}, {"PLLCFG", kPllcfgValue}});
  add(feed);
  add({{"PLLCON", 1}});
  add(feed);
  add({{"CCLKCFG", 5}, {"USBCLKCFG", 5}, {"PCLKSEL0", 0}, {"PCLKSEL1", 0}, {"PLLCON", 3}});
  add(feed);
  add({{"PCONP", 0x04280FDE}});
  if (chip == board::Chip::kLPC2378) {
    add({{"PCONP", 0x04280FDE | 0x800},
         {"EMCControl", 1},
         {"EMCConfig", 0},
         {"PINSEL6", 0x00005555},
         {"PINSEL8", 0x55555555},
         {"PINSEL9", 0x50090000},
         {"EMCStaticConfig0", 0},
         {"EMCStaticWaitWen0", 2},
         {"EMCStaticWaitOen0", 2},
         {"EMCStaticWaitRd0", 0x1F},
         {"EMCStaticWaitPage0", 0x1F},
         {"EMCStaticWaitWr0", 0x1F},
         {"EMCStaticWaitTurn0", 0xF},
         {"EMCStaticExtendedWait", 0}});
  }
  return w;
}

// The image from reset on a board of the image's chip, every register access
// traced, SRAM filled with garbage as after power-on.
struct StartUp {
  explicit StartUp(board::BoardConfig config) {
    config.chip = ImageChip();
    config.after_startup = false;
    emu = sim::MakeEmulator(config, ImagePath());
    std::vector<uint8_t> garbage(board::kSramSize, 0xA5);
    EXPECT_TRUE(emu->PokeMemory(board::kSramBase, garbage.data(), garbage.size()));
    emu->SetBlockObserver([this](uint32_t, uint64_t instructions) { block_start = instructions; });
    emu->Board().SetRegisterTrace(
        [this](board::Cycles, uint32_t address, const char* name, bool write, uint32_t value) {
          if (name != nullptr) {
            log.push_back({write, name, value, block_start});
            return;
          }
          std::ostringstream hex;
          hex << std::hex << address;
          log.push_back({write, hex.str(), value, block_start});
        });
  }

  uint32_t Symbol(const std::string& name) {
    uint32_t address = 0;
    EXPECT_TRUE(emu->SymbolAddress(name, &address)) << name;
    return address;
  }

  Writes WritesMade() const {
    Writes w;
    for (const Access& a : log) {
      if (a.write) w.emplace_back(a.name, a.value);
    }
    return w;
  }

  // The values `name` read before the first write to `write_name`.
  std::vector<uint32_t> ReadsBefore(const std::string& name, const std::string& write_name) const {
    std::vector<uint32_t> values;
    for (const Access& a : log) {
      if (a.write && a.name == write_name) break;
      if (!a.write && a.name == name) values.push_back(a.value);
    }
    return values;
  }

  const Access* FirstWrite(const std::string& name) const {
    for (const Access& a : log) {
      if (a.write && a.name == name) return &a;
    }
    return nullptr;
  }

  uint32_t BankedSp(uint32_t mode) {
    uint32_t cpsr = emu->ReadRegister(16);
    emu->WriteRegister(16, (cpsr & ~0x1Fu) | mode);
    uint32_t sp = emu->ReadRegister(13);
    emu->WriteRegister(16, cpsr);
    return sp;
  }

  std::vector<uint8_t> Memory(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(emu->ReadMemory(address, bytes.data(), length)) << std::hex << address;
    return bytes;
  }

  std::unique_ptr<sim::EmuTarget> emu;
  std::vector<Access> log;
  uint64_t block_start = 0;
};

class StartupClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Labelled emu: without the image these cases fail.
    if (!std::ifstream(ImagePath()).good()) FAIL() << "no ARM image at " << ImagePath();
  }
};

// The registers polled before the clocks are switched: SCS until the
// oscillator shows ready, PLLSTAT once for a connected PLL, then until it
// locks, then until the programmed multiplier and divider are in force.
void ExpectPolls(const StartUp& s, bool pll_connected) {
  std::vector<uint32_t> scs = s.ReadsBefore("SCS", "CLKSRCSEL");
  ASSERT_FALSE(scs.empty()) << "SCS is never read before the oscillator is used";
  for (size_t i = 0; i + 1 < scs.size(); ++i) EXPECT_FALSE(scs[i] & kScsOscStat) << "SCS read " << i;
  EXPECT_TRUE(scs.back() & kScsOscStat) << "the oscillator is used before SCS shows it ready";

  // The connected test, the lock poll until PLOCK, then the poll for M and N.
  std::vector<uint32_t> pllstat = s.ReadsBefore("PLLSTAT", "CCLKCFG");
  ASSERT_GE(pllstat.size(), 3u) << "PLLSTAT: the connected test, the lock poll and the M and N poll";
  EXPECT_EQ((pllstat[0] & kPllstatPllc) != 0, pll_connected);
  const size_t locked = pllstat.size() - 2;
  for (size_t i = 1; i < locked; ++i) EXPECT_FALSE(pllstat[i] & kPllstatPlock) << "PLLSTAT read " << i;
  EXPECT_TRUE(pllstat[locked] & kPllstatPlock) << "the lock poll ends before the PLL locks";
  EXPECT_TRUE(pllstat.back() & kPllstatPlock);
  EXPECT_EQ(pllstat.back() & kPllstatMn, kPllcfgValue) << "the dividers are set before M and N are in force";
}

// Two instructions per delay iteration; the bounds allow for the counting
// by whole blocks around the two register writes.
void ExpectEmcDelays(const StartUp& s) {
  struct Delay {
    const char* after;
    const char* before;
    uint64_t iterations;
  };
  for (const Delay& d :
       {Delay{"PINSEL9", "EMCStaticConfig0", 1200000}, Delay{"EMCStaticWaitTurn0", "EMCStaticExtendedWait", 120000}}) {
    const Access* a = s.FirstWrite(d.after);
    const Access* b = s.FirstWrite(d.before);
    ASSERT_TRUE(a != nullptr && b != nullptr) << d.after << ", " << d.before;
    int64_t spent = static_cast<int64_t>(b->instructions - a->instructions);
    EXPECT_LE(std::llabs(spent - static_cast<int64_t>(2 * d.iterations)), 64)
        << spent << " instructions between " << d.after << " and " << d.before;
  }
}

struct ToMainCase {
  const char* name;
  bool pll_connected;  // as the boot loader leaves the chip
};
void PrintTo(const ToMainCase& c, std::ostream* os) { *os << c.name; }

class StartupToMain : public StartupClock, public ::testing::WithParamInterface<ToMainCase> {};

TEST_P(StartupToMain, SetsTheClocksStacksAndMemoryInOrder) {
  board::BoardConfig config;
  config.boot_loader_clock = GetParam().pll_connected;
  StartUp s(config);
  uint32_t main_at = s.Symbol("main");
  ASSERT_TRUE(s.emu->Debug().SetBreakpoint(main_at, true));
  s.emu->RunUntil(board::CyclesFromMillis(1000));
  ASSERT_FALSE(s.emu->Faulted()) << s.emu->FaultReport();
  ASSERT_EQ(s.emu->ReadRegister(15), main_at) << "the start-up did not reach main";

  EXPECT_EQ(s.WritesMade(), ExpectedWrites(ImageChip(), GetParam().pll_connected));
  ExpectPolls(s, GetParam().pll_connected);
  if (ImageChip() == board::Chip::kLPC2378) ExpectEmcDelays(s);

  uint32_t cpsr = s.emu->ReadRegister(16);
  EXPECT_EQ(cpsr & 0xFFu, 0x10u) << "main is entered in user mode, ARM state, IRQ and FIQ enabled: " << std::hex
                                 << cpsr;
  const uint32_t top = s.Symbol("Stack_Top"), mem = s.Symbol("Stack_Mem");
  struct ModeSp {
    uint32_t mode;
    const char* name;
    uint32_t sp;
  };
  for (const ModeSp& m :
       {ModeSp{0x1B, "undefined", top}, ModeSp{0x17, "abort", top}, ModeSp{0x11, "FIQ", top}, ModeSp{0x12, "IRQ", top},
        ModeSp{0x13, "supervisor", top - kIrqStack}, ModeSp{0x10, "user", top - kIrqStack - kSvcStack}}) {
    EXPECT_EQ(s.BankedSp(m.mode), m.sp) << m.name << " stack pointer";
  }
  EXPECT_EQ(s.emu->ReadRegister(10), mem) << "the user stack limit (sl) is Stack_Mem";
  EXPECT_EQ(top - kIrqStack - kSvcStack - kUsrStack, mem) << "the user stack ends at Stack_Mem";

  const uint32_t data = s.Symbol("__data_start"), data_end = s.Symbol("__data_end");
  const uint32_t bss = s.Symbol("__bss_start"), bss_end = s.Symbol("__bss_end");
  EXPECT_EQ(s.Memory(data, data_end - data), s.Memory(s.Symbol("__data_load"), data_end - data))
      << ".data was not copied from its image in flash";
  EXPECT_EQ(s.Memory(bss, bss_end - bss), std::vector<uint8_t>(bss_end - bss, 0)) << ".bss was not zeroed";
  EXPECT_EQ(s.Memory(mem, 16), std::vector<uint8_t>(16, 0xA5)) << "zeroing .bss ran into the stack area";

  // The runtime's question for the bounds: heap base, stack base, heap
  // limit, stack limit (an empty heap).
  s.emu->WriteRegister(14, main_at);
  s.emu->WriteRegister(15, s.Symbol("__user_initial_stackheap"));
  s.emu->RunUntil(s.emu->Board().Now() + board::CyclesFromMicros(100));
  ASSERT_EQ(s.emu->ReadRegister(15), main_at) << "__user_initial_stackheap did not return";
  const uint32_t heap = s.Symbol("Heap_Mem");
  EXPECT_EQ(std::vector<uint32_t>(
                {s.emu->ReadRegister(0), s.emu->ReadRegister(1), s.emu->ReadRegister(2), s.emu->ReadRegister(3)}),
            std::vector<uint32_t>({heap, top - kIrqStack - kSvcStack, heap, mem}));
}

INSTANTIATE_TEST_SUITE_P(Clocks, StartupToMain,
                         ::testing::Values(ToMainCase{"FromReset", false}, ToMainCase{"PllLeftConnected", true}),
                         [](const ::testing::TestParamInfo<ToMainCase>& info) { return info.param.name; });

struct ClockFailureCase {
  const char* name;
  bool no_crystal;
  bool pll_never_locks;
  std::pair<std::string, uint32_t> last_write;
};
void PrintTo(const ClockFailureCase& c, std::ostream* os) { *os << c.name; }

class StartupWithoutClock : public StartupClock, public ::testing::WithParamInterface<ClockFailureCase> {};

TEST_P(StartupWithoutClock, GivesUpInClockFault) {
  board::BoardConfig config;
  config.no_crystal = GetParam().no_crystal;
  config.pll_never_locks = GetParam().pll_never_locks;
  StartUp s(config);
  // Every poll runs to its bound (about a million reads) on the 4 MHz
  // internal or the 12 MHz main oscillator, from flash with the memory
  // accelerator still off: some seconds of board time, well within 30.
  const uint32_t fault = s.Symbol("ClockFault");
  for (int step = 1; step <= 300 && s.emu->ReadRegister(15) != fault && !s.emu->Faulted(); ++step) {
    s.emu->RunUntil(board::CyclesFromMillis(100 * step));
  }
  ASSERT_FALSE(s.emu->Faulted()) << s.emu->FaultReport();
  EXPECT_EQ(s.emu->ReadRegister(15), fault) << "the start-up did not stop in ClockFault";
  std::printf("[ clock    ] %s: in ClockFault by %.1f s of board time\n", GetParam().name,
              static_cast<double>(s.emu->Board().Now()) / board::kCpuHz);
  Writes writes = s.WritesMade();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), GetParam().last_write);
}

INSTANTIATE_TEST_SUITE_P(Clocks, StartupWithoutClock,
                         ::testing::Values(ClockFailureCase{"NoCrystal", true, false, {"SCS", 0x20}},
                                           ClockFailureCase{"PllNeverLocks", false, true, {"PLLFEED", 0x55}}),
                         [](const ::testing::TestParamInfo<ClockFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace emutest
