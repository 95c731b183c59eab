// sim::MakeNativeTarget: the firmware compiled for the host, bound to the
// process's one board model.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/boardsettings.h"
#include "sim/common/target.h"
#include "sim/native/machine.h"

namespace sim {

namespace {

class NativeTarget final : public Target {
 public:
  explicit NativeTarget(native::Machine& machine) : machine_(machine) {}

  board::Board& Board() override { return machine_.Board(); }
  void RunUntil(board::Cycles until) override { machine_.RunUntil(until); }
  bool Faulted() const override { return machine_.Faulted(); }
  std::string FaultReport() const override { return machine_.FaultReport(); }
  bool ResetBoard() override { return machine_.Restart(); }
  void HangMainProgramAt(board::Cycles when) override { machine_.HangMainProgramAt(when); }
  // The firmware's variables are this program's own: found by name in its
  // dynamic symbol table (the simulator is linked with its symbols
  // exported for this).
  bool ReadFirmware(const std::string& symbol, uint32_t offset, void* data, size_t length) override {
    void* variable = dlsym(RTLD_DEFAULT, symbol.c_str());
    Dl_info info;
    void* entry = nullptr;
    if (variable == nullptr || dladdr1(variable, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
        uint64_t{offset} + length > static_cast<const ElfW(Sym)*>(entry)->st_size) {
      return false;
    }
    std::memcpy(data, static_cast<const uint8_t*>(variable) + offset, length);
    return true;
  }

 private:
  native::Machine& machine_;
};

bool Off(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "off") == 0;
}

}  // namespace

static_assert(sizeof(BoardSettingsRecT) == kSettingsSize && BoardSettingsAddress == kSettingsAddress,
              "the host reads the record the firmware declares");

SettingsRecord NativeSettingsRecord() {
  SettingsRecord record;
  const volatile UCHAR* bytes = reinterpret_cast<const volatile UCHAR*>(&BoardSettingsRecord);
  for (size_t i = 0; i < record.size(); ++i) record[i] = bytes[i];
  return record;
}

// The record is constant to the firmware, as flash is to the chip; the host
// link may place it with read-only data, so its pages are made writable
// for the copy (and stay so: nothing of the firmware writes to it).
void PatchNativeSettings(const SettingsRecord& record) {
  if (native::Machine::Current() != nullptr) {
    throw std::logic_error("the native firmware's settings record is patched before the firmware starts");
  }
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(&BoardSettingsRecord);
  void* first = reinterpret_cast<void*>(start & ~(page - 1));
  const size_t span = ((start + record.size() + page - 1) & ~(page - 1)) - (start & ~(page - 1));
  if (mprotect(first, span, PROT_READ | PROT_WRITE) != 0) throw std::runtime_error("cannot patch the settings record");
  volatile UCHAR* bytes = const_cast<volatile UCHAR*>(reinterpret_cast<const volatile UCHAR*>(&BoardSettingsRecord));
  for (size_t i = 0; i < record.size(); ++i) bytes[i] = record[i];
}

// ZORILAN_IDLE_JUMPS=off in the environment runs every pass of every wait,
// so that any run can be compared with one that never jumps;
// ZORILAN_IDLE_GUARD=off and ZORILAN_IDLE_KNOWN_ANCHOR=off each leave out
// one part of the fast proofs a tool asks for (Machine::ProveFast).
std::unique_ptr<Target> MakeNativeTarget(const board::BoardConfig& config) {
  native::Machine& machine = native::Machine::Create(config);
  if (Off("ZORILAN_IDLE_JUMPS")) machine.SetIdleJumps(false);
  machine.SetFastProofParts(!Off("ZORILAN_IDLE_GUARD"), !Off("ZORILAN_IDLE_KNOWN_ANCHOR"));
  return std::make_unique<NativeTarget>(machine);
}

}  // namespace sim
