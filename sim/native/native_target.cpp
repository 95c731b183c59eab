// sim::MakeNativeTarget: the firmware compiled for the host, bound to the
// process's one board model.
#include <memory>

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

 private:
  native::Machine& machine_;
};

}  // namespace

std::unique_ptr<Target> MakeNativeTarget(const board::BoardConfig& config) {
  return std::make_unique<NativeTarget>(native::Machine::Create(config));
}

}  // namespace sim
