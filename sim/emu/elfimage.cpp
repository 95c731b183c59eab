// The ARM image read with libelf (see elfimage.h).
//
// libelf reads the headers and the symbol and string tables. One part stays
// by hand: libelf gives the bytes of sections, not of segments, so each
// loadable segment's bytes are taken from the raw file (elf_rawfile) at the
// offset its program header names, bounds-checked here. The checks libelf
// leaves to its caller (file class, byte order, machine, image type, header
// entry sizes, tables inside the file) are made here too, so a bad image is
// refused with a message that names the problem.
#include "sim/emu/elfimage.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "board/board.h"

namespace sim::emu {

namespace {

std::string Demangle(const std::string& raw) {
  int status = 0;
  char* text = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && text != nullptr ? text : raw;
  std::free(text);
  return name;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

// libelf's descriptor of the file's bytes, ended with the scope.
struct ElfFile {
  ElfFile(std::vector<uint8_t>& bytes, const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) Fail(path, "cannot use libelf");
    elf = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (elf == nullptr) Fail(path, std::string("libelf cannot read the file: ") + elf_errmsg(-1));
  }
  ~ElfFile() { elf_end(elf); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  Elf* elf = nullptr;
};

// A memory of the board a segment may run in, by its run address.
struct Area {
  uint32_t base, size;
  const char* name;
};
constexpr Area kRunAreas[] = {
    {board::kFlashBase, board::kFlashSize, "the 512 KB flash"},
    {board::kSramBase, board::kSramSize, "the 32 KB SRAM"},
    {board::kEthRamBase, board::kEthRamSize, "the 16 KB Ethernet RAM"},
};

// [begin, end) of a segment, where it is loaded (flash) or where it runs.
struct Extent {
  uint64_t begin, end;
  unsigned segment;
};

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// Two extents of the same kind that share a byte: the later segment would
// overwrite the earlier one, so the image is not what its author linked.
void RefuseOverlaps(std::vector<Extent> extents, const char* where, const std::string& path) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      Fail(path, "segments " + std::to_string(extents[i - 1].segment) + " and " + std::to_string(extents[i].segment) +
                     " overlap " + where + " at " + Hex(static_cast<uint32_t>(extents[i].begin)));
    }
  }
}

// A segment that runs in flash, SRAM or the Ethernet RAM must end there
// too: the start-up code would copy or clear past the memory's end.
void CheckRunArea(const Elf32_Phdr& ph, const std::string& path) {
  for (const Area& a : kRunAreas) {
    if (ph.p_vaddr - a.base >= a.size) continue;
    if (uint64_t{ph.p_vaddr} + ph.p_memsz > uint64_t{a.base} + a.size) {
      Fail(path, "segment running at " + Hex(ph.p_vaddr) + " (" + Bytes(ph.p_memsz) + ") does not fit in " + a.name);
    }
    return;
  }
}

void LoadSegments(Elf* elf, const Elf32_Ehdr& eh, size_t file_size, const std::string& path, ElfImage* image) {
  if (eh.e_phentsize != sizeof(Elf32_Phdr)) Fail(path, "unexpected program header size");
  const Elf32_Phdr* phdrs = eh.e_phnum == 0 ? nullptr : elf32_getphdr(elf);
  if (eh.e_phnum != 0 && phdrs == nullptr) Fail(path, "truncated ELF file");
  const uint8_t* file = reinterpret_cast<const uint8_t*>(elf_rawfile(elf, nullptr));
  std::vector<Extent> loads, runs;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const Elf32_Phdr& ph = phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_filesz > ph.p_memsz) Fail(path, "segment " + std::to_string(i) + " carries more bytes than it takes");
    CheckRunArea(ph, path);
    if (ph.p_memsz > 0) runs.push_back(Extent{ph.p_vaddr, uint64_t{ph.p_vaddr} + ph.p_memsz, i});
    if (ph.p_filesz == 0) continue;
    // Only flash is programmed: every byte the image carries must live there.
    uint64_t end = uint64_t{ph.p_paddr} + ph.p_filesz;
    if (ph.p_paddr < board::kFlashBase || end > uint64_t{board::kFlashBase} + board::kFlashSize) {
      Fail(path, "segment at " + Hex(ph.p_paddr) + " (" + Bytes(ph.p_filesz) + ") does not lie in the 512 KB flash");
    }
    if (uint64_t{ph.p_offset} + ph.p_filesz > file_size) Fail(path, "segment beyond the end of the file");
    loads.push_back(Extent{ph.p_paddr, end, i});
  }
  if (loads.empty()) Fail(path, "no loadable segment");
  RefuseOverlaps(loads, "in flash", path);
  RefuseOverlaps(runs, "where they run", path);
  for (const Extent& e : loads) {
    const Elf32_Phdr& ph = phdrs[e.segment];
    std::memcpy(image->flash.data() + (ph.p_paddr - board::kFlashBase), file + ph.p_offset, ph.p_filesz);
    image->flash_used = std::max(image->flash_used, static_cast<uint32_t>(e.end - board::kFlashBase));
  }
}

// One symbol of the table: a function, a label, or nothing to keep.
void AddSymbol(const Elf32_Sym& sym, const std::string& name, ElfImage* image) {
  // Mapping symbols mark where ARM code ($a), Thumb code ($t) and data ($d) begin.
  if (name == "$t" || name.rfind("$t.", 0) == 0) image->has_thumb = true;
  unsigned type = ELF32_ST_TYPE(sym.st_info);
  if (sym.st_shndx == SHN_UNDEF || name.empty() || name[0] == '$') return;
  if (type == STT_NOTYPE || type == STT_OBJECT) {
    image->labels.push_back(Symbol{name, name, sym.st_value, 0});
    return;
  }
  if (type != STT_FUNC) return;
  if (sym.st_value & 1) image->has_thumb = true;  // a Thumb function's address has bit 0 set
  image->functions.push_back(Symbol{Demangle(name), name, sym.st_value & ~1u, sym.st_size});
}

void LoadSymbolTable(Elf* elf, Elf_Scn* scn, const Elf32_Shdr& sh, const Elf32_Ehdr& eh, size_t file_size,
                     const std::string& path, ElfImage* image) {
  if (sh.sh_link >= eh.e_shnum) Fail(path, "symbol table without string table");
  const Elf32_Shdr* strtab = elf32_getshdr(elf_getscn(elf, sh.sh_link));
  if (strtab == nullptr) Fail(path, "truncated ELF file");
  if (uint64_t{strtab->sh_offset} + strtab->sh_size > file_size) Fail(path, "string table beyond the end");
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (uint64_t{sh.sh_offset} + sh.sh_size > file_size || (data == nullptr && sh.sh_size != 0)) {
    Fail(path, "truncated ELF file");
  }
  image->has_symbols = true;
  image->has_thumb = false;
  const auto* syms = data == nullptr ? nullptr : static_cast<const Elf32_Sym*>(data->d_buf);
  for (uint32_t n = 0; n < sh.sh_size / sizeof(Elf32_Sym); ++n) {
    const char* text = elf_strptr(elf, sh.sh_link, syms[n].st_name);
    AddSymbol(syms[n], text != nullptr ? text : "", image);
  }
}

// Functions by address, aliases (two names, one address) under the first
// name, and a size for those without one: up to the next function (or the
// end of the image).
void SortFunctions(ElfImage* image) {
  auto& f = image->functions;
  std::sort(f.begin(), f.end(), [](const Symbol& a, const Symbol& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  f.erase(std::unique(f.begin(), f.end(), [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
          f.end());
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i].size != 0) continue;
    if (i + 1 < f.size())
      f[i].size = f[i + 1].address - f[i].address;
    else if (f[i].address < image->flash_used)
      f[i].size = image->flash_used - f[i].address;
  }
}

void LoadSymbols(Elf* elf, const Elf32_Ehdr& eh, size_t file_size, const std::string& path, ElfImage* image) {
  image->has_thumb = true;  // unless the mapping symbols say otherwise
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return;
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) Fail(path, "unexpected section header size");
  if (uint64_t{eh.e_shoff} + uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr) > file_size) Fail(path, "truncated ELF file");
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf_Scn* scn = elf_getscn(elf, i);
    const Elf32_Shdr* sh = scn == nullptr ? nullptr : elf32_getshdr(scn);
    if (sh == nullptr) Fail(path, "truncated ELF file");
    if (sh->sh_type != SHT_SYMTAB || sh->sh_entsize != sizeof(Elf32_Sym)) continue;
    LoadSymbolTable(elf, scn, *sh, eh, file_size, path, image);
  }
  SortFunctions(image);
}

std::vector<uint8_t> ReadImageFile(const std::string& path) {
  // Not blocking in open(): a FIFO would wait there for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) Fail(path, std::string("cannot open the image: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) Fail(path, std::string("cannot open the image: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file (an image is an ELF file, not a device, FIFO or directory)");
  if (st.st_size > static_cast<off_t>(kMaxImageFile)) {
    Fail(path, "the file has " + Bytes(static_cast<uint64_t>(st.st_size)) +
                   ": an image file has at most 16 MiB (the flash holds 512 KB)");
  }
  // The bytes the size promised, no more: a file that grows meanwhile is
  // read as it was.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, std::string("cannot read the image: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

ElfImage LoadElf(const std::string& path) {
  std::vector<uint8_t> file = ReadImageFile(path);
  if (file.size() < sizeof(Elf32_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    Fail(path, "not an ELF file");
  }
  ElfFile f(file, path);
  if (elf_kind(f.elf) != ELF_K_ELF) Fail(path, "not an ELF file");
  const char* ident = elf_getident(f.elf, nullptr);
  const Elf32_Ehdr* eh = ident != nullptr && ident[EI_CLASS] == ELFCLASS32 && ident[EI_DATA] == ELFDATA2LSB
                             ? elf32_getehdr(f.elf)
                             : nullptr;
  if (eh == nullptr || eh->e_machine != EM_ARM) Fail(path, "not a 32-bit little-endian ARM ELF file");
  if (eh->e_type != ET_EXEC) Fail(path, "not an executable (linked) image");

  ElfImage image;
  image.flash.assign(board::kFlashSize, 0xFF);
  LoadSegments(f.elf, *eh, file.size(), path, &image);
  LoadSymbols(f.elf, *eh, file.size(), path, &image);
  return image;
}

const Symbol* FindSymbol(const std::vector<Symbol>& symbols, const std::string& name) {
  for (const Symbol& s : symbols) {
    if (s.raw == name || s.name == name || s.name.compare(0, s.name.find('('), name) == 0) return &s;
  }
  return nullptr;
}

const Symbol* FindFunction(const std::vector<Symbol>& functions, uint32_t address) {
  auto it = std::upper_bound(functions.begin(), functions.end(), address,
                             [](uint32_t a, const Symbol& s) { return a < s.address; });
  if (it == functions.begin()) return nullptr;
  --it;
  return address - it->address < std::max<uint32_t>(it->size, 1) ? &*it : nullptr;
}

std::string DescribeAddress(const std::vector<Symbol>& functions, uint32_t address) {
  std::string text = Hex(address);
  if (const Symbol* s = FindFunction(functions, address)) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%X", address - s->address);
    text += " <" + s->name + (address == s->address ? std::string() : offset) + ">";
  }
  return text;
}

bool VectorChecksumValid(const std::vector<uint8_t>& flash) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) {
    uint32_t word;
    std::memcpy(&word, flash.data() + 4 * i, 4);
    sum += word;
  }
  return sum == 0;
}

}  // namespace sim::emu
