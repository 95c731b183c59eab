// sim::MakeNativeTarget: the firmware compiled for the host, bound to the
// process's one board model.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/common/target.h"
#include "sim/native/machine.h"
#include "util/types.h"

// Present only in a firmware built with the watchdog on.
extern ULONG WatchdogResetCount __attribute__((weak));

namespace sim {

namespace {

class NativeTarget final : public Target {
 public:
  explicit NativeTarget(native::Machine& machine) : machine_(machine) {}

  board::Board& Board() override { return machine_.Board(); }
  void RunUntil(board::Cycles until) override { machine_.RunUntil(until); }
  bool Faulted() const override { return machine_.Faulted(); }
  std::string FaultReport() const override { return machine_.FaultReport(); }
  void HangMainProgramAt(board::Cycles when) override { machine_.HangMainProgramAt(when); }
  int64_t WatchdogResetCount() override {
    return &::WatchdogResetCount != nullptr ? static_cast<int64_t>(::WatchdogResetCount) : -1;
  }

 private:
  native::Machine& machine_;
};

bool Off(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "off") == 0;
}

}  // namespace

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
