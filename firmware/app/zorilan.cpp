// The application: start-up, main loop and the UDP-serial bridge.
#include "app/zorilan.h"

#include "app/boardsettings.h"
#include "boardconfig.h"
#include "drivers/serialconst.h"
#include "drivers/uart0.h"
#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"
#include "util/trace.h"

// The build's values, until the start-up takes those of the settings record.
alignas(2) UCHAR MachineMACAddr[EthMACAddressSize] = {BOARD_MAC_ADDRESS};
ULONG MachineIPAddress = BOARD_IP_ADDRESS;
ULONG MachineIPSubnet = BOARD_NET_MASK;
ULONG MachineGWIPAddress = BOARD_GATEWAY;
USHORT UDPPortNumber = BOARD_UDP_PORT;

constexpr ULONG PeripheralClockHz = 12000000;
constexpr ULONG SerialSpeed = BOARD_BAUD_RATE;
static_assert(SerialSpeed > 0, "the serial divisor needs a baud rate above 0");

// Timer1: match 0 at 57599 restarts the counter, one period is 4.8 ms at 12 MHz.
constexpr ULONG T1TickMatch = 57599;

// Quiet time after the last character before a shorter datagram leaves, in
// ticks of 4.8 ms (100: 480 ms), and the count of characters that leave at
// once (at most the buffer): the build's values until the start-up takes
// those of the settings record.
static USHORT SerialFlushDelay = BOARD_FLUSH_DELAY_TICKS;
static USHORT SerialFlushSize = SerialBufferSize;
// The flush delimiter: a typed character that completes it sends the
// gathered characters at once.
typedef struct _FlushOnRec {
  UCHAR Length;  // bytes of the delimiter: 0 (none), 1 or 2
  UCHAR Bytes[2];
  UCHAR Matched;  // how many of them the latest characters end with, 0 or 1
} FlushOnRecT;
typedef FlushOnRecT* PtrFlushOnRecT;
static FlushOnRecT SerialFlushOn = {BOARD_FLUSH_ON_LENGTH, {BOARD_FLUSH_ON}, 0};
// The watchdog's time-out in ms, 0 for none: the build's, until the start-up
// takes the settings record's.
static ULONG WatchdogTimeOut = BOARD_WATCHDOG_MS;
static_assert(BOARD_FLUSH_ON_LENGTH <= 2, "a delimiter of at most two bytes");
static_assert(BOARD_FLUSH_DELAY_TICKS > 0, "a flush delay of at least one tick");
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
static const UCHAR SettingsRefused[] = "\r\nUstawienia z obrazu odrzucone, wartosci domyslne\r\n";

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

// Takes the board's settings from the record in flash when it passes its
// check; FALSE (the build's values stay) when it does not.
static UCHAR TakeBoardSettings(void) {
  PtrBoardSettingsRecT Record = &BoardSettingsRecord;
  if (CheckBoardSettings(Record, SerialBufferSize) == FALSE) return FALSE;
  for (ULONG Loop = 0; Loop < EthMACAddressSize; Loop++) MachineMACAddr[Loop] = Record->MACAddress[Loop];
  MachineIPAddress = Record->IPAddress;
  MachineIPSubnet = Record->NetMask;
  MachineGWIPAddress = Record->Gateway;
  UDPPortNumber = Record->UDPPort;
  SerialFlushSize = Record->FlushSize;
  SerialFlushDelay = Record->FlushDelay;
  SerialFlushOn.Length = Record->FlushOnLength;
  SerialFlushOn.Bytes[0] = Record->FlushOn[0];
  SerialFlushOn.Bytes[1] = Record->FlushOn[1];
  SetPHYAddress(Record->PHYAddress);
  WatchdogTimeOut = Record->WatchdogMs;
  return TRUE;
}

// The banner's address lines: each label with the address it shows.
static const UCHAR* const HelloLabels[] = {Hello2, Hello3, Hello4};
static const ULONG* const HelloAddresses[] = {&MachineIPAddress, &MachineIPSubnet, &MachineGWIPAddress};

// The banner shows the settings the board runs with; the network layers do
// not exist yet.
static void HelloMessage(void) {
  UART0SendString(Hello1);
  for (ULONG Line = 0; Line < 3; Line++) {
    UART0SendString(HelloLabels[Line]);
    ULONG Address = *HelloAddresses[Line];
    TraceIP(Address);
  }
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

constexpr ULONG WDMOD_WDEN = 0x1, WDMOD_WDRESET = 0x2, WDMOD_WDTOF = 0x4;
constexpr ULONG WDCLKSEL_PCLK = 0x1;  // the peripheral clock, 12 MHz
constexpr ULONG WDFEED_FIRST = 0xAA, WDFEED_SECOND = 0x55;
// The counter runs at the peripheral clock divided by 4: 3000 counts a ms
// (60,000 ms: 180,000,000, within its 32 bits).
constexpr ULONG WatchdogCountsPerMs = PeripheralClockHz / 4 / 1000;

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
// waits, Halt) runs under it: with a time-out set, counts a start after its
// reset and sets it to run from the peripheral clock with reset on time-out;
// the main loop's first feed, right after, starts it. WDEN and WDRESET stay
// set until the next reset. With none (0) no watchdog register is touched.
static void StartWatchdog(void) {
  ULONG Starts = 0;
  if (WatchdogTimeOut != 0) {
    if (WDMOD & WDMOD_WDTOF) Starts = WatchdogResetCount + 1;
    WDCLKSEL = WDCLKSEL_PCLK;
    WDTC = WatchdogTimeOut * WatchdogCountsPerMs;
    WDMOD = WDMOD_WDEN | WDMOD_WDRESET;  // and WDTOF cleared
  }
  WatchdogResetCount = Starts;
}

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

// TRUE when Ch completes the flush delimiter. The match of a two-byte
// delimiter's first byte carries over to the next character, across a flush
// by size or by time; a completed delimiter is used up (of "XX", the text
// "XXX" completes it once). Matched stays below the length, so it indexes
// the delimiter's bytes. Not inlined: the optimiser would put a copy in
// each of the serial pool's loop copies.
__attribute__((noinline)) static UCHAR CompletesFlushOn(UCHAR Ch) {
  PtrFlushOnRecT On = &SerialFlushOn;
  if (Ch == On->Bytes[On->Matched])
    On->Matched++;
  else
    On->Matched = Ch == On->Bytes[0];
  if (On->Matched < On->Length) return FALSE;
  On->Matched = 0;
  return TRUE;
}

// Takes every character waiting in the input ring. Each character that
// completes the flush delimiter sends the gathered characters, itself
// included, at once, in order (what follows it starts the next datagram);
// the gathered characters leave at once as well when the flush size's count
// (128 as built) is taken, and the flush of a shorter rest is re-armed
// behind the latest character (any flush cancels the pending one). Each
// round but the last takes all the room left, at least one character, so
// the rounds are bounded by what the input ring holds.
constexpr USHORT SerialPoolRounds = InpSerialBuffSize + 1;

static void SerialPool(void) {
  UCHAR* Buffer = UDPDemoInstance.SerialBuffer;
  for (ULONG Round = 0; Round < SerialPoolRounds; Round++) {
    ULONG End = UDPDemoInstance.SerialBufferIndex;
    ULONG Room = SerialFlushSize - End;
    ULONG Taken = UART0GetDataBlock(&Buffer[End], static_cast<USHORT>(Room));
    if (Taken == 0) return;
    ULONG Scan = End;
    End += Taken;
    DetachTimer(UDPDemoInstance.TimerAction);
    while (SerialFlushOn.Length != 0 && Scan < End) {
      if (CompletesFlushOn(Buffer[Scan++]) == FALSE) continue;
      UDPDemoInstance.SerialBufferIndex = static_cast<USHORT>(Scan);
      SendBuffer(NIL);
      End -= Scan;
      for (ULONG Loop = 0; Loop < End; Loop++) Buffer[Loop] = Buffer[Scan + Loop];
      Scan = 0;
    }
    UDPDemoInstance.SerialBufferIndex = static_cast<USHORT>(End);
    if (End == SerialFlushSize)
      SendBuffer(NIL);
    else if (End != 0)
      UDPDemoInstance.TimerAction = AttachTimer(SerialFlushDelay, SendBuffer, NIL);
    if (Taken < Room) return;
  }
}

// ---- entry point ----------------------------------------------------------------

int main(void) {
  SysInit();
  InitSysTime();
  HardwareInit();
  SoftwareInit();
  UCHAR SettingsTaken = TakeBoardSettings();
  UART0HardwInit(PeripheralClockHz, UART0Mode8N1, SerialSpeed);
  HelloMessage();
  if (SettingsTaken == FALSE) UART0SendString(SettingsRefused);
  StartNet(&UDPDemoInstance);

  UDPDemoInstance.UDPSocket = CreateUDPSocket(UDPDemoInstance.UDPLayer);
  if (UDPDemoInstance.UDPSocket == NIL) Halt(Error1);
  USHORT BindStatus = BindUDPSocket(UDPDemoInstance.UDPSocket, UDPPortNumber);
  if (BindStatus != UDP_BindPortOK) Halt(Error2);
  SetUDPListen(UDPDemoInstance.UDPSocket, UDPStreamService);
  StartWatchdog();

  for (;;) {
    if (WatchdogTimeOut != 0) FeedWatchdog();
    SysTimerPool();
    UDPDemoInstance.IPLayer->IPLayerPoolService(UDPDemoInstance.IPLayer);
    SerialPool();
  }
}
