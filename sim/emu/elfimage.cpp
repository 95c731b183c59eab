#include "sim/emu/elfimage.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

template <typename T>
T At(const std::vector<uint8_t>& file, uint64_t offset, const std::string& path) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) Fail(path, "truncated ELF file");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

void LoadSegments(const std::vector<uint8_t>& file, const Elf32_Ehdr& eh, const std::string& path,
                  ElfImage* image) {
  if (eh.e_phentsize != sizeof(Elf32_Phdr)) Fail(path, "unexpected program header size");
  bool loaded = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    auto ph = At<Elf32_Phdr>(file, eh.e_phoff + uint64_t{i} * sizeof(Elf32_Phdr), path);
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    // Only flash is programmed: every byte the image carries must live there.
    uint64_t end = uint64_t{ph.p_paddr} + ph.p_filesz;
    if (ph.p_paddr < board::kFlashBase || end > uint64_t{board::kFlashBase} + board::kFlashSize) {
      Fail(path, "segment at " + Hex(ph.p_paddr) + " (" + std::to_string(ph.p_filesz) +
                     " bytes) does not lie in the 512 KB flash");
    }
    if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) Fail(path, "segment beyond the end of the file");
    std::memcpy(image->flash.data() + (ph.p_paddr - board::kFlashBase), file.data() + ph.p_offset, ph.p_filesz);
    image->flash_used = std::max(image->flash_used, static_cast<uint32_t>(end - board::kFlashBase));
    loaded = true;
  }
  if (!loaded) Fail(path, "no loadable segment");
}

void LoadSymbols(const std::vector<uint8_t>& file, const Elf32_Ehdr& eh, const std::string& path,
                 ElfImage* image) {
  image->has_thumb = true;  // unless the mapping symbols say otherwise
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return;
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) Fail(path, "unexpected section header size");
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    auto sh = At<Elf32_Shdr>(file, eh.e_shoff + uint64_t{i} * sizeof(Elf32_Shdr), path);
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf32_Sym)) continue;
    if (sh.sh_link >= eh.e_shnum) Fail(path, "symbol table without string table");
    auto strtab = At<Elf32_Shdr>(file, eh.e_shoff + uint64_t{sh.sh_link} * sizeof(Elf32_Shdr), path);
    if (uint64_t{strtab.sh_offset} + strtab.sh_size > file.size()) Fail(path, "string table beyond the end");
    auto name_of = [&](uint32_t index) -> std::string {
      if (index >= strtab.sh_size) return {};
      const char* p = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + index);
      return std::string(p, strnlen(p, strtab.sh_size - index));
    };
    image->has_symbols = true;
    image->has_thumb = false;
    for (uint32_t n = 0; n < sh.sh_size / sizeof(Elf32_Sym); ++n) {
      auto sym = At<Elf32_Sym>(file, sh.sh_offset + uint64_t{n} * sizeof(Elf32_Sym), path);
      std::string name = name_of(sym.st_name);
      // Mapping symbols mark where ARM code ($a), Thumb code ($t) and data ($d) begin.
      if (name == "$t" || name.rfind("$t.", 0) == 0) image->has_thumb = true;
      unsigned type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || name.empty() || name[0] == '$') continue;
      if (type == STT_NOTYPE || type == STT_OBJECT) {
        image->labels.push_back(Symbol{name, name, sym.st_value, 0});
        continue;
      }
      if (type != STT_FUNC) continue;
      if (sym.st_value & 1) image->has_thumb = true;  // a Thumb function's address has bit 0 set
      image->functions.push_back(Symbol{Demangle(name), name, sym.st_value & ~1u, sym.st_size});
    }
  }
  auto& f = image->functions;
  std::sort(f.begin(), f.end(), [](const Symbol& a, const Symbol& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  // Aliases (two names, one address) keep the first name.
  f.erase(std::unique(f.begin(), f.end(), [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
          f.end());
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i].size != 0) continue;
    if (i + 1 < f.size()) f[i].size = f[i + 1].address - f[i].address;
    else if (f[i].address < image->flash_used) f[i].size = image->flash_used - f[i].address;
  }
}

}  // namespace

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

ElfImage LoadElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open the image");
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf32_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    Fail(path, "not an ELF file");
  }
  auto eh = At<Elf32_Ehdr>(file, 0, path);
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    Fail(path, "not a 32-bit little-endian ARM ELF file");
  }
  if (eh.e_type != ET_EXEC) Fail(path, "not an executable (linked) image");

  ElfImage image;
  image.flash.assign(board::kFlashSize, 0xFF);
  LoadSegments(file, eh, path, &image);
  LoadSymbols(file, eh, path, &image);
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
