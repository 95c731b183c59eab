// The application: start-up, main loop and the UDP-serial bridge.
#include "app/zorilan.h"

#include "boardconfig.h"
#include "drivers/serialconst.h"
#include "drivers/uart0.h"
#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"
#include "util/trace.h"

UCHAR MachineMACAddr[EthMACAddressSize] = {BOARD_MAC_ADDRESS};
const ULONG MachineIPAddress = BOARD_IP_ADDRESS;
const ULONG MachineIPSubnet = BOARD_NET_MASK;
const ULONG MachineGWIPAddress = BOARD_GATEWAY;
const USHORT UDPPortNumber = BOARD_UDP_PORT;

constexpr ULONG PeripheralClockHz = 12000000;
constexpr ULONG SerialSpeed = BOARD_BAUD_RATE;
static_assert(SerialSpeed > 0, "the serial divisor needs a baud rate above 0");

// Timer1: match 0 at 57599 restarts the counter, one period is 4.8 ms at 12 MHz.
constexpr ULONG T1TickMatch = 57599;

// Quiet time after the last character before a shorter datagram leaves, in
// ticks of 4.8 ms (100: 480 ms).
constexpr ULONG SerialFlushDelay = BOARD_FLUSH_DELAY_TICKS;
static_assert(SerialFlushDelay > 0, "a flush delay of at least one tick");
static_assert(SerialBufferSize > 0 && SerialBufferSize <= MaxUDPSegmentSize,
              "the gathered characters fit one datagram");
static_assert(OutSerialBuffSize - 1 >= MaxUDPSegmentSize + 2, "the longest datagram's line fits the output ring");

static const UCHAR Hello1[] = "\r\nHello: serwer UDP\r\n";
static const UCHAR Hello2[] = "\r\nMoj adres IP=";
static const UCHAR Hello3[] = "\r\nMaska podsieci=";
static const UCHAR Hello4[] = "\r\nAdres bramy domyslnej=";
static const UCHAR Hello6[] = "\r\nAdres MAC=";
static const UCHAR Hello7[] = "\r\n************************\r\n";
static const UCHAR Error1[] = "\r\nProblem z tworzeniem gniazdka\r\n";
static const UCHAR Error2[] = "\r\nProblem z nadaniem numeru gniazdku\r\n";
static const UCHAR NoDestMsg[] = "\r\nNieznane jest miejsce docelowe\r\n";
static const UCHAR SendError[] = "\r\nCos poszlo nie tak...\r\n";

static ZorilanInstanceRecT UDPDemoInstance;
static volatile ULONG IRQCallCounter;

// ---- Timer1 ----------------------------------------------------------------

IRQ_HANDLER static void T1_IRQHandler(void) {
  ULONG Counter = IRQCallCounter + 1;
  if (Counter >= IRQCallCntLimit) Counter = 0;
  IRQCallCounter = Counter;
  T1IR = TIR_MR0;
  VICVectAddr = 0;
}

// ---- start-up ------------------------------------------------------------------

static void HardwareInit(void) {
  PINSEL10 = 0;
  T1MR0 = T1TickMatch;
  T1MCR = TMCR_MR0_INT_RESET;
  T1TCR = TTCR_ENABLE;
  InstallIRQHandler(Timer1_Interrupt, T1_IRQHandler);
  UART0InitEnvir();
}

static void SoftwareInit(void) {
  IRQCallCounter = 0;
  UDPDemoInstance.EMACLayer = NIL;
  UDPDemoInstance.IPLayer = NIL;
  UDPDemoInstance.UDPLayer = NIL;
  UDPDemoInstance.UDPSocket = NIL;
  UDPDemoInstance.TimerAction = NIL;
  UDPDemoInstance.SerialBufferIndex = 0;
  UDPDemoInstance.LastClientIPAddress = 0;
  UDPDemoInstance.LastClientPortNo = 0;
}

// The banner shows the built-in settings; the network layers do not exist yet.
static void HelloMessage(void) {
  UART0SendString(Hello1);
  UART0SendString(Hello2);
  TraceIP(MachineIPAddress);
  UART0SendString(Hello3);
  TraceIP(MachineIPSubnet);
  UART0SendString(Hello4);
  TraceIP(MachineGWIPAddress);
  UART0SendString(Hello6);
  TraceMAC(MachineMACAddr);
  UART0SendString(Hello7);
}

// Runs on every IP time event: the controller follows a link that came up,
// or changed speed or duplex, after the bring-up.
static void LinkTimeService(PtrIPLayerInstanceRecT IPLayerInstance) {
  (void)IPLayerInstance;
  FollowPHYLink();
}

// The interface record comes first: the IP layer replaces three of its services.
static void StartNet(PtrZorilanInstanceRecT Instance) {
  EtherSpeedMode EthMode = Mode_AutoNeg;
  Instance->EMACLayer = InitPHYLayerInstance(MachineMACAddr, EthMode);
  Instance->IPLayer = InitIPLayerInstance(Instance->EMACLayer, MachineIPAddress, MachineIPSubnet);
  Instance->IPLayer->MyDefaultGWIPAddress = MachineGWIPAddress;
  Instance->IPLayer->ExtraTimeService = LinkTimeService;
  Instance->UDPLayer = StandardAddUDPInstance(Instance->IPLayer);
}

// Prints the message and stops; interrupts still drain the serial output.
[[noreturn]] static void Halt(const UCHAR* Message) {
  UART0SendString(Message);
  for (;;) IdlePoint();
}

// ---- watchdog ------------------------------------------------------------------

#if BOARD_WATCHDOG_MS
constexpr ULONG WDMOD_WDEN = 0x1, WDMOD_WDRESET = 0x2, WDMOD_WDTOF = 0x4;
constexpr ULONG WDCLKSEL_PCLK = 0x1;  // the peripheral clock, 12 MHz
constexpr ULONG WDFEED_FIRST = 0xAA, WDFEED_SECOND = 0x55;
// The counter runs at the peripheral clock divided by 4: 3000 counts a ms.
constexpr ULONG WatchdogCount = BOARD_WATCHDOG_MS * (PeripheralClockHz / 4 / 1000);
static_assert(WatchdogCount >= 0xFF && WatchdogCount / (PeripheralClockHz / 4 / 1000) == BOARD_WATCHDOG_MS,
              "a time-out the counter holds");

// Starts after a watchdog reset since the last other start (power-on, the
// reset pin, a debugger's reset): in RAM the start-up does not clear, so it
// survives the resets it counts; any other start sets it to 0. A debugger
// reads it (print WatchdogResetCount), so does the emulator's --stats.
ULONG WatchdogResetCount __attribute__((section(".noinit")));

// Reloads the counter. Only the main loop feeds: a main loop that stops
// lets it run out and reset the board; no interrupt handler touches it.
static inline void FeedWatchdog(void) {
  WDFEED = WDFEED_FIRST;
  WDFEED = WDFEED_SECOND;
}

// The last start-up step, so that nothing before the main loop (the PHY's
// waits, Halt) runs under it: counts a start after its time-out, then runs
// it from the peripheral clock with reset on time-out. The first feed
// starts it; WDEN and WDRESET stay set until the next reset.
static void StartWatchdog(void) {
  if (WDMOD & WDMOD_WDTOF)
    WatchdogResetCount++;
  else
    WatchdogResetCount = 0;
  WDCLKSEL = WDCLKSEL_PCLK;
  WDTC = WatchdogCount;
  WDMOD = WDMOD_WDEN | WDMOD_WDRESET;  // and WDTOF cleared
  FeedWatchdog();
}
#else
static inline void StartWatchdog(void) {}
static inline void FeedWatchdog(void) {}
#endif

// ---- bridge ------------------------------------------------------------------

// Listener of the bridge's socket: prints the datagram and makes its sender
// the client, unless it sent from port 0, which says that no reply is wanted
// (and could be sent to no port). The line goes into the serial output ring
// whole or, when the ring has no room for it, not at all (the driver counts
// it): the main loop never waits for the line.
static void UDPStreamService(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo,
                             ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize) {
  (void)UDPSocket;
  (void)DestIPAddress;
  (void)DestPortNo;
  if (SenderPortNo != 0) {
    UDPDemoInstance.LastClientIPAddress = SenderIPAddress;
    UDPDemoInstance.LastClientPortNo = SenderPortNo;
    // The IP layer keeps the neighbour entry of the client's next hop.
    UDPDemoInstance.IPLayer->PeerIPAddress = SenderIPAddress;
  }
  UART0SendLine(static_cast<const UCHAR*>(UDPDataBuffer), UDPDataSize);
}

// Sends the gathered characters to the client; they are gone either way.
static void SendBuffer(void* CallParam) {
  (void)CallParam;
  if (UDPDemoInstance.LastClientIPAddress == 0) {
    UART0SendString(NoDestMsg);
  } else {
    USHORT SendReply = UDPSendData(UDPDemoInstance.UDPSocket, UDPDemoInstance.LastClientIPAddress,
                                   UDPDemoInstance.LastClientPortNo, UDPDemoInstance.SerialBuffer,
                                   UDPDemoInstance.SerialBufferIndex);
    if (SendReply != UDP_SendOK) UART0SendString(SendError);
  }
  UDPDemoInstance.SerialBufferIndex = 0;
}

// Takes every character waiting in the input ring: the gathered characters
// leave at once when the 128th is taken (a batch may fill the buffer more
// than once), and the flush of a shorter rest is re-armed behind the latest
// character. Each round but the last fills the buffer, so the rounds are
// bounded by what the input ring holds.
constexpr USHORT SerialPoolRounds = (InpSerialBuffSize - 1) / SerialBufferSize + 2;

static void SerialPool(void) {
  for (USHORT Round = 0; Round < SerialPoolRounds; Round++) {
    USHORT Index = UDPDemoInstance.SerialBufferIndex;
    USHORT Taken = UART0GetDataBlock(&UDPDemoInstance.SerialBuffer[Index], SerialBufferSize - Index);
    if (Taken == 0) return;
    Index += Taken;
    UDPDemoInstance.SerialBufferIndex = Index;
    DetachTimer(UDPDemoInstance.TimerAction);
    if (Index < SerialBufferSize) {
      UDPDemoInstance.TimerAction = AttachTimer(SerialFlushDelay, SendBuffer, NIL);
      return;
    }
    SendBuffer(NIL);
  }
}

// ---- entry point ----------------------------------------------------------------

int main(void) {
  SysInit();
  InitSysTime();
  HardwareInit();
  SoftwareInit();
  UART0HardwInit(PeripheralClockHz, UART0Mode8N1, SerialSpeed);
  HelloMessage();
  StartNet(&UDPDemoInstance);

  UDPDemoInstance.UDPSocket = CreateUDPSocket(UDPDemoInstance.UDPLayer);
  if (UDPDemoInstance.UDPSocket == NIL) Halt(Error1);
  USHORT BindStatus = BindUDPSocket(UDPDemoInstance.UDPSocket, UDPPortNumber);
  if (BindStatus != UDP_BindPortOK) Halt(Error2);
  SetUDPListen(UDPDemoInstance.UDPSocket, UDPStreamService);
  StartWatchdog();

  for (;;) {
    FeedWatchdog();
    SysTimerPool();
    UDPDemoInstance.IPLayer->IPLayerPoolService(UDPDemoInstance.IPLayer);
    SerialPool();
  }
}
