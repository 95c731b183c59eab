// Fault reports (undefined instruction, aborts, SWI, unaligned accesses)
// and images the emulator refuses to load.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "emufixture.h"
#include "sim/emu/elfimage.h"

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
  std::string path = std::string(EMU_PROGRAM_DIR) + "/" + name + ".elf";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A loadable segment of a made-up image: where it runs, where it is
// loaded, its bytes in the file and in memory.
struct Segment {
  uint32_t vaddr, paddr, filesz, memsz;
};

// An ARM executable with these segments (their bytes zero, one after the
// other in the file) and no sections: enough for the loader's checks.
std::string MadeUpImage(const char* name, const std::vector<Segment>& segments) {
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof eh;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = static_cast<Elf32_Half>(segments.size());
  std::string bytes(reinterpret_cast<const char*>(&eh), sizeof eh);
  uint32_t offset = static_cast<uint32_t>(sizeof eh + segments.size() * sizeof(Elf32_Phdr));
  for (const Segment& seg : segments) {
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = offset;
    ph.p_vaddr = seg.vaddr;
    ph.p_paddr = seg.paddr;
    ph.p_filesz = seg.filesz;
    ph.p_memsz = seg.memsz;
    ph.p_flags = PF_R;
    bytes.append(reinterpret_cast<const char*>(&ph), sizeof ph);
    offset += seg.filesz;
  }
  bytes.resize(offset, '\0');
  std::string path = std::string(EMU_PROGRAM_DIR) + "/" + name + ".elf";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Files that are no image, checked before anything is read: a device that
// never ends, a FIFO that would wait for a writer, a directory, a file far
// larger than any image (sparse: it costs no disk). Each is refused at once.
TEST(EmuLoad, FilesThatAreNoImageAreRefusedBeforeTheyAreRead) {
  const std::string fifo = std::string(EMU_PROGRAM_DIR) + "/a-fifo.elf";
  unlink(fifo.c_str());
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string large = std::string(EMU_PROGRAM_DIR) + "/large.elf";
  { std::ofstream(large, std::ios::binary) << "x"; }
  ASSERT_EQ(0, truncate(large.c_str(), (16 << 20) + 1));
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {EMU_PROGRAM_DIR, "not a regular file"},
      {large, "the file has 16777217 bytes: an image file has at most 16 MiB"},
  };
  for (const Case& c : cases) {
    try {
      sim::emu::LoadElf(c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
    }
  }
  unlink(fifo.c_str());
  unlink(large.c_str());
}

// Segments the board could not hold as linked: they overlap (the later one
// would win), or run past the end of the memory they start in (the
// start-up code would copy or clear beyond it).
TEST(EmuLoad, SegmentsThatOverlapOrRunPastTheirMemoryAreRefused) {
  constexpr uint32_t kSram = board::kSramBase, kSramEnd = board::kSramBase + board::kSramSize;
  constexpr uint32_t kEthRam = board::kEthRamBase, kEthRamEnd = board::kEthRamBase + board::kEthRamSize;
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    const char* message;  // nullptr: loaded
  };
  const Case cases[] = {
      {"code-data-bss",
       {{0, 0, 0x100, 0x100}, {kSram, 0x100, 0x10, 0x10}, {kSram + 0x10, kSram + 0x10, 0, 0x100}},
       nullptr},
      {"overlap-in-flash", {{0, 0, 0x100, 0x100}, {0x80, 0x80, 0x100, 0x100}}, "segments 0 and 1 overlap in flash"},
      {"overlap-in-sram",
       {{0, 0, 0x100, 0x100}, {kSram, 0x100, 0x10, 0x10}, {kSram + 8, kSram + 8, 0, 0x100}},
       "segments 1 and 2 overlap where they run"},
      {"data-past-sram", {{0, 0, 0x100, 0x100}, {kSramEnd - 8, 0x100, 0x10, 0x10}}, "does not fit in the 32 KB SRAM"},
      {"bss-past-sram",
       {{0, 0, 0x100, 0x100}, {kSram, kSram, 0, board::kSramSize + 4}},
       "does not fit in the 32 KB SRAM"},
      {"past-ethernet-ram",
       {{0, 0, 0x100, 0x100}, {kEthRamEnd - 4, kEthRamEnd - 4, 0, 8}},
       "does not fit in the 16 KB Ethernet RAM"},
      {"ethernet-ram", {{0, 0, 0x100, 0x100}, {kEthRam, kEthRam, 0, board::kEthRamSize}}, nullptr},
      {"more-bytes-than-room", {{0, 0, 0x100, 0x80}}, "carries more bytes than it takes"},
  };
  for (const Case& c : cases) {
    const std::string path = MadeUpImage(c.name, c.segments);
    try {
      sim::emu::LoadElf(path);
      EXPECT_EQ(c.message, nullptr) << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(c.message, nullptr) << c.name << ": " << e.what();
      if (c.message != nullptr) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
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
