// The register table of the Ethernet controller: name, access and reserved
// bits (those it does not hold, emacbits.h) of every register at the offsets
// of emac.h. The bus's access rules and the trace's names come from here
// (memorymap.cpp places the block).
#pragma once

#include "board/addressmap.h"
#include "board/emac.h"
#include "board/emacbits.h"
#include "board/registers.h"

namespace board {

namespace emac_bits {
// Command: besides the bits it holds, the self-clearing resets (bits 3 to
// 5); bit 2 and bits 31:11 are unused.
inline constexpr uint32_t kCommandFields = kCommandBits | kCrRegRes | kCrTxRes | kCrRxRes;
// Descriptor and status array bases: their low bits are fixed at 0.
inline constexpr uint32_t kWordAligned = 0x3, kDoubleWordAligned = 0x7;
}  // namespace emac_bits

// Every bit a register does not hold is reserved: a write of a 1 there is
// a guest error. SUPP holds bit 11 besides its speed bit: the vendor's
// driver code resets the RMII logic through it, which the bring-up copies,
// though the manual's SUPP table calls every bit but 8 unused. The
// Wake-on-LAN registers are not modelled, and their bits not checked.
inline constexpr RegisterInfo kEmacTable[] = {
    {kEmacMAC1, "MAC1", RW, ~emac_bits::kMac1Bits, kAnyChip},
    {kEmacMAC2, "MAC2", RW, ~emac_bits::kMac2Bits, kAnyChip},
    {kEmacIPGT, "IPGT", RW, ~emac_bits::kIpgtBits, kAnyChip},
    {kEmacIPGR, "IPGR", RW, ~emac_bits::kIpgrBits, kAnyChip},
    {kEmacCLRT, "CLRT", RW, ~emac_bits::kClrtBits, kAnyChip},
    {kEmacMAXF, "MAXF", RW, ~emac_bits::kMaxfBits, kAnyChip},
    {kEmacSUPP, "SUPP", RW, ~emac_bits::kSuppBits, kAnyChip},
    {kEmacTEST, "TEST", RW, ~emac_bits::kTestBits, kAnyChip},
    {kEmacMCFG, "MCFG", RW, ~emac_bits::kMcfgBits, kAnyChip},
    {kEmacMCMD, "MCMD", RW, ~emac_bits::kMcmdBits, kAnyChip},
    {kEmacMADR, "MADR", RW, ~emac_bits::kMadrBits, kAnyChip},
    {kEmacMWTD, "MWTD", RW, ~emac_bits::kMwtdBits, kAnyChip},
    {kEmacMRDD, "MRDD", RO, 0, kAnyChip},
    {kEmacMIND, "MIND", RO, 0, kAnyChip},
    {kEmacSA0, "SA0", RW, ~emac_bits::kSaBits, kAnyChip},
    {kEmacSA1, "SA1", RW, ~emac_bits::kSaBits, kAnyChip},
    {kEmacSA2, "SA2", RW, ~emac_bits::kSaBits, kAnyChip},
    {kEmacCommand, "Command", RW, ~emac_bits::kCommandFields, kAnyChip},
    {kEmacStatus, "Status", RO, 0, kAnyChip},
    {kEmacRxDescriptor, "RxDescriptor", RW, emac_bits::kWordAligned, kAnyChip},
    {kEmacRxStatus, "RxStatus", RW, emac_bits::kDoubleWordAligned, kAnyChip},
    {kEmacRxDescriptorNumber, "RxDescriptorNumber", RW, ~emac_bits::kNumberBits, kAnyChip},
    {kEmacRxProduceIndex, "RxProduceIndex", RO, 0, kAnyChip},
    {kEmacRxConsumeIndex, "RxConsumeIndex", RW, ~emac_bits::kIndexBits, kAnyChip},
    {kEmacTxDescriptor, "TxDescriptor", RW, emac_bits::kWordAligned, kAnyChip},
    {kEmacTxStatus, "TxStatus", RW, emac_bits::kWordAligned, kAnyChip},
    {kEmacTxDescriptorNumber, "TxDescriptorNumber", RW, ~emac_bits::kNumberBits, kAnyChip},
    {kEmacTxProduceIndex, "TxProduceIndex", RW, ~emac_bits::kIndexBits, kAnyChip},
    {kEmacTxConsumeIndex, "TxConsumeIndex", RO, 0, kAnyChip},
    {kEmacTSV0, "TSV0", RO, 0, kAnyChip},
    {kEmacTSV1, "TSV1", RO, 0, kAnyChip},
    {kEmacRSV, "RSV", RO, 0, kAnyChip},
    {kEmacFlowControlCounter, "FlowControlCounter", RW, 0, kAnyChip},
    {kEmacFlowControlStatus, "FlowControlStatus", RO, 0, kAnyChip},
    {kEmacRxFilterCtrl, "RxFilterCtrl", RW, ~emac_bits::kRxFilterBits, kAnyChip},
    {kEmacRxFilterWoLStatus, "RxFilterWoLStatus", RO, 0, kAnyChip},
    {kEmacRxFilterWoLClear, "RxFilterWoLClear", WO, 0, kAnyChip},
    {kEmacHashFilterL, "HashFilterL", RW, 0, kAnyChip},
    {kEmacHashFilterH, "HashFilterH", RW, 0, kAnyChip},
    {kEmacIntStatus, "IntStatus", RO, 0, kAnyChip},
    {kEmacIntEnable, "IntEnable", RW, ~emac_bits::kIntMask, kAnyChip},
    {kEmacIntClear, "IntClear", WO, ~emac_bits::kIntMask, kAnyChip},
    {kEmacIntSet, "IntSet", WO, ~emac_bits::kIntMask, kAnyChip},
    {kEmacPowerDown, "PowerDown", RW, ~emac_bits::kPowerDownBits, kAnyChip},
    {kEmacModuleId, "MAC_MODULEID", RO, 0, kAnyChip},
};
static_assert(WellFormed(kEmacTable, kAhbBlockSize));

}  // namespace board
