// The simulators' command line: accepted forms, refused values, defaults.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/common/options.h"

namespace {

using sim::Options;
using sim::ParseResult;

// Runs the parser on `args` as if they came from a shell, with the program name put in front as
// argv[0]. The pointers are taken after the insert, which moves the strings, and they point into
// this function's own copy, so they end with the call. `needs_image` selects the rules: true for
// the emulator, false for the native simulator.
ParseResult Parse(std::vector<std::string> args, Options* o, std::string* error, bool needs_image = false) {
  args.insert(args.begin(), "zorilan-sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), needs_image, o, error);
}

// An empty command line is valid and must give a complete setup. These values are a contract: a
// test or script that names no option depends on them.
TEST(Options, DefaultsAreSlirpStdioRealtime) {
  Options o;
  std::string error;
  ASSERT_EQ(ParseResult::kRun, Parse({}, &o, &error));
  EXPECT_EQ(sim::NetMode::kSlirp, o.net);
  EXPECT_EQ(20001, o.host_port);
  EXPECT_EQ(sim::SerialMode::kStdio, o.serial);
  EXPECT_EQ(sim::ClockMode::kRealtime, o.clock);
  // kNever stands for a run without a time limit.
  EXPECT_EQ(board::kNever, o.run_for);
  EXPECT_FALSE(o.stats);
  EXPECT_TRUE(o.phy.present && o.phy.link && o.phy.partner_100mbit && o.phy.partner_full_duplex);
}

// Each row pairs a command line with a predicate on the options it gives. A predicate looks just
// at the fields its row is about, so a change to another field goes unnoticed here. Both
// spellings, "--net slirp" and "--net=slirp", have to work.
TEST(Options, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> check;
  };
  // Durations are given in seconds and kept in board cycles at 48 MHz: 2.5 becomes 120'000'000 and
  // 10 becomes 480'000'000. The tap name of 15 characters is the longest accepted; the table of
  // refused forms has one of 16. A capture to "-" appears together with a pty, since standard
  // output can't carry the serial line as well.
  const Case cases[] = {
      {{"--net", "slirp:30000"},
       [](const Options& o) { return o.net == sim::NetMode::kSlirp && o.host_port == 30000; }},
      {{"--net=tap:tap0"}, [](const Options& o) { return o.net == sim::NetMode::kTap && o.tap_name == "tap0"; }},
      {{"--net", "none"}, [](const Options& o) { return o.net == sim::NetMode::kNone; }},
      {{"--serial", "pty"}, [](const Options& o) { return o.serial == sim::SerialMode::kPty; }},
      {{"--serial", "tcp:4555"},
       [](const Options& o) { return o.serial == sim::SerialMode::kTcp && o.serial_port == 4555; }},
      {{"--clock", "virtual", "--run-for", "2.5"},
       [](const Options& o) { return o.clock == sim::ClockMode::kVirtual && o.run_for == 120'000'000; }},
      {{"--run-for=10"}, [](const Options& o) { return o.run_for == 480'000'000; }},
      {{"--serial", "pty,wait"}, [](const Options& o) { return o.serial == sim::SerialMode::kPty && o.serial_wait; }},
      {{"--serial", "tcp:4555,wait"},
       [](const Options& o) { return o.serial == sim::SerialMode::kTcp && o.serial_port == 4555 && o.serial_wait; }},
      {{"--serial", "tcp:4555"}, [](const Options& o) { return !o.serial_wait; }},
      {{"--net", "tap:abcdefghijklmno"}, [](const Options& o) { return o.tap_name == "abcdefghijklmno"; }},
      {{"--pcap", "-", "--serial", "pty"},
       [](const Options& o) { return o.pcap_path == "-" && o.serial == sim::SerialMode::kPty; }},
      {{"--pcap", "a.pcap", "--trace-regs", "t.txt", "--stats"},
       [](const Options& o) { return o.pcap_path == "a.pcap" && o.trace_path == "t.txt" && o.stats; }},
      {{"--phy", "absent"}, [](const Options& o) { return !o.phy.present; }},
      {{"--phy", "nolink"}, [](const Options& o) { return !o.phy.link && o.phy.present; }},
      {{"--phy", "10half"}, [](const Options& o) { return !o.phy.partner_100mbit && !o.phy.partner_full_duplex; }},
      {{"--phy", "100half,slow-an"},
       [](const Options& o) {
         // A mode and a modifier combine in one comma-separated list. The word slow-an stands for
         // an autonegotiation time of 5000 ms.
         return o.phy.partner_100mbit && !o.phy.partner_full_duplex &&
                o.phy.autoneg_time == board::CyclesFromMillis(5000);
       }},
      {{"--phy", "10full,an=20"},
       [](const Options& o) {
         // The number after an= is in milliseconds, unlike the times after plug-at= and
         // unplug-at=, which are in seconds.
         return !o.phy.partner_100mbit && o.phy.partner_full_duplex &&
                o.phy.autoneg_time == board::CyclesFromMillis(20);
       }},
      {{"--phy", "nolink,plug-at=2.5:10half,unplug-at=4,plug-at=6"},
       [](const Options& o) {
         // The size is tested first, so the indexing after it stays in range. Changes keep the
         // order given. The first, plug-at=2.5:10half, carries a mode, so set_mode is true and
         // both partner flags are false; the plain plug-at=6 leaves set_mode false.
         const auto& c = o.phy.cable_changes;
         return c.size() == 3 && c[0].plug && c[0].set_mode && !c[0].partner_100mbit && !c[0].partner_full_duplex &&
                c[0].at == board::CyclesFromMillis(2500) && !c[1].plug && c[1].at == board::CyclesFromMillis(4000) &&
                c[2].plug && !c[2].set_mode && c[2].at == board::CyclesFromMillis(6000);
       }},
      {{"--emac", "fatal-overrun-at=2.5,fatal-underrun-at=3", "--emac", "fatal-overrun-at=1"},
       [](const Options& o) {
         // Repeatable, within one list and as options: every time is kept.
         return o.emac.fatal_overrun_at ==
                    std::vector<board::Cycles>{board::CyclesFromMillis(2500), board::CyclesFromMillis(1000)} &&
                o.emac.fatal_underrun_at == std::vector<board::Cycles>{board::CyclesFromMillis(3000)};
       }},
      // The last of a repeated option wins.
      {{"--net", "none", "--net", "slirp"}, [](const Options& o) { return o.net == sim::NetMode::kSlirp; }},
      {{"--chip", "LPC2378"}, [](const Options& o) { return o.chip == board::Chip::kLPC2378; }},
      {{"--chip=LPC2368"}, [](const Options& o) { return o.chip == board::Chip::kLPC2368; }},
      {{"--start", "boot-loader"}, [](const Options& o) { return o.boot_loader_clock; }},
      {{"--start", "reset"}, [](const Options& o) { return !o.boot_loader_clock; }},
      {{"--phy", "addr=0"}, [](const Options& o) { return o.phy.address == 0 && o.phy.present; }},
      {{"--phy", "nolink,addr=31"}, [](const Options& o) { return o.phy.address == 31 && !o.phy.link; }},
      {{"--net", "none"}, [](const Options& o) { return o.phy.address == 1 && o.hang_at == board::kNever; }},
      {{"--fault", "hang-at=2.5"}, [](const Options& o) { return o.hang_at == board::CyclesFromMillis(2500); }},
      {{"--fault=hang-at=1,hang-at=3"}, [](const Options& o) { return o.hang_at == board::CyclesFromMillis(3000); }},
      // Settings keep their order; their values are checked against the record later.
      {{"--set", "ip=10.0.0.7", "--set=mac=08:14:16:22:28:2E", "--set", "ip=10.0.0.8"},
       [](const Options& o) {
         // The comparison covers order and duplicates: both ip entries must survive, where a
         // repeated --net would keep just its last value.
         return o.settings ==
                sim::SettingAssignments{{"ip", "10.0.0.7"}, {"mac", "08:14:16:22:28:2E"}, {"ip", "10.0.0.8"}};
       }},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, so that no value from an earlier row can satisfy a predicate.
    Options o;
    std::string error;
    // A row that doesn't parse ends the whole test, because its predicate would judge half-filled
    // options; the rows after it then don't run. A false predicate lets the loop go on.
    ASSERT_EQ(ParseResult::kRun, Parse(c.args, &o, &error)) << c.args[0] << ": " << error;
    // A row such as "--run-for=10" has one word, hence the size test before args[1].
    EXPECT_TRUE(c.check(o)) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// Every row must fail with an error that contains the given text and fits on one line. All rows
// run under the native simulator's rules, which is why an image file and the --gdb options are
// refused here but accepted in the emulator tests below.
TEST(Options, RefusedWithOneLineNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    // A substring of the expected error, mostly the offending word. Where the bad item is empty,
    // as after the comma in "absent,", the option's name is expected instead.
    const char* mentions;
  };
  // Many rows sit just past a limit: ports 0 and 65536, PHY address 32 where 31 is accepted, a tap
  // name of 16 characters. Others hold numbers that strtod would take, such as "1e3" and "nan", so
  // a parser built on it alone would not pass. Chip names are case-sensitive.
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--net", "slirp:0"}, "slirp:0"},
      {{"--net", "slirp:65536"}, "slirp:65536"},
      {{"--net", "slirp:12x"}, "slirp:12x"},
      {{"--net", "tap:"}, "tap:"},
      {{"--net", "tap:../../etc"}, "tap:../../etc"},
      {{"--net", "vde"}, "vde"},
      {{"--serial", "tcp:"}, "tcp:"},
      {{"--serial", "file"}, "file"},
      {{"--clock", "fast"}, "fast"},
      {{"--run-for", "0"}, "--run-for"},
      {{"--run-for", "-1"}, "-1"},
      {{"--run-for", "1e3"}, "1e3"},
      {{"--run-for", "nan"}, "nan"},
      {{"--phy", "1000full"}, "1000full"},
      {{"--chip", "lpc2368"}, "lpc2368"},
      {{"--chip", "LPC2388"}, "LPC2388"},
      {{"--start", "warm"}, "warm"},
      {{"--phy", "an=x"}, "an=x"},
      {{"--phy", "addr=32"}, "addr=32"},
      {{"--fault", "hang"}, "hang"},
      {{"--fault", "hang-at=0"}, "hang-at=0"},
      {{"--fault", "hang-at=2,stall"}, "stall"},
      {{"--fault"}, "--fault"},
      {{"--phy", "addr="}, "addr="},
      {{"--phy", "addr=-1"}, "addr=-1"},
      {{"--phy", "absent,"}, "--phy"},
      {{"--phy", "plug-at=x"}, "plug-at=x"},
      {{"--phy", "plug-at=3:1000full"}, "plug-at=3:1000full"},
      {{"--phy", "unplug-at=3:10half"}, "unplug-at=3:10half"},
      {{"--phy", "unplug-at="}, "unplug-at="},
      {{"--emac", "fatal-overrun-at="}, "fatal-overrun-at="},
      {{"--emac", "fatal-underrun-at=-1"}, "fatal-underrun-at=-1"},
      {{"--emac", "fatal-overrun-at=1,"}, "--emac"},
      {{"--emac", "overrun-at=1"}, "overrun-at=1"},
      {{"--emac"}, "--emac"},
      {{"--pcap"}, "--pcap"},
      {{"--pcap="}, "--pcap"},
      {{"image.elf"}, "'image.elf' (zorilan-sim runs the firmware built into it; an image file is for zorilan-emu)"},
      {{"--image", "x.elf"}, "--image is an option of zorilan-emu"},
      {{"--gdb", "tcp:1234"}, "--gdb is an option of zorilan-emu"},  // the debugger server is the emulator's
      {{"--gdb=1234"}, "--gdb is an option of zorilan-emu"},
      {{"--gdb"}, "--gdb is an option of zorilan-emu"},
      {{"--gdb-wait"}, "--gdb-wait is an option of zorilan-emu"},
      {{"--net", "tap:abcdefghijklmnop"}, "at most 15 characters ('abcdefghijklmnop' has 16)"},
      {{"--serial", "stdio,wait"}, "stdio,wait"},
      {{"--serial", "pty,later"}, "pty,later"},
      {{"--pcap", "-"}, "--pcap - writes the capture to standard output"},  // the terminal's line is there
      {{"--pcap", "-", "--serial", "stdio"}, "--serial pty"},
      {{"--set", "ip"}, "ip"},
      {{"--set", "=10.0.0.7"}, "=10.0.0.7"},
      {{"--set"}, "--set"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    // EXPECT rather than ASSERT, so one run reports every row that fails.
    EXPECT_EQ(ParseResult::kError, Parse(c.args, &o, &error)) << c.args[0];
    EXPECT_NE(std::string::npos, error.find(c.mentions)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
  }
}

TEST(Options, HelpAndVersion) {
  Options o;
  std::string error;
  // Help wins although a valid option comes before it, and it has a result of its own, so the
  // caller can tell it from an error.
  EXPECT_EQ(ParseResult::kHelp, Parse({"--net", "none", "--help"}, &o, &error));
  EXPECT_EQ(ParseResult::kVersion, Parse({"--version"}, &o, &error));
  std::string usage = sim::Usage("zorilan-sim", false);
  // This list is kept by hand: a new option is checked in the usage text once it is added here.
  for (const char* opt :
       {"--net", "--pcap", "--serial", "--clock", "--run-for", "--phy", "--emac", "--trace-regs", "--stats"}) {
    EXPECT_NE(std::string::npos, usage.find(opt)) << opt;
  }
}

TEST(Options, EmulatorTakesTheImageAsArgumentOrOption) {
  // `c` takes the refused command lines; its contents are never looked at, so it can be used
  // again.
  Options a, b, c;
  std::string error;
  ASSERT_EQ(ParseResult::kRun, Parse({"--clock", "virtual", "fw.elf"}, &a, &error, true)) << error;
  EXPECT_EQ("fw.elf", a.image);
  ASSERT_EQ(ParseResult::kRun, Parse({"--image=fw2.elf"}, &b, &error, true)) << error;
  EXPECT_EQ("fw2.elf", b.image);
  // With `needs_image` set, a command line without an image is an error, even if its options are
  // valid.
  EXPECT_EQ(ParseResult::kError, Parse({"--stats"}, &c, &error, true));
  EXPECT_NE(std::string::npos, error.find("image")) << error;
  EXPECT_EQ(ParseResult::kError, Parse({"a.elf", "b.elf"}, &c, &error, true));
  // Argument and option count in command-line order: the later --image
  // replaces an image given before it, an argument after --image is one too
  // many.
  Options d;
  ASSERT_EQ(ParseResult::kRun, Parse({"a.elf", "--image", "b.elf"}, &d, &error, true)) << error;
  EXPECT_EQ("b.elf", d.image);
  EXPECT_EQ(ParseResult::kError, Parse({"--image", "a.elf", "b.elf"}, &c, &error, true));
  // The error has to name the surplus argument, not the image already taken.
  EXPECT_NE(std::string::npos, error.find("b.elf")) << error;
  // After "--" every word is an argument, also one that looks like an option.
  Options e;
  ASSERT_EQ(ParseResult::kRun, Parse({"--stats", "--", "--odd.elf"}, &e, &error, true)) << error;
  EXPECT_EQ("--odd.elf", e.image);
  // The option before "--" still counts as one.
  EXPECT_TRUE(e.stats);
}

// --gdb takes a TCP port or a local socket path, and --gdb-wait is valid just together with it.
TEST(Options, EmulatorDebuggerServer) {
  Options a, b;
  std::string error;
  ASSERT_EQ(ParseResult::kRun, Parse({"--gdb", "tcp:1234", "--gdb-wait", "fw.elf"}, &a, &error, true)) << error;
  EXPECT_TRUE(a.gdb && a.gdb_wait);
  EXPECT_EQ(1234, a.gdb_port);
  // Port 0 is accepted here, while "--net slirp:0" is refused. In a TCP bind, 0 asks the system to
  // pick a free port.
  ASSERT_EQ(ParseResult::kRun, Parse({"--gdb=tcp:0", "fw.elf"}, &b, &error, true)) << error;
  EXPECT_TRUE(b.gdb && !b.gdb_wait);
  EXPECT_EQ(0, b.gdb_port);
  // A bare port is TCP on 127.0.0.1 as tcp:PORT is; unix:PATH a local socket.
  Options c, d;
  ASSERT_EQ(ParseResult::kRun, Parse({"--gdb", "4444", "fw.elf"}, &c, &error, true)) << error;
  // An empty gdb_socket is what tells a TCP server from one on a local socket.
  EXPECT_TRUE(c.gdb && c.gdb_socket.empty());
  EXPECT_EQ(4444, c.gdb_port);
  ASSERT_EQ(ParseResult::kRun, Parse({"--gdb", "unix:/tmp/z.sock", "--gdb-wait", "fw.elf"}, &d, &error, true));
  EXPECT_TRUE(d.gdb && d.gdb_wait);
  EXPECT_EQ("/tmp/z.sock", d.gdb_socket);
  // Every row includes an image, so a missing image can't be the reason for the refusal. The long
  // path has 121 characters, more than the 108 bytes Linux has for a socket path.
  const std::vector<std::string> refused[] = {
      {"--gdb", "tcp:65536", "fw.elf"},
      {"--gdb", "unix:", "fw.elf"},
      {"--gdb", "unix:/" + std::string(120, 'x'), "fw.elf"},  // longer than a socket address holds
      {"--gdb", "udp:1234", "fw.elf"},
      {"--gdb-wait", "fw.elf"},  // nothing to wait for
      {"fw.elf", "--gdb-wait"},  // after the image as before it
  };
  for (const auto& args : refused) {
    Options o;
    // Each row has at least two words, so args[1] exists.
    EXPECT_EQ(ParseResult::kError, Parse(args, &o, &error, true)) << args[0] << " " << args[1];
    EXPECT_NE(std::string::npos, error.find("--gdb")) << error;
  }
}

TEST(Options, EmulatorTiming) {
  std::string error;
  // One object per accepted command line, so a value can't carry over from the parse before.
  Options flat, cycles, last, bad;
  ASSERT_EQ(ParseResult::kRun, Parse({"fw.elf"}, &flat, &error, true)) << error;
  EXPECT_EQ(flat.timing, "") << "none given";
  ASSERT_EQ(ParseResult::kRun, Parse({"--timing", "cycles", "fw.elf"}, &cycles, &error, true)) << error;
  EXPECT_EQ(cycles.timing, "cycles");
  ASSERT_EQ(ParseResult::kRun, Parse({"--timing=cycles", "--timing=flat", "fw.elf"}, &last, &error, true)) << error;
  EXPECT_EQ(last.timing, "flat") << "the last one given counts";
  EXPECT_EQ(ParseResult::kError, Parse({"--timing", "fast", "fw.elf"}, &bad, &error, true));
  EXPECT_NE(std::string::npos, error.find("--timing")) << error;
  // The value is valid and the native simulator needs no image, so the option itself must be what
  // is refused.
  EXPECT_EQ(ParseResult::kError, Parse({"--timing", "cycles"}, &bad, &error, false)) << "the native simulator has none";
}

}  // namespace
