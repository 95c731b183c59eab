// Fault reports (undefined instruction, aborts, SWI, unaligned accesses)
// and images the emulator refuses to load.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "emufixture.h"

namespace emutest {
namespace {

struct FaultCase {
  const char* program;
  const char* what;       // first line of the report
  uint64_t instructions;  // executed before the emulator stopped
  bool pc_is_fault_at;    // the report's pc is the program's fault_at label
};

class EmuFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EmuFault, StopsWithAReportThatSaysWhatAndWhere) {
  const FaultCase& c = GetParam();
  Program p(c.program);
  const uint32_t fault_at = p.Symbol("fault_at");
  p.emu->RunUntil(board::CyclesFromMillis(10));
  ASSERT_TRUE(p.emu->Faulted());
  const std::string report = p.emu->FaultReport();
  EXPECT_NE(report.find(c.what), std::string::npos) << report;
  if (c.pc_is_fault_at) {
    char pc[32];
    std::snprintf(pc, sizeof pc, "pc 0x%08X <reset+0x%X>", fault_at, fault_at - p.Symbol("reset"));
    EXPECT_NE(report.find(pc), std::string::npos) << report;
  }
  EXPECT_NE(report.find("supervisor mode, ARM state"), std::string::npos) << report;
  EXPECT_NE(report.find("r1  0x40000000"), std::string::npos) << report;
  EXPECT_EQ(p.emu->Instructions(), c.instructions);
  EXPECT_LT(p.emu->Board().Now(), board::CyclesFromMillis(10)) << "RunUntil returns at the fault";

  // Nothing runs after a fault.
  board::Cycles now = p.emu->Board().Now();
  p.emu->RunUntil(board::CyclesFromMillis(20));
  EXPECT_EQ(p.emu->Board().Now(), now);
  EXPECT_EQ(p.emu->Instructions(), c.instructions);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EmuFault,
    ::testing::Values(FaultCase{"fault_undefined", "undefined instruction 0xE7F000F0", 4, true},
                      FaultCase{"fault_flash_write", "data abort: word write to read-only address 0x00000100", 4, true},
                      FaultCase{"fault_jump", "prefetch abort: jump to 0x60000000 (unmapped)", 5, false},
                      FaultCase{"fault_swi", "software interrupt (SWI) at", 5, true}),
    [](const auto& info) { return std::string(info.param.program); });

// A load or store that nothing answers (unmapped memory, a peripheral range
// the chip does not assign) is the ARM7TDMI's data abort: abort mode, IRQ
// masked, SPSR the interrupted CPSR, LR the aborted instruction + 8, on at
// the vector at 0x10 (here a branch to itself). It counts as a guest error.
struct AbortCase {
  const char* program;
  board::Chip chip;
  uint32_t address;  // nullptr-like 0: no abort
};

TEST(EmuAbort, AccessNothingAnswersEntersTheDataAbortVector) {
  const AbortCase cases[] = {{"fault_read", board::Chip::kLPC2368, 0x50000000u},
                             {"fault_halfword", board::Chip::kLPC2368, 0x50000002u},
                             {"fault_emc", board::Chip::kLPC2368, 0xFFE08000u},
                             {"fault_emc", board::Chip::kLPC2378, 0}};
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " on " + board::ChipName(c.chip));
    board::BoardConfig config;
    config.chip = c.chip;
    Program p(c.program, {}, config);
    p.emu->RunUntil(board::CyclesFromMillis(1));
    ASSERT_FALSE(p.emu->Faulted()) << p.emu->FaultReport();
    if (c.address == 0) {
      EXPECT_EQ(p.emu->DataAborts(), 0u);
      EXPECT_EQ(p.emu->ReadRegister(4), 4u) << "the store completed and the program went on";
      EXPECT_EQ(p.emu->Board().GetStats().guest_errors, 0u) << p.emu->Board().GuestErrors().Describe();
      continue;
    }
    EXPECT_EQ(p.emu->DataAborts(), 1u);
    const uint32_t cpsr = p.emu->ReadRegister(16);
    EXPECT_EQ(cpsr & 0x1Fu, 0x17u) << "abort mode";
    EXPECT_TRUE(cpsr & 0x80u) << "IRQ masked";
    EXPECT_EQ(p.emu->ReadRegister(17) & 0x1Fu, 0x13u) << "SPSR_abt: the interrupted supervisor mode";
    EXPECT_EQ(p.emu->ReadRegister(14), p.Symbol("fault_at") + 8);
    EXPECT_EQ(p.emu->ReadRegister(15), p.Symbol("stop")) << "the image's data abort handler";
    EXPECT_NE(p.emu->ReadRegister(4), 4u) << "nothing after the aborted instruction ran";
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", c.address);
    EXPECT_EQ(p.emu->Board().GetStats().guest_errors, 1u);
    const std::string listed = p.emu->Board().GuestErrors().Describe();
    EXPECT_EQ(listed.rfind(address, 0), 0u) << listed;
    EXPECT_NE(listed.find(": data abort: "), std::string::npos) << listed;
  }
}

TEST(EmuFault, JumpReportNamesTheTarget) {
  Program p("fault_jump");
  p.emu->RunUntil(board::CyclesFromMillis(1));
  ASSERT_TRUE(p.emu->Faulted());
  EXPECT_NE(p.emu->FaultReport().find("pc 0x60000000,"), std::string::npos) << p.emu->FaultReport();
}

TEST(EmuAlignment, UnalignedWordLoadIsAFaultWhenChecked) {
  sim::EmuOptions checked;
  checked.check_alignment = true;
  Program p("unaligned", checked);
  p.emu->RunUntil(board::CyclesFromMillis(1));
  ASSERT_TRUE(p.emu->Faulted());
  EXPECT_NE(p.emu->FaultReport().find("unaligned word load from 0x40000002"), std::string::npos)
      << p.emu->FaultReport();
  char pc[16];
  std::snprintf(pc, sizeof pc, "0x%08X", p.Symbol("fault_at"));
  EXPECT_NE(p.emu->FaultReport().find(std::string("at ") + pc), std::string::npos) << p.emu->FaultReport();

  Program unchecked("unaligned");
  unchecked.Run(board::CyclesFromMillis(1));
}

// A copy of a test program's image, cut to `length` bytes, with the 16-bit
// header field at `field` (if any) set to `value`.
std::string BrokenCopy(const char* name, size_t length, size_t field = 0, uint16_t value = 0) {
  std::ifstream in(ProgramPath("count"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(std::min(length, bytes.size()));
  if (field != 0) {
    bytes[field] = static_cast<char>(value & 0xFF);
    bytes[field + 1] = static_cast<char>(value >> 8);
  }
  const std::string path = std::string(EMU_PROGRAM_DIR) + "/" + name + ".elf";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(EmuLoad, ImagesTheBoardCouldNotRunAreRefused) {
  const std::string text_file = std::string(EMU_PROGRAM_DIR) + "/not-an-elf.txt";
  std::ofstream(text_file) << "this is not an ELF file\n";
  constexpr size_t kPhentsize = 42, kPhnum = 44, kWhole = SIZE_MAX;
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {ProgramPath("missing"), "cannot open the image"},
      {text_file, "not an ELF file"},
      {"/usr/bin/true", "not a 32-bit little-endian ARM ELF file"},
      {ProgramPath("badsum"), "do not add up to zero"},
      {ProgramPath("ramdata"), "does not lie in the 512 KB flash"},
      {std::string(EMU_PROGRAM_DIR) + "/count.o", "not an executable (linked) image"},
      {BrokenCopy("cut-in-headers", 60), "truncated ELF file"},
      {BrokenCopy("cut-before-code", 200), "segment beyond the end of the file"},
      {BrokenCopy("no-segments", kWhole, kPhnum, 0), "no loadable segment"},
      {BrokenCopy("odd-headers", kWhole, kPhentsize, 40), "unexpected program header size"},
  };
  for (const Case& c : cases) {
    try {
      sim::MakeEmulator(board::BoardConfig{}, c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace emutest
