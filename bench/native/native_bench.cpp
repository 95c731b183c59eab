// The native build through the operations the emulator benchmark measures,
// meant to run under callgrind (scripts/bench does) with
// --separate-threads=yes. The firmware (a fiber on the benchmark's thread)
// zeroes and dumps its own counts: every request is carried out by it at its next poll of
// the receive ring, so each window starts and ends at the same point of a
// main-loop pass (the board reports the read after its value is taken, so a
// frame put on the wire there is found by the next pass's poll). After each
// operation an idle window in the state it leaves is dumped as
// "idle <name>", from which the report takes the cost of one idle pass.
// Outside valgrind the requests do nothing and the program only checks that
// every operation has its effect.
#include <valgrind/callgrind.h>

#include <deque>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scenario.h"
#include "sim/common/target.h"

namespace bench {
namespace {

constexpr uint32_t kRxProduceIndex = 0xFFE00114u;  // polled by the main loop, not by the start-up

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

class NativeBench {
 public:
  NativeBench() : target_(sim::MakeNativeTarget(board::BoardConfig{})) {
    board::Board& b = target_->Board();
    b.SetSerialSink([this](Cycles, uint8_t byte) { serial_.push_back(static_cast<char>(byte)); });
    b.SetEthernetSink([this](Cycles, const uint8_t* f, size_t n) { frames_.emplace_back(f, f + n); });
  }

  void Run() {
    board::Board& b = target_->Board();
    // Boot ends at the first poll of the receive ring: the main loop's first pass.
    b.SetRegisterTrace([this](Cycles, uint32_t address, const char*, bool write, uint32_t) {
      if (write || address != kRxProduceIndex) return;
      if (!booted_) {
        booted_ = true;
        CALLGRIND_DUMP_STATS_AT("boot");
      }
      while (!requests_.empty()) {
        requests_.front()();
        requests_.pop_front();
      }
    });
    RunFor(Ms(2500));
    Check(booted_, "the firmware did not reach its main loop");
    Check(serial_.find("*****") != std::string::npos, "no banner");

    const Peer& c = Client();
    Op(
        "arp_request", [&] { Send(ArpRequest(c)); }, Ms(1));
    Check(LastType() == wire::kTypeArp, "no ARP reply");
    Op(
        "ping_56", [&] { Send(Ping(c, 56, 1)); }, Ms(1));
    Check(LastType() == wire::kTypeIpv4, "no echo reply");
    Op(
        "udp_rx_64", [&] { Send(Datagram(c, 64)); }, Ms(2));
    RunFor(70 * CharTime());
    Op(
        "udp_rx_1024", [&] { Send(Datagram(c, 1024)); }, 1030 * CharTime());
    RunFor(140 * CharTime());
    Check(serial_.size() > 1026 && serial_.compare(serial_.size() - 2, 2, "\r\n") == 0, "datagrams not printed");
    size_t frames = frames_.size();
    Op(
        "udp_send_parked", [&] { Type("hello"); }, 5 * CharTime() + 100 * kTick + Ms(20));
    Check(frames_.size() == frames + 1 && LastType() == wire::kTypeArp, "no ARP request for the client");
    Op(
        "arp_resolved_send", [&] { Send(ArpReply(c)); }, Ms(1));
    wire::Bytes data;
    Check(DatagramData(frames_.back().data(), frames_.back().size(), c, &data), "the parked datagram was not sent");
    Op(
        "serial_flush_128", [&] { Type(std::string(128, 'x')); }, 128 * CharTime() + Ms(10));
    Check(DatagramData(frames_.back().data(), frames_.back().size(), c, &data) && data.size() == 128,
          "the 128 characters did not leave as one datagram");
  }

 private:
  void RunFor(Cycles span) {
    target_->RunUntil(target_->Board().Now() + span);
    Check(!target_->Faulted(), "the firmware faulted: " + target_->FaultReport());
  }
  // The board steps over the frame's wire time: the ring holds the frame
  // at once, so the operation counts no idle passes while it arrives.
  void Send(const wire::Bytes& frame) {
    board::Board& b = target_->Board();
    b.EthernetReceive(frame.data(), frame.size());
    b.AdvanceTo(b.EthernetReceiveDone());
  }
  void Type(const std::string& text) {
    target_->Board().SerialReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  uint16_t LastType() const {
    if (frames_.empty()) return 0;
    auto eth = wire::ParseEthernet(frames_.back());
    return eth ? eth->type : 0;
  }

  // The operation, then an idle window (at most 2 ms) in the state it
  // leaves. The action runs in the firmware's fiber when the window opens.
  void Op(const std::string& name, const std::function<void()>& action, Cycles window) {
    const Cycles idle_window = window < Ms(2) ? window : Ms(2);
    const std::string idle_name = "idle " + name;
    requests_.push_back([&] {
      CALLGRIND_ZERO_STATS;
      action();
    });
    RunFor(window);
    requests_.push_back([&] {
      CALLGRIND_DUMP_STATS_AT(name.c_str());
      CALLGRIND_ZERO_STATS;
    });
    RunFor(idle_window);
    requests_.push_back([&] { CALLGRIND_DUMP_STATS_AT(idle_name.c_str()); });
    RunFor(Us(200));
    Check(requests_.empty(), name + ": the main loop stopped polling");
  }

  std::unique_ptr<sim::Target> target_;
  std::string serial_;
  std::vector<wire::Bytes> frames_;
  bool booted_ = false;
  std::deque<std::function<void()>> requests_;  // for the firmware's next poll
};

}  // namespace
}  // namespace bench

int main() {
  try {
    bench::NativeBench().Run();
  } catch (const std::exception& e) {
    std::cerr << "zorilan-bench-native: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
