// Ethernet driver: the interface record, the descriptor rings and frame
// copies, the recovery from the controller's fatal errors, and the MAC and
// PHY bring-up.
//
// The receive ring has many descriptors with small fragment buffers, so
// that a burst of short frames finds room while the main loop is busy; a
// long frame spans several fragments and is gathered while it is copied.
// Each poll judges the frames in the ring in place, through the procedure
// the layer above installed, and releases those it does not want before
// anything is copied: a flood of frames nobody here serves costs little
// each. It hands one frame on per poll at most; a frame to keep that finds
// no pool frame waits in the ring for the next poll.
#include "drivers/emacdriver.h"

#include "drivers/emac_priv.h"
#include "startup/LPC23xx.h"

EMACInstanceRecT EMACInstanceRec;
EMACDropCountersRecT EMACDropCounters;

// ---- descriptor rings --------------------------------------------------------

constexpr ULONG RxDescriptorAddr(ULONG Index) { return RxDescrBaseAdr + Index * sizeof(RxDescriptor_RecT); }
constexpr ULONG RxStatusAddr(ULONG Index) { return RxStatusBaseAdr + Index * sizeof(RxStatus_RecT); }
constexpr ULONG RxBufferAddr(ULONG Index) { return RxBufferBaseAdr + Index * RxFragmentSize; }
constexpr ULONG TxDescriptorAddr(ULONG Index) { return TxDescrBaseAdr + Index * sizeof(TxDescriptor_RecT); }
constexpr ULONG TxStatusAddr(ULONG Index) { return TxStatusBaseAdr + Index * sizeof(TxStatus_RecT); }
constexpr ULONG TxBufferAddr(ULONG Index) { return TxBufferBaseAdr + Index * TxBufferSize; }
constexpr ULONG PacketOffset = 0;
constexpr ULONG ControlOffset = 4;
constexpr ULONG StatusHashCRCOffset = 4;
constexpr ULONG CheckSequenceBytes = 4;
constexpr ULONG RxFragmentWords = RxFragmentSize / 4;

constexpr ULONG NextRx(ULONG Index) { return Index + 1 == RxFragmentsPcs ? 0 : Index + 1; }

// Status flags of a frame's last fragment that say its bytes are wrong or
// incomplete. The range and length flags are not among them: an Ethernet
// II type field raises them on every good frame.
constexpr ULONG RINFO_DATA_ERRORS = RINFO_CRC_ERR | RINFO_SYM_ERR | RINFO_ALIGN_ERR | RINFO_OVERRUN;
constexpr ULONG RINFO_DROP = RINFO_DATA_ERRORS | RINFO_NO_DESCR;

// Copies whole words out of a receive buffer, lowest address first.
static inline void CopyFromEthernetRAM(AliasULONG* Dest, ULONG Source, ULONG Words) {
  BusReadWords(Dest, Source, Words);
}

// The receive ring empty and its registers set; the controller's receive
// side must be off or just reset.
static void InitRxDescr(void) {
  for (ULONG Index = 0; Index < RxFragmentsPcs; Index++) {
    BusWrite(RxDescriptorAddr(Index) + PacketOffset, RxBufferAddr(Index));
    BusWrite(RxDescriptorAddr(Index) + ControlOffset, RCTRL_INT | (RxFragmentSize - 1));
    BusWrite(RxStatusAddr(Index), 0);
    BusWrite(RxStatusAddr(Index) + StatusHashCRCOffset, 0);
  }
  RxDescriptor = RxDescrBaseAdr;
  RxStatus = RxStatusBaseAdr;
  RxDescriptorNumber = RxFragmentsPcs - 1;
  RxConsumeIndex = 0;
}

// The same for the transmit ring.
static void InitTxDescr(void) {
  for (ULONG Index = 0; Index < TxFragmentsPcs; Index++) {
    BusWrite(TxDescriptorAddr(Index) + PacketOffset, TxBufferAddr(Index));
    BusWrite(TxDescriptorAddr(Index) + ControlOffset, 0);
    BusWrite(TxStatusAddr(Index), 0);
  }
  TxDescriptor = TxDescrBaseAdr;
  TxStatus = TxStatusBaseAdr;
  TxDescriptorNumber = TxFragmentsPcs - 1;
  TxProduceIndex = 0;
}

// Copies a frame's Length bytes (rounded up to whole words: up to three
// bytes of the check sequence come along) out of its fragments, from the
// first at Index on. Every fragment but the last is full and the fragment
// buffers lie back to back in ring order, so a frame is one run of words,
// or two where it wraps past the ring's last buffer.
static void GatherFrame(PtrOSFrameRecT Frame, ULONG Index, ULONG Length) {
  AliasULONG* Dest = reinterpret_cast<AliasULONG*>(Frame->Data);
  ULONG Words = (Length + 3) / 4;
  ULONG Source = RxBufferAddr(Index);
  ULONG ToRingEnd = (RxFragmentsPcs - Index) * RxFragmentWords;
  if (Words > ToRingEnd) {
    CopyFromEthernetRAM(Dest, Source, ToRingEnd);
    Dest += ToRingEnd;
    Words -= ToRingEnd;
    Source = RxBufferBaseAdr;
  }
  CopyFromEthernetRAM(Dest, Source, Words);
}

// Results of FindLastFragment besides a fragment's index.
constexpr ULONG Rx_FrameNotEnded = RxFragmentsPcs;      // its last fragment is still to come
constexpr ULONG Rx_FrameCutShort = RxFragmentsPcs + 1;  // it fills the whole ring and can never end

// The fragment that ends the frame whose first fragment at Index lacks
// LastFrag: the next one whose status has it, before Produce. A frame that
// alone fills the whole ring can never end: it is cut short as one without
// descriptor would be.
static __attribute__((noinline)) ULONG FindLastFragment(ULONG Index, ULONG Produce) {
  ULONG Last = Index;
  do {
    Last = NextRx(Last);
    if (Last == Produce)
      return NextRx(Produce) == Index && RxConsumeIndex == Index ? Rx_FrameCutShort : Rx_FrameNotEnded;
  } while ((BusRead(RxStatusAddr(Last)) & RINFO_LAST_FLAG) == 0);
  return Last;
}

// Takes the frames in the receive ring up to the produce index read on
// entry, at most one ring's worth: each is judged in place and released at
// once, unless the judge keeps it; a kept frame is copied into a pool frame,
// released and handed on. Hands on one frame at most, unless Drain, which
// takes every finished frame and counts those that find no pool frame as
// lost in the reset that follows; without Drain, a frame to keep that finds
// no pool frame waits in the ring for the next poll. A frame whose last
// fragment the controller has not yet written stays where it is.
static void TakeReceivedFrames(bool Drain) {
  ULONG Produce = RxProduceIndex;
  ULONG Index = RxConsumeIndex;
  ULONG Released = Index;
  JudgeFrameServiceProcT Judge = EMACInstanceRec.InterfaceJudgeFrame;
  while (Index != Produce) {
    // The size fields count the stored bytes minus one, check sequence
    // included; a frame of one fragment is the common case. The fragments
    // before the last are full.
    ULONG StatusInfo = BusRead(RxStatusAddr(Index));
    ULONG Stored = (StatusInfo & RINFO_SIZE) + 1;
    ULONG Last = Index;
    if ((StatusInfo & RINFO_LAST_FLAG) == 0) {
      Last = FindLastFragment(Index, Produce);
      if (Last == Rx_FrameNotEnded) break;
      if (Last == Rx_FrameCutShort) {
        EMACDropCounters.NoDescriptorDrops++;
        Index = Produce;
        break;
      }
      StatusInfo = BusRead(RxStatusAddr(Last));
      ULONG FullFragments = Last > Index ? Last - Index : Last + RxFragmentsPcs - Index;
      Stored = FullFragments * RxFragmentSize + (StatusInfo & RINFO_SIZE) + 1;
    }
    ULONG Next = NextRx(Last);
    ULONG RxDataLength = Stored - CheckSequenceBytes;  // a size below the check sequence wraps: too long
    // What a frame not handed on counts in.
    ULONG* Counter;
    if ((StatusInfo & RINFO_DROP) != 0 || RxDataLength > EthMaxFrameSzie) {
      Counter = (StatusInfo & RINFO_NO_DESCR) != 0 ? &EMACDropCounters.NoDescriptorDrops
                                                   : &EMACDropCounters.DamagedDrops;
    } else {
      ULONG HeadBytes = RxDataLength < JudgedHeadBytes ? RxDataLength : JudgedHeadBytes;
      FrameVerdict Verdict = Judge(BusBytes(RxBufferAddr(Index), HeadBytes), RxDataLength);
      if (Verdict != Frame_Keep) {
        Counter = &EMACDropCounters.EarlyDrops[Verdict - 1];
      } else {
        PtrOSFrameRecT Frame = EMACInstanceRec.InterfaceAllocFrameMemory(RxDataLength);
        if (Frame != NIL) {
          Frame->Length = RxDataLength;  // Index is 0, as every allocation hands it out
          GatherFrame(Frame, Index, RxDataLength);
          // Released before it is handed on: the controller may refill
          // the fragments while the stack works.
          RxConsumeIndex = Next;
          EMACDropCounters.FramesTaken++;
          EMACInstanceRec.InterfaceProcessFrame(Frame);
          if (!Drain) return;
          Index = Released = Next;
          continue;
        }
        if (!Drain) break;
        Counter = &EMACDropCounters.RxResetLost;
      }
    }
    (*Counter)++;
    Index = Next;
  }
  if (Index != Released) RxConsumeIndex = Index;
}

// After a fatal overrun the receive status flow has stalled and the
// receive side is in an undefined state until its soft reset. The frames
// it finished are taken first; what is left (a frame without its last
// fragment) is lost. The transmit side goes on untouched.
static void ResetReceiveSide(void) {
  TakeReceivedFrames(true);
  if (RxProduceIndex != RxConsumeIndex) EMACDropCounters.RxResetLost++;
  Command |= CR_RX_RES;
  InitRxDescr();
  IntClear = INT_RX_OVERRUN | INT_RX_ERR | INT_RX_FINISHED | INT_RX_DONE;
  Command |= CR_RX_EN;
  EMACDropCounters.RxResets++;
}

// After a fatal underrun the transmit side stops until its soft reset; the
// frames still in its ring are lost.
static void ResetTransmitSide(void) {
  ULONG Waiting = TxProduceIndex + TxFragmentsPcs - TxConsumeIndex;
  if (Waiting >= TxFragmentsPcs) Waiting -= TxFragmentsPcs;
  EMACDropCounters.TxResetLost += Waiting;
  Command |= CR_TX_RES;
  InitTxDescr();
  IntClear = INT_TX_UNDERRUN | INT_TX_ERR | INT_TX_FINISHED | INT_TX_DONE;
  Command |= CR_TX_EN;
  EMACDropCounters.TxResets++;
}

// Once per pass: a fatal error of either side is mended by that side's soft
// reset, then the receive ring's frames are taken (one handed on at most).
static void PoolEthInterface(void) {
  ULONG Fatal = IntStatus & (INT_RX_OVERRUN | INT_TX_UNDERRUN);
  if (Fatal != 0) {
    if (Fatal & INT_RX_OVERRUN) ResetReceiveSide();
    if (Fatal & INT_TX_UNDERRUN) ResetTransmitSide();
  }
  TakeReceivedFrames(false);
}

// Copies the frame into the next transmit buffer and queues it.
static ULONG EMACSendFrame(PtrOSFrameRecT Frame) {
  if (Frame->Length > EthMaxFrameSzie) return SendFrame_TooLong;

  ULONG Index = TxProduceIndex;
  ULONG Next = Index + 1;
  if (Next == TxFragmentsPcs) Next = 0;
  if (Next == TxConsumeIndex) return SendFrame_DescrOvl;

  // Zero padding to the minimum size: bytes up to a word boundary, then words.
  static_assert(EthMinFrameSize % 4 == 0, "the padding ends on a word boundary");
  if (Frame->Length < EthMinFrameSize) {
    ULONG Length = Frame->Length;
    for (; (Length & 3) != 0; Length++) Frame->Data[Length] = 0;
    for (; Length < EthMinFrameSize; Length += 4) *reinterpret_cast<AliasULONG*>(&Frame->Data[Length]) = 0;
    Frame->Length = EthMinFrameSize;
  }

  BusWriteWords(TxBufferAddr(Index), reinterpret_cast<const AliasULONG*>(Frame->Data), (Frame->Length + 3) / 4);
  BusWrite(TxDescriptorAddr(Index) + ControlOffset, (Frame->Length - 1) | TCTRL_LAST);
  TxProduceIndex = Next;
  return SendFrame_OK;
}

// ---- placeholder services until the IP layer installs its own ----------------

static void IgnoreFrame(PtrOSFrameRecT Frame) { EMACInstanceRec.InterfaceDeallocFrameMemory(Frame); }

static PtrOSFrameRecT DefaultAllocation(ULONG Size) {
  (void)Size;
  return NIL;
}

static void DefaultDeallocation(PtrOSFrameRecT Frame) { (void)Frame; }

// Until a protocol stack is installed no frame is wanted.
static FrameVerdict JudgeNoStack(const UCHAR* Head, ULONG Length) {
  (void)Head;
  (void)Length;
  return Frame_NoStack;
}

// ---- MII management ---------------------------------------------------------------

// The write to MCMD or MWTD that starts a transfer is posted: MIND may show
// BUSY only a few cycles later. So the wait first gives BUSY a few polls to
// appear, then polls until it clears; both within the one bound.
constexpr ULONG MIIBusyShowPolls = 32;

static void WaitForMII(ULONG TimeOut) {
  bool BusySeen = false;
  for (ULONG TimeOutLoop = 0; TimeOutLoop < TimeOut; TimeOutLoop++) {
    if (MIND & MIND_BUSY)
      BusySeen = true;
    else if (BusySeen || TimeOutLoop >= MIIBusyShowPolls)
      break;
  }
}

// The PHY's address in MADR's bits 12:8.
static ULONG PHYAddressField = DP83848C_DEF_ADR;

void SetPHYAddress(UCHAR Address) { PHYAddressField = static_cast<ULONG>(Address) << MADR_PHY_SHIFT; }

static void WriteToPHY(ULONG PhyRegisterSelector, USHORT Value) {
  MADR = PHYAddressField | PhyRegisterSelector;
  MWTD = Value;
  WaitForMII(MII_WR_TOUT);
}

static USHORT ReadFromPHY(ULONG PhyRegisterSelector) {
  MADR = PHYAddressField | PhyRegisterSelector;
  MCMD = MCMD_READ;
  WaitForMII(MII_RD_TOUT);
  MCMD = 0;
  return MRDD & 0xFFFF;
}

// ---- bring-up ------------------------------------------------------------------------

constexpr ULONG PINSEL2_ENET_OLD = 0x50151105u;  // with ENET_TX_CLK on P1.6
constexpr ULONG PINSEL2_ENET = 0x50150105u;
constexpr ULONG PINSEL3_ENET_MASK = 0xFu;
constexpr ULONG PINSEL3_ENET_MDC_MDIO = 0x5u;
constexpr ULONG MAC1_RESET_ALL = MAC1_RES_TX | MAC1_RES_MCS_TX | MAC1_RES_RX | MAC1_RES_MCS_RX | MAC1_SIM_RES |
                                 MAC1_SOFT_RES;
constexpr ULONG CR_RESET_ALL = CR_REG_RES | CR_TX_RES | CR_RX_RES;
constexpr ULONG ResetDelayLoops = 200;
constexpr ULONG RMIIResetDelayLoops = 100;
// Each wait for the PHY (its reset, auto-negotiation, the link) polls one
// management read per iteration. At MDC = 2.4 MHz a read takes about 28 us,
// so this bound gives each wait about 5.9 s: a bring-up with no cable waits
// out auto-negotiation and the link in about 12 s.
constexpr ULONG PHYWaitLoops = 0x100000 / 5;
constexpr USHORT DP83848_STS_Link = 0x0001;
constexpr USHORT DP83848C_ID2_RevMask = 0xFFF0;

// The PHY status bits (full duplex, 10 Mbit/s) the controller is set for.
constexpr USHORT DP83848_Mode_Bits = DP83848_Duplex_Status | DP83848_Speed_Stat_10M;
static USHORT LinkModeSet;

// Duplex and speed of the controller from a PHY status value. From the
// half-duplex state the bring-up starts in, full duplex sets the MAC2 and
// Command bits and half duplex leaves them; back from full duplex they are
// cleared.
static void SetLinkMode(USHORT RegisterValue) {
  if (RegisterValue & DP83848_Duplex_Status) {
    MAC2 |= MAC2_FULL_DUP;
    Command |= CR_FULL_DUP;
    IPGT = IPGT_FULL_DUP;
  } else {
    if (LinkModeSet & DP83848_Duplex_Status) {
      MAC2 &= ~MAC2_FULL_DUP;
      Command &= ~CR_FULL_DUP;
    }
    IPGT = IPGT_HALF_DUP;
  }
  if (RegisterValue & DP83848_Speed_Stat_10M)
    SUPP = 0;
  else
    SUPP = SUPP_SPEED;
  LinkModeSet = RegisterValue & DP83848_Mode_Bits;
}

void FollowPHYLink(void) {
  USHORT RegisterValue = ReadFromPHY(DP83848_STS);
  if ((RegisterValue & DP83848_STS_Link) == 0) return;  // nothing to match until a link is there
  if ((RegisterValue & DP83848_Mode_Bits) != LinkModeSet) SetLinkMode(RegisterValue);
}

static void DelayLoop(ULONG Iterations) {
  for (ULONG Loop = 0; Loop < Iterations; Loop++) IdlePoint();
}

// The driver's own services in the record, and a copy of the address.
static void FillInterfaceRecord(const UCHAR* MACAddress) {
  EMACInstanceRec.CheckEthInterface = PoolEthInterface;
  EMACInstanceRec.InterfaceProcessFrame = IgnoreFrame;
  EMACInstanceRec.InterfaceAllocFrameMemory = DefaultAllocation;
  EMACInstanceRec.InterfaceDeallocFrameMemory = DefaultDeallocation;
  EMACInstanceRec.InterfaceSendFrame = EMACSendFrame;
  EMACInstanceRec.InterfaceJudgeFrame = JudgeNoStack;
  for (ULONG Octet = 0; Octet < EthMACAddressSize; Octet++)
    EMACInstanceRec.InterfaceMACAddress[Octet] = MACAddress[Octet];
}

// Power, then the RMII and management pins. The reference clock pin (P1.15,
// in both values) is connected before the first access to the controller:
// without its clock the CPU can lock up on one.
static void PowerAndConnectPins(void) {
  PCONP |= PCENET;
  PINSEL2 = PINSEL2_ENET;
  if (MAC_MODULEID == OLD_EMAC_MODULE_ID) PINSEL2 = PINSEL2_ENET_OLD;
  PINSEL3 = (PINSEL3 & ~PINSEL3_ENET_MASK) | PINSEL3_ENET_MDC_MDIO;
}

// Resets the whole controller, sets its half-duplex RMII base configuration
// and resets the RMII interface. The management clock goes to host clock / 20
// (2.4 MHz at 48 MHz) before the first management transfer: the reset
// divider /4 gives 12 MHz, beyond the 2.5 MHz the standard allows MDC.
static void ResetAndConfigureMAC(void) {
  MAC1 = MAC1_RESET_ALL;
  Command = CR_RESET_ALL;
  DelayLoop(ResetDelayLoops);

  MAC1 = MAC1_PASS_ALL;
  MAC2 = MAC2_CRC_EN | MAC2_PAD_EN;
  MAXF = EthMaxFrameSzie;
  CLRT = CLRT_DEF;
  IPGR = IPGR_DEF;
  MCFG = MCFG_CLK_DIV20;
  Command = CR_RMII | CR_PASS_RUNT_FRM;

  SUPP = SUPP_RES_RMII;
  DelayLoop(RMIIResetDelayLoops);
  SUPP = 0;
}

// Software reset of the PHY; waits, bounded, for the reset bit to clear.
static void ResetPHY(void) {
  WriteToPHY(DP83848_BMCR, DP83848_BMCR_Reset);
  for (ULONG Loop = 0; Loop < PHYWaitLoops; Loop++) {
    if ((ReadFromPHY(DP83848_BMCR) & DP83848_BMCR_Reset) == 0) break;
  }
}

// Sets the speed mode of a recognised DP83848C; any other PHY keeps the mode
// it came out of reset with. Auto-negotiation is waited for, bounded.
static void SetPHYSpeedMode(EtherSpeedMode SpeedMode) {
  USHORT Ident1 = ReadFromPHY(DP83848_IDR1);
  USHORT Ident2 = ReadFromPHY(DP83848_IDR2);
  if (Ident1 != DP83848C_ID1 || (Ident2 & DP83848C_ID2_RevMask) != DP83848C_ID2) return;
  switch (SpeedMode) {
    case Mode_100MBIT: WriteToPHY(DP83848_BMCR, DP83848_FULLD_100M); break;
    case Mode_AutoNeg:
      WriteToPHY(DP83848_BMCR, DP83848_AUTO_NEG);
      for (ULONG Loop = 0; Loop < PHYWaitLoops; Loop++) {
        if (ReadFromPHY(DP83848_BMSR) & DP83848_Auto_Neg_Compl) break;
      }
      break;
    default:  // Mode_10MBIT and any unknown value
      WriteToPHY(DP83848_BMCR, DP83848_FULLD_10M);
      break;
  }
}

// Waits, bounded, for the link; at least one status read. The last value
// read decides duplex and speed, link or not.
static USHORT WaitForLink(void) {
  USHORT RegisterValue;
  ULONG Loop = 0;
  do {
    RegisterValue = ReadFromPHY(DP83848_STS);
  } while ((RegisterValue & DP83848_STS_Link) == 0 && ++Loop < PHYWaitLoops);
  return RegisterValue;
}

// Two octets per register, the lower-numbered one in bits 15:8: this is
// the order the perfect-match filter and pause frames compare against.
static void SetStationAddress(const UCHAR* Mac) {
  SA0 = Mac[0] * 256u + Mac[1];
  SA1 = Mac[2] * 256u + Mac[3];
  SA2 = Mac[4] * 256u + Mac[5];
}

PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode SpeedMode) {
  FillInterfaceRecord(MACAddress);
  PowerAndConnectPins();
  ResetAndConfigureMAC();
  ResetPHY();
  SetPHYSpeedMode(SpeedMode);
  USHORT RegisterValue = WaitForLink();
  LinkModeSet = 0;  // the base configuration above is half duplex
  SetLinkMode(RegisterValue);
  SetStationAddress(EMACInstanceRec.InterfaceMACAddress);

  InitRxDescr();
  InitTxDescr();
  RxFilterCtrl = RFC_UCAST_EN | RFC_BCAST_EN | RFC_PERFECT_EN;
  IntEnable = 0;
  Command |= CR_RX_EN | CR_TX_EN;
  MAC1 |= MAC1_REC_EN;
  return &EMACInstanceRec;
}
