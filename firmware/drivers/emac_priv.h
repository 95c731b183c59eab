// Ethernet controller internals for the driver and its tests: where the
// descriptor rings and frame buffers lie in Ethernet RAM, the descriptor
// Control and status bits, the MAC register bits and the DP83848C PHY's
// registers. Nothing outside the driver needs them; the rest of the system
// reaches the controller through the interface record (drivers/emacdriver.h).
#pragma once

#include "boardconfig.h"
#include "drivers/emacdriver.h"
#include "startup/LPC23xx.h"

// ---- descriptor rings in Ethernet RAM ------------------------------------------------
// Counts and the receive fragment size come from the build settings. Each
// receive descriptor owns a fragment buffer of RxFragmentSize bytes: a frame
// longer than one continues in the next descriptors. Each transmit
// descriptor owns a buffer of a whole frame. A ring of N descriptors holds
// N - 1 (full when the produce index stands just behind the consume index).
constexpr ULONG RxFragmentsPcs = BOARD_EMAC_RX_DESCRIPTORS;
constexpr ULONG RxFragmentSize = BOARD_EMAC_RX_FRAGMENT;
constexpr ULONG TxFragmentsPcs = BOARD_EMAC_TX_DESCRIPTORS;
constexpr ULONG TxBufferSize = EthMaxFrameSzie;

// The driver uses these records only for their sizes and reaches the words at offsets 0 and 4, so
// the field order must match PacketOffset and ControlOffset.
typedef struct {
  ULONG Packet;
  ULONG Control;
} RxDescriptor_RecT;
typedef struct {
  ULONG StatusInfo;
  ULONG StatusHashCRC;
} RxStatus_RecT;
typedef struct {
  ULONG Packet;
  ULONG Control;
} TxDescriptor_RecT;
typedef struct {
  ULONG StatusInfo;
} TxStatus_RecT;
static_assert(sizeof(RxDescriptor_RecT) == 8 && sizeof(RxStatus_RecT) == 8, "rx records");
static_assert(sizeof(TxDescriptor_RecT) == 8 && sizeof(TxStatus_RecT) == 4, "tx records");

// Back to back from the start of the Ethernet RAM: receive descriptors,
// receive statuses, transmit descriptors, transmit statuses, the receive
// fragment buffers, the transmit buffers.
constexpr ULONG RxDescrBaseAdr = EthernetRAMBase;
constexpr ULONG RxStatusBaseAdr = RxDescrBaseAdr + RxFragmentsPcs * sizeof(RxDescriptor_RecT);
constexpr ULONG TxDescrBaseAdr = RxStatusBaseAdr + RxFragmentsPcs * sizeof(RxStatus_RecT);
constexpr ULONG TxStatusBaseAdr = TxDescrBaseAdr + TxFragmentsPcs * sizeof(TxDescriptor_RecT);
constexpr ULONG RxBufferBaseAdr = TxStatusBaseAdr + TxFragmentsPcs * sizeof(TxStatus_RecT);
constexpr ULONG TxBufferBaseAdr = RxBufferBaseAdr + RxFragmentsPcs * RxFragmentSize;
constexpr ULONG EMACRamEnd = TxBufferBaseAdr + TxFragmentsPcs * TxBufferSize;

static_assert(RxFragmentsPcs >= 2 && TxFragmentsPcs >= 2, "each ring holds at least one descriptor");
static_assert(RxFragmentSize % 4 == 0 && RxFragmentSize <= 2048,
              "fragments of whole words, sized in Control's 11 bits");
static_assert(RxFragmentSize >= JudgedHeadBytes, "the headers the judge reads lie in a frame's first fragment");
static_assert((EthMaxFrameSzie + RxFragmentSize - 1) / RxFragmentSize < RxFragmentsPcs,
              "the receive ring holds a frame of the largest size");
static_assert(RxStatusBaseAdr % 8 == 0, "the receive status array is double-word aligned");
static_assert(TxDescrBaseAdr % 4 == 0 && TxStatusBaseAdr % 4 == 0, "descriptor and status arrays are word aligned");
static_assert(RxBufferBaseAdr % 4 == 0 && TxBufferBaseAdr % 4 == 0, "buffers start on word boundaries: word copies");
static_assert(EMACRamEnd - EthernetRAMBase <= EthernetRAMSize, "descriptors and buffers fit the 16 KB Ethernet RAM");
// With the whole-frame rings of four receive and six transmit buffers the
// layout is the one the controller has always been given.
static_assert(!(RxFragmentsPcs == 4 && RxFragmentSize == 1536 && TxFragmentsPcs == 6) ||
                  (RxStatusBaseAdr == 0x7FE00020u && TxDescrBaseAdr == 0x7FE00040u && TxStatusBaseAdr == 0x7FE00070u &&
                   RxBufferBaseAdr == 0x7FE00088u && TxBufferBaseAdr == 0x7FE01888u && EMACRamEnd == 0x7FE03C88u),
              "whole-frame ring layout");
// With 80 receive descriptors of 128 bytes and three transmit buffers.
static_assert(!(RxFragmentsPcs == 80 && RxFragmentSize == 128 && TxFragmentsPcs == 3) ||
                  (RxStatusBaseAdr == 0x7FE00280u && TxDescrBaseAdr == 0x7FE00500u && TxStatusBaseAdr == 0x7FE00518u &&
                   RxBufferBaseAdr == 0x7FE00524u && TxBufferBaseAdr == 0x7FE02D24u && EMACRamEnd == 0x7FE03F24u),
              "fragment ring layout: 16,164 of 16,384 bytes");

// Receive descriptor Control and status bits.
constexpr ULONG RCTRL_SIZE = 0x000007FFu;
constexpr ULONG RCTRL_INT = 0x80000000u;
// A 64-byte frame reads 63 here, and PoolEthInterface subtracts 3 to get 60 bytes without the
// check sequence. Values below 3 wrap to a huge length, which its capacity test rejects.
constexpr ULONG RINFO_SIZE = 0x000007FFu;
constexpr ULONG RINFO_CTRL_FRAME = 0x00040000u;
constexpr ULONG RINFO_VLAN = 0x00080000u;
constexpr ULONG RINFO_FAIL_FILT = 0x00100000u;
constexpr ULONG RINFO_MCAST = 0x00200000u;
constexpr ULONG RINFO_BCAST = 0x00400000u;
constexpr ULONG RINFO_CRC_ERR = 0x00800000u;
constexpr ULONG RINFO_SYM_ERR = 0x01000000u;
constexpr ULONG RINFO_LEN_ERR = 0x02000000u;
constexpr ULONG RINFO_RANGE_ERR = 0x04000000u;
constexpr ULONG RINFO_ALIGN_ERR = 0x08000000u;
constexpr ULONG RINFO_OVERRUN = 0x10000000u;
constexpr ULONG RINFO_NO_DESCR = 0x20000000u;
constexpr ULONG RINFO_LAST_FLAG = 0x40000000u;
// PoolEthInterface tests single flags instead of this summary, which a range error would raise
// too.
constexpr ULONG RINFO_ERR = 0x80000000u;
constexpr ULONG RHASH_SA = 0x000001FFu;
constexpr ULONG RHASH_DA = 0x001FF000u;

// Transmit descriptor Control and status bits.
constexpr ULONG TCTRL_SIZE = 0x000007FFu;
// EMACSendFrame leaves this clear, so the padding and CRC settings in MAC2 apply to its frames.
constexpr ULONG TCTRL_OVERRIDE = 0x04000000u;
constexpr ULONG TCTRL_HUGE = 0x08000000u;
constexpr ULONG TCTRL_PAD = 0x10000000u;
constexpr ULONG TCTRL_CRC = 0x20000000u;
// Each frame fits one buffer, so every queued descriptor carries this; a 64-byte frame gets 63 |
// TCTRL_LAST = 0x4000003F.
constexpr ULONG TCTRL_LAST = 0x40000000u;
constexpr ULONG TCTRL_INT = 0x80000000u;
constexpr ULONG TINFO_COL_CNT = 0x01E00000u;
constexpr ULONG TINFO_DEFER = 0x02000000u;
constexpr ULONG TINFO_EXCESS_DEF = 0x04000000u;
constexpr ULONG TINFO_EXCESS_COL = 0x08000000u;
constexpr ULONG TINFO_LATE_COL = 0x10000000u;
constexpr ULONG TINFO_UNDERRUN = 0x20000000u;
constexpr ULONG TINFO_NO_DESCR = 0x40000000u;
constexpr ULONG TINFO_ERR = 0x80000000u;

// IntStatus, IntClear: what the controller reports, whether or not IntEnable
// lets it interrupt. RxOverrun and TxUnderrun are the fatal ones: the
// receive or transmit DMA stops until the soft reset of its side.
constexpr ULONG INT_RX_OVERRUN = 0x00000001u;
constexpr ULONG INT_RX_ERR = 0x00000002u;
constexpr ULONG INT_RX_FINISHED = 0x00000004u;
constexpr ULONG INT_RX_DONE = 0x00000008u;
constexpr ULONG INT_TX_UNDERRUN = 0x00000010u;
constexpr ULONG INT_TX_ERR = 0x00000020u;
constexpr ULONG INT_TX_FINISHED = 0x00000040u;
constexpr ULONG INT_TX_DONE = 0x00000080u;

// ---- MAC register bits -------------------------------------------------------------
constexpr ULONG MAC1_REC_EN = 0x00000001u;
constexpr ULONG MAC1_PASS_ALL = 0x00000002u;
constexpr ULONG MAC1_RES_TX = 0x00000100u;
constexpr ULONG MAC1_RES_MCS_TX = 0x00000200u;
constexpr ULONG MAC1_RES_RX = 0x00000400u;
constexpr ULONG MAC1_RES_MCS_RX = 0x00000800u;
constexpr ULONG MAC1_SIM_RES = 0x00004000u;
constexpr ULONG MAC1_SOFT_RES = 0x00008000u;
constexpr ULONG MAC2_FULL_DUP = 0x00000001u;
constexpr ULONG MAC2_CRC_EN = 0x00000010u;
constexpr ULONG MAC2_PAD_EN = 0x00000020u;
constexpr ULONG CR_RX_EN = 0x00000001u;
constexpr ULONG CR_TX_EN = 0x00000002u;
constexpr ULONG CR_REG_RES = 0x00000008u;
constexpr ULONG CR_TX_RES = 0x00000010u;
constexpr ULONG CR_RX_RES = 0x00000020u;
constexpr ULONG CR_PASS_RUNT_FRM = 0x00000040u;
constexpr ULONG CR_RMII = 0x00000200u;
constexpr ULONG CR_FULL_DUP = 0x00000400u;
constexpr ULONG SUPP_SPEED = 0x00000100u;
constexpr ULONG SUPP_RES_RMII = 0x00000800u;
constexpr ULONG RFC_UCAST_EN = 0x00000001u;
constexpr ULONG RFC_BCAST_EN = 0x00000002u;
constexpr ULONG RFC_MCAST_EN = 0x00000004u;
constexpr ULONG RFC_UCAST_HASH_EN = 0x00000008u;
constexpr ULONG RFC_MCAST_HASH_EN = 0x00000010u;
constexpr ULONG RFC_PERFECT_EN = 0x00000020u;
constexpr ULONG IPGT_FULL_DUP = 0x00000015u;
constexpr ULONG IPGT_HALF_DUP = 0x00000012u;
constexpr ULONG IPGR_DEF = 0x00000012u;
constexpr ULONG CLRT_DEF = 0x0000370Fu;
constexpr ULONG MCFG_CLK_DIV20 = 0x00000018u;  // clock select 6 in bits 4:2: host clock / 20
// ReadFromPHY sets this to start a read, waits, and clears it before taking the value from MRDD.
constexpr ULONG MCMD_READ = 0x00000001u;
constexpr ULONG MADR_REG_ADR = 0x0000001Fu;
constexpr ULONG MADR_PHY_ADR = 0x00001F00u;
constexpr ULONG MIND_BUSY = 0x00000001u;
// A bound in polls of MIND, not in time: 327,680 passes of WaitForMII.
constexpr ULONG MII_WR_TOUT = 0x00050000u;
constexpr ULONG MII_RD_TOUT = 0x00050000u;
constexpr ULONG OLD_EMAC_MODULE_ID = 0x39022000u;
// ORed into PCONP so the other peripherals keep their power setting.
constexpr ULONG PCENET = 0x40000000u;

// ---- DP83848C PHY ------------------------------------------------------------------
// The PHY's management address comes from the board's straps (1 on most
// boards, 0 on some): the build setting ZORILAN_PHY_ADDRESS (or the settings
// record's, SetPHYAddress), in MADR bits 12:8.
static_assert(BOARD_PHY_ADDRESS <= 31, "a management address has five bits");
constexpr ULONG DP83848C_DEF_ADR = static_cast<ULONG>(BOARD_PHY_ADDRESS) << 8;
constexpr ULONG MADR_PHY_SHIFT = 8;
constexpr ULONG DP83848_BMCR = 0x00;
constexpr ULONG DP83848_BMSR = 0x01;
constexpr ULONG DP83848_IDR1 = 0x02;
constexpr ULONG DP83848_IDR2 = 0x03;
constexpr ULONG DP83848_STS = 0x10;
constexpr USHORT DP83848_BMCR_Reset = 0x8000;
constexpr USHORT DP83848_FULLD_100M = 0x2100;
constexpr USHORT DP83848_HALFD_100M = 0x2000;
constexpr USHORT DP83848_FULLD_10M = 0x0100;
constexpr USHORT DP83848_HALFD_10M = 0x0000;
constexpr USHORT DP83848_AUTO_NEG = 0x3000;
constexpr USHORT DP83848_Auto_Neg_Compl = 0x0020;
constexpr USHORT DP83848_Duplex_Status = 0x0004;
constexpr USHORT DP83848_Speed_Stat_10M = 0x0002;
constexpr USHORT DP83848C_ID1 = 0x2000;
constexpr USHORT DP83848C_ID2 = 0x5C90;
