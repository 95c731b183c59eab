/*
 * Runs a libslirp instance inside the simulator's poll loop and carries Ethernet frames between it
 * and the board. Create builds the State that libslirp passes back as the opaque pointer, then
 * starts the instance and the UDP forward. In each round Prepare collects libslirp's descriptors
 * and the nearest deadline, and Dispatch hands back the poll results and fires due timers. Frames
 * for the board come out through SendPacket, while Send feeds the board's frames in through the
 * filter.
 */
#include "sim/links/slirplink.h"

#include "sim/links/slirpfilter.h"

#include <arpa/inet.h>
#include <libslirp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim::links {

namespace {

in_addr Addr(uint32_t host_order) {
  in_addr a;
  a.s_addr = htonl(host_order);
  return a;
}

std::string Dotted(uint32_t host_order) {
  char text[INET_ADDRSTRLEN];
  in_addr a = Addr(host_order);
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// A slirp timer: fires once at `expire_ms` (host monotonic milliseconds).
struct Timer {
  SlirpTimerId id = SLIRP_TIMER_NUM;
  SlirpTimerCb callback = nullptr;  // set for timers made through timer_new
  void* callback_opaque = nullptr;
  int64_t expire_ms = -1;  // -1: not armed
};

}  // namespace

struct SlirpLink::State {
  explicit State(const SlirpLinkConfig& c) : config(c), filter(c.board_address, c.board_port, c.host_address) {}

  // Set by the SlirpLink constructor; SendPacket dereferences it, so frames can be delivered only
  // from then on.
  SlirpLink* link = nullptr;
  SlirpLinkConfig config;
  SlirpEgressFilter filter;
  Slirp* slirp = nullptr;
  // Owned here. libslirp holds the same pointers as handles, so each Timer is allocated on its own
  // and keeps its address when the vector grows.
  std::vector<Timer*> timers;
  PollSet* filling = nullptr;       // set during slirp_pollfds_fill
  const PollSet* polled = nullptr;  // set during slirp_pollfds_poll
  unsigned guest_errors = 0;

  ~State() {
    // Cleanup comes first because libslirp can still call TimerFree from it, which needs the list;
    // whatever remains is deleted afterwards.
    if (slirp != nullptr) slirp_cleanup(slirp);
    for (Timer* t : timers) delete t;
  }

  static State* Of(void* opaque) { return static_cast<State*>(opaque); }

  static ssize_t SendPacket(const void* buf, size_t len, void* opaque) {
    State* s = Of(opaque);
    // The client port is noted before delivery, so that even an immediate reply from the board
    // finds it in the filter.
    s->filter.NoteInbound(static_cast<const uint8_t*>(buf), len);
    s->link->Deliver(static_cast<const uint8_t*>(buf), len);
    return static_cast<ssize_t>(len);
  }
  static void GuestError(const char* msg, void* opaque) {
    State* s = Of(opaque);
    if (s->guest_errors++ < 10) std::fprintf(stderr, "slirp: %s\n", msg);
  }
  static int64_t ClockNs(void*) { return HostNanos(); }
  static Timer* AddTimer(Timer timer, void* opaque) {
    Timer* t = new Timer(timer);
    Of(opaque)->timers.push_back(t);
    return t;
  }
  static void* TimerNew(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    return AddTimer(Timer{SLIRP_TIMER_NUM, cb, cb_opaque, -1}, opaque);
  }
  static void* TimerNewOpaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    return AddTimer(Timer{id, nullptr, cb_opaque, -1}, opaque);
  }
  static void TimerFree(void* timer, void* opaque) {
    State* s = Of(opaque);
    for (size_t i = 0; i < s->timers.size(); ++i) {
      if (s->timers[i] == timer) {
        delete s->timers[i];
        s->timers.erase(s->timers.begin() + static_cast<long>(i));
        return;
      }
    }
  }
  static void TimerMod(void* timer, int64_t expire_ms, void*) { static_cast<Timer*>(timer)->expire_ms = expire_ms; }
  // Nothing to track here: Prepare asks libslirp for its descriptors anew in each round.
  static void RegisterPollFd(int, void*) {}
  static void UnregisterPollFd(int, void*) {}
  static void Notify(void*) {}

  // The returned index is libslirp's handle for the descriptor, which it passes to GetRevents
  // after the poll. Flags are translated one by one because libslirp defines its own bits.
  static int AddPoll(int fd, int events, void* opaque) {
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    return static_cast<int>(Of(opaque)->filling->Add(fd, e));
  }
  static int GetRevents(int index, void* opaque) {
    // A negative index turns into a huge size_t, which Revents answers with 0.
    short r = Of(opaque)->polled->Revents(static_cast<size_t>(index));
    int e = 0;
    if (r & POLLIN) e |= SLIRP_POLL_IN;
    if (r & POLLOUT) e |= SLIRP_POLL_OUT;
    if (r & POLLPRI) e |= SLIRP_POLL_PRI;
    if (r & (POLLERR | POLLNVAL)) e |= SLIRP_POLL_ERR;
    if (r & POLLHUP) e |= SLIRP_POLL_HUP;
    return e;
  }
};

namespace {

// The entries are positional and must follow the order of SlirpCb. The null one is the optional
// init_completed hook.
const SlirpCb kCallbacks = {
    SlirpLink::State::SendPacket,     SlirpLink::State::GuestError,
    SlirpLink::State::ClockNs,        SlirpLink::State::TimerNew,
    SlirpLink::State::TimerFree,      SlirpLink::State::TimerMod,
    SlirpLink::State::RegisterPollFd, SlirpLink::State::UnregisterPollFd,
    SlirpLink::State::Notify,         nullptr,
    SlirpLink::State::TimerNewOpaque,
};

}  // namespace

std::unique_ptr<SlirpLink> SlirpLink::Create(const SlirpLinkConfig& config, std::string* error) {
  auto state = std::make_unique<State>(config);

  SlirpConfig cfg{};
  // Version 4 is the first for which libslirp looks at timer_new_opaque, the last entry of
  // kCallbacks.
  cfg.version = 4;
  // The board's reach is limited by SlirpEgressFilter instead (see there).
  cfg.restricted = 0;
  cfg.in_enabled = true;
  cfg.vnetwork = Addr(config.network & config.netmask);
  cfg.vnetmask = Addr(config.netmask);
  cfg.vhost = Addr(config.host_address);
  cfg.in6_enabled = false;
  // slirp wants a DHCP pool and a name server inside the network even with
  // both services off; they take host numbers next to the gateway's.
  cfg.vdhcp_start = Addr((config.network & config.netmask) | ((config.host_address - 40) & ~config.netmask));
  cfg.vnameserver = Addr((config.network & config.netmask) | ((config.host_address - 1) & ~config.netmask));
  // Replies to forwarded clients leave through the loopback forward; the
  // filter keeps every other loopback port out of the board's reach.
  cfg.disable_host_loopback = false;
  cfg.disable_dns = true;
  cfg.disable_dhcp = true;

  // The State lives on the heap, so this pointer stays valid for libslirp when the unique_ptr
  // moves into the link.
  State* raw = state.get();
  raw->slirp = slirp_new(&cfg, &kCallbacks, raw);
  if (raw->slirp == nullptr) {
    *error = "cannot start the user-mode network (libslirp)";
    return nullptr;
  }
  // Cleared so that a failure without a system error can be told from one that sets errno. The
  // value is copied below before building the message can change it.
  errno = 0;
  if (slirp_add_hostfwd(raw->slirp, 1, Addr(0x7F000001u), config.host_port, Addr(config.board_address),
                        config.board_port) < 0) {
    int err = errno;
    *error = "cannot forward UDP 127.0.0.1:" + std::to_string(config.host_port) + " to the board" +
             (err != 0 ? std::string(": ") + std::strerror(err) : std::string(" (port in use?)"));
    // Returning destroys the State, whose destructor shuts the running instance down.
    return nullptr;
  }
  std::unique_ptr<SlirpLink> link(new SlirpLink(std::move(state)));
  return link;
}

SlirpLink::SlirpLink(std::unique_ptr<State> state) : state_(std::move(state)) { state_->link = this; }

SlirpLink::~SlirpLink() = default;

void SlirpLink::Send(const uint8_t* frame, size_t length) {
  if (!state_->filter.Allows(frame, length)) return;
  slirp_input(state_->slirp, frame, static_cast<int>(length));
}

std::string SlirpLink::Describe() const {
  const SlirpLinkConfig& c = state_->config;
  return "user-mode network " + Dotted(c.network & c.netmask) + "/" + std::to_string(__builtin_popcount(c.netmask)) +
         ", host side " + Dotted(c.host_address) + ", UDP 127.0.0.1:" + std::to_string(c.host_port) + " -> " +
         Dotted(c.board_address) + ":" + std::to_string(c.board_port);
}

void SlirpLink::Prepare(PollSet& set) {
  // Still at the maximum after the call means that libslirp asked for no limit.
  uint32_t timeout_ms = UINT32_MAX;
  state_->filling = &set;
  slirp_pollfds_fill(state_->slirp, &timeout_ms, State::AddPoll, state_.get());
  state_->filling = nullptr;
  if (timeout_ms != UINT32_MAX) set.LimitTimeout(static_cast<int64_t>(timeout_ms) * 1'000'000);
  int64_t now_ms = HostNanos() / 1'000'000;
  for (const Timer* t : state_->timers) {
    // A timer due at 1500 ms, seen at 1200 ms, limits the sleep to 300,000,000 ns. An overdue one
    // gives a negative span, which LimitTimeout raises to 0.
    if (t->expire_ms >= 0) set.LimitTimeout((t->expire_ms - now_ms) * 1'000'000);
  }
}

void SlirpLink::Dispatch(const PollSet& set) {
  state_->polled = &set;
  slirp_pollfds_poll(state_->slirp, 0, State::GetRevents, state_.get());
  state_->polled = nullptr;
  // Fire due timers; a callback may re-arm or free timers, so look again
  // after each one (bounded by the number of timers).
  int64_t now_ms = HostNanos() / 1'000'000;
  for (size_t round = 0, n = state_->timers.size(); round < n; ++round) {
    Timer* due = nullptr;
    for (Timer* t : state_->timers) {
      if (t->expire_ms >= 0 && t->expire_ms <= now_ms) {
        due = t;
        break;
      }
    }
    if (due == nullptr) break;
    // Disarmed before the call, so a new deadline set by the callback survives and a timer freed
    // by it is not touched again.
    due->expire_ms = -1;
    // Timers from TimerNew carry their own callback; those from TimerNewOpaque have just an id,
    // which libslirp resolves itself.
    if (due->callback != nullptr) {
      due->callback(due->callback_opaque);
    } else {
      slirp_handle_timer(state_->slirp, due->id, due->callback_opaque);
    }
  }
}

}  // namespace sim::links
