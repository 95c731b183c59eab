// The simulators' command line: options, links, the target, --stats; the
// loop itself is runloop.cpp.
#include "sim/common/cli.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "sim/common/hostlinks.h"
#include "sim/common/options.h"
#include "sim/common/reporter.h"
#include "sim/common/runloop.h"
#include "sim/common/stats.h"
#include "sim/common/stopsignals.h"

namespace sim {
namespace {

// Makes the target for the board the options describe; nullptr (reported)
// if it cannot start.
std::unique_ptr<Target> StartTarget(const Options& options, const TargetFactory& factory, const Reporter& report) {
  board::BoardConfig config;
  config.phy = options.phy;
  config.emac = options.emac;
  config.chip = options.chip;
  if (options.boot_loader_clock) {
    config.after_startup = false;  // the native target then runs the clock start-up itself
    config.boot_loader_clock = true;
    config.boot_loader_vic = true;
  }
  std::unique_ptr<Target> target;
  try {
    target = factory(config, options);
  } catch (const std::exception& e) {
    report.Line(std::string("cannot start the firmware: ") + e.what());
    return nullptr;
  }
  if (!target) report.Line("cannot start the firmware");
  if (target && options.hang_at != board::kNever) target->HangMainProgramAt(options.hang_at);
  return target;
}

// The record the board starts with (its own, --set applied: then also in
// Options::settings_record) and the settings the network follows (this
// build's when the firmware refuses the record); -1 to go on, else the exit status.
int TakeSettings(const SettingsSource& source, Options* options, const Reporter& report, BoardSettings* board) {
  SettingsRecord record;
  try {
    record = source(*options);
  } catch (const std::exception& e) {
    report.Line(std::string("cannot start the firmware: ") + e.what());
    return 1;
  }
  std::string error;
  if (!ApplySettings(options->settings, &record, &error)) {
    report.Line(error + " (see --help)");
    return 2;
  }
  if (!options->settings.empty()) options->settings_record = record;
  const std::string problem = SettingsProblem(record);
  *board = problem.empty() ? DecodeSettings(record) : BuildSettings();
  // An image without any record (a test program) is not the firmware: nothing to say.
  if (!problem.empty() && problem.rfind("no settings record", 0) != 0) {
    report.Line("the firmware refuses its settings record (" + problem +
                ") and runs with the values it was built with; the network is set up for this build's");
  }
  return -1;
}

// Where the board answers on a TAP device, as its settings say.
std::string BoardOnTheWire(const BoardSettings& b) {
  char text[128];
  std::snprintf(text, sizeof text, "the board on it: %u.%u.%u.%u, MAC %02x:%02x:%02x:%02x:%02x:%02x, UDP port %u",
                b.ip >> 24, (b.ip >> 16) & 0xFF, (b.ip >> 8) & 0xFF, b.ip & 0xFF, b.mac[0], b.mac[1], b.mac[2],
                b.mac[3], b.mac[4], b.mac[5], b.port);
  return text;
}

// Parses the command line; -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, const char* program, bool needs_image, Options* options) {
  std::string error;
  switch (ParseOptions(argc, argv, needs_image, options, &error)) {
    case ParseResult::kHelp: std::fputs(Usage(program, needs_image).c_str(), stdout); return 0;
    case ParseResult::kVersion: std::printf("%s %s\n", program, ZORILAN_VERSION); return 0;
    case ParseResult::kError: std::fprintf(stderr, "%s: %s (see --help)\n", program, error.c_str()); return 2;
    case ParseResult::kRun: break;
  }
  return -1;
}

}  // namespace

int RunSimulator(int argc, char** argv, const char* program, bool needs_image, const SettingsSource& settings,
                 const TargetFactory& factory, const ControlFactory& control_factory) {
  Options options;
  const int parsed = ParseCommandLine(argc, argv, program, needs_image, &options);
  if (parsed >= 0) return parsed;
  Reporter report(program, false);
  BoardSettings board;
  const int taken = TakeSettings(settings, &options, report, &board);
  if (taken >= 0) return taken;
  std::string error;
  HostLinks links;
  if (!OpenLinks(options, board, &links, &error)) {
    report.Line(error);
    return 1;
  }
  // Until the run loop takes them, the stop signals end the process at
  // once (loading the image, setting up the debugger): nothing is to be
  // restored yet.
  std::unique_ptr<Target> target = StartTarget(options, factory, report);
  if (!target) return 1;
  StopSignals signals;
  std::unique_ptr<RunControl> control;
  if (control_factory) {
    control = control_factory(
        *target, options, [&report](const std::string& line) { report.Line(line); }, &error);
    if (!control && !error.empty()) {
      report.Line(error);
      return 1;
    }
  }
  if (!OpenTerminalLink(options, &links, &error)) {
    report.Line(error);
    return 1;
  }
  if (options.serial == SerialMode::kStdio) report.SetRaw(isatty(STDIN_FILENO) == 1);
  report.Line(links.net ? links.net->Describe() : std::string("network: none"));
  if (options.net == NetMode::kTap) report.Line(BoardOnTheWire(board));
  report.Line(links.serial->Describe());
  if (links.pcap)
    report.Line("capturing frames to " + (options.pcap_path == "-" ? "standard output" : options.pcap_path));
  links.serial->SetLog([&report](const std::string& line) { report.Line(line); });

  board::Board& b = target->Board();
  const board::Cycles end = options.run_for == board::kNever ? board::kNever : b.Now() + options.run_for;
  Run r{options,
        *target,
        b,
        control.get(),
        links,
        report,
        signals,
        options.clock == ClockMode::kRealtime,
        Pacer{b.Now(), links::HostNanos(), end},
        {}};
  Attach(r);
  const int status = Loop(r);
  Finish(r);
  links.serial.reset();  // restores the terminal
  report.SetRaw(false);
  if (options.stats) report.Block(std::string(program) + ": " + StatsText(*target));
  Detach(r);
  return status;
}

}  // namespace sim
