// The simulators' --help text: every option, as docs/running.md describes
// them at length.
#include <string>

#include "sim/common/options.h"

namespace sim {

// One text, option by option in the order --help shows them: long because
// the text is, not because it branches.
std::string Usage(const char* program, bool needs_image) {
  // A std::string copy, because the next line joins it to a literal with +, which two plain
  // character pointers do not allow. It must not be null.
  std::string p = program;
  // The parentheses are needed: + binds tighter than ?:, so without them the joined string would
  // become the condition and the line would not compile. With program "sim" and needs_image true
  // the line reads "Usage: sim [OPTIONS] IMAGE.elf"; with false it ends after [OPTIONS].
  std::string u = "Usage: " + p + (needs_image ? " [OPTIONS] IMAGE.elf\n" : " [OPTIONS]\n");
  u += needs_image ? "Runs the firmware image on the simulated board (ARM7TDMI emulated).\n"
                   : "Runs the firmware on the simulated board.\n";
  // The options both kinds of simulator list, as one literal the compiler joins from the pieces.
  // Descriptions start after 26 characters; an option too long for that, such as the pty,wait
  // pair, has its description start on the next line. Nothing here is computed: defaults such as
  // port 20001 or PHY address 1 and the setting names under --set are plain words, so a change to
  // them elsewhere has to be repeated here by hand. Some entries break inside an option, as
  // fatal-underrun-at= and its SECONDS do, so a text search for the whole form misses them.
  u += "\n"
       "  --net slirp[:HOSTPORT]  user-mode network (default; no root needed): UDP\n"
       "                          127.0.0.1:HOSTPORT (default 20001) reaches the board's\n"
       "                          UDP port; the host side is the board's gateway\n"
       "  --net tap:IFNAME        attach to an existing TAP device\n"
       "  --net none              Ethernet cable unplugged from everything\n"
       "  --pcap FILE             capture every frame, both directions, board time stamps\n"
       "                          (FILE - : to standard output, with --serial pty or tcp)\n"
       "  --serial stdio          serial line on this terminal (default); Ctrl-] then a key:\n"
       "                          q quit, r reset the board, s statistics, c cable out/in,\n"
       "                          h help; Ctrl-] twice sends one Ctrl-] to the board\n"
       "  --serial pty            serial line on a new pseudo-terminal (path printed)\n"
       "  --serial tcp:PORT       serial line on TCP 127.0.0.1:PORT, one client at a time\n"
       "  --serial pty,wait, --serial tcp:PORT,wait\n"
       "                          the same, the board held in reset until a client opens\n"
       "                          the line (so that it sees the banner)\n"
       "  --clock realtime        board time follows the host clock (default)\n"
       "  --clock virtual         board time runs as fast as the host allows\n"
       "  --run-for SECONDS       stop after this much board time\n"
       "  --phy LIST              PHY behaviour, comma-separated: absent, nolink,\n"
       "                          10half, 10full, 100half, 100full (link partner;\n"
       "                          default 100full), slow-an (auto-negotiation takes\n"
       "                          5 s), an=MS (auto-negotiation time in ms),\n"
       "                          addr=N (the PHY's strapped management address,\n"
       "                          0 to 31; default 1),\n"
       "                          plug-at=SECONDS[:MODE] (cable plugged in at that\n"
       "                          board time, into a partner of MODE, e.g. 10half),\n"
       "                          unplug-at=SECONDS (cable pulled out); repeatable.\n"
       "                          At run time SIGUSR1 pulls the cable, SIGUSR2 plugs\n"
       "                          it in again (with the partner mode in force)\n"
       "  --emac LIST             Ethernet controller faults, comma-separated:\n"
       "                          fatal-overrun-at=SECONDS (the first frame received\n"
       "                          from that board time on stalls the receive DMA until\n"
       "                          the firmware's receive reset), fatal-underrun-at=\n"
       "                          SECONDS (the same for the transmit DMA); repeatable\n"
       "  --fault hang-at=SECONDS the firmware's main program stops at that board time,\n"
       "                          as an endless loop in it would stop it (interrupts\n"
       "                          are still served); after a reset (the watchdog's,\n"
       "                          watchdog_ms) it runs again\n"
       "  --trace-regs FILE       log every peripheral register access, one line each:\n"
       "                          board cycle, address, register, R or W, value\n"
       "  --chip LPC2368|LPC2378  the chip on the board (default: the build's); on the\n"
       "                          LPC2368 the external memory controller's range aborts\n"
       "  --start reset           the chip as after reset (default)\n"
       "  --start boot-loader     as the boot loader leaves it: PLL running from the\n"
       "                          internal oscillator and connected, memory\n"
       "                          accelerator on, UART0 enabled at the VIC with its\n"
       "                          software interrupt pending and a stale vector\n"
       "  --stats                 print frame, serial, interrupt and guest error counts,\n"
       "                          and every guest error with address and register, on exit\n"
       "  --set NAME=VALUE        a board setting in the firmware's settings record (mac,\n"
       "                          ip, mask, gateway, port, flush_size, flush_delay_ms,\n"
       "                          flush_on, phy_address, watchdog_ms),\n"
       "                          checked as the build checks it; the image file stays\n"
       "                          as it is; repeatable\n";
  // The same flag chose the IMAGE.elf synopsis above, so the first line and the option list agree.
  // These options concern the image file, the debugger and instruction timing of the emulated
  // core; without an image the text goes straight from --set to --help.
  if (needs_image) {
    // The image can be named in two ways, by --image or as the plain argument shown in the
    // synopsis. A bare PORT after --gdb means the same as tcp:PORT. The literal ends with a line
    // feed, as the common block does, so the closing part below starts on a new line whether or
    // not this block was added.
    u += "  --image FILE            the firmware ELF image (or give it as argument)\n"
         "  --gdb tcp:PORT          GDB remote protocol server on 127.0.0.1:PORT (or --gdb\n"
         "                          PORT), one debugger at a time (gdb-multiarch: target\n"
         "                          remote :PORT); any local user may connect to it\n"
         "  --gdb unix:PATH         the server on a local socket at PATH that only this\n"
         "                          user may connect to (target remote PATH)\n"
         "  --gdb-wait              hold the core at the reset vector until the debugger\n"
         "                          continues\n"
         "  --timing cycles         each instruction takes the ARM7TDMI's cycles, with the\n"
         "                          wait states of flash through the memory accelerator,\n"
         "                          of the Ethernet RAM and of the peripheral buses\n"
         "                          (default)\n"
         "  --timing flat           every instruction takes 2 CPU cycles\n";
  }
  // The closing part, shown with or without an image. The exit statuses are what scripts go by: 1
  // covers both a link that fails at set-up and a firmware fault, while 2 is kept for a bad
  // option. The numbers are only text here, so they have to be kept in step with what the
  // simulators return.
  u += "  --help, --version\n"
       "\n"
       "Options take their value as the next argument or after '='.\n"
       "Exit status: 0 after a clean stop, 1 when a link cannot be set up or the\n"
       "firmware faults, 2 for a bad option.\n";
  // The text already ends with a line feed, so a caller can print it as it is. It is built anew on
  // each call and belongs to the caller.
  return u;
}

}  // namespace sim
