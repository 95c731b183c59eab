// The register table of the Ethernet controller: name, access and reserved
// bits of every register at the offsets of emac.h. The bus's access rules
// and the trace's names come from here (memorymap.cpp places the block).
#pragma once

#include "board/addressmap.h"
#include "board/emac.h"
#include "board/registers.h"

namespace board {

inline constexpr RegisterInfo kEmacTable[] = {
    {kEmacMAC1, "MAC1", RW, 0, kAnyChip},
    {kEmacMAC2, "MAC2", RW, 0, kAnyChip},
    {kEmacIPGT, "IPGT", RW, 0, kAnyChip},
    {kEmacIPGR, "IPGR", RW, 0, kAnyChip},
    {kEmacCLRT, "CLRT", RW, 0, kAnyChip},
    {kEmacMAXF, "MAXF", RW, 0, kAnyChip},
    {kEmacSUPP, "SUPP", RW, 0, kAnyChip},
    {kEmacTEST, "TEST", RW, 0, kAnyChip},
    {kEmacMCFG, "MCFG", RW, 0, kAnyChip},
    {kEmacMCMD, "MCMD", RW, 0, kAnyChip},
    {kEmacMADR, "MADR", RW, 0, kAnyChip},
    {kEmacMWTD, "MWTD", RW, 0, kAnyChip},
    {kEmacMRDD, "MRDD", RO, 0, kAnyChip},
    {kEmacMIND, "MIND", RO, 0, kAnyChip},
    {kEmacSA0, "SA0", RW, 0, kAnyChip},
    {kEmacSA1, "SA1", RW, 0, kAnyChip},
    {kEmacSA2, "SA2", RW, 0, kAnyChip},
    {kEmacCommand, "Command", RW, 0, kAnyChip},
    {kEmacStatus, "Status", RO, 0, kAnyChip},
    {kEmacRxDescriptor, "RxDescriptor", RW, 0, kAnyChip},
    {kEmacRxStatus, "RxStatus", RW, 0, kAnyChip},
    {kEmacRxDescriptorNumber, "RxDescriptorNumber", RW, 0, kAnyChip},
    {kEmacRxProduceIndex, "RxProduceIndex", RO, 0, kAnyChip},
    {kEmacRxConsumeIndex, "RxConsumeIndex", RW, 0, kAnyChip},
    {kEmacTxDescriptor, "TxDescriptor", RW, 0, kAnyChip},
    {kEmacTxStatus, "TxStatus", RW, 0, kAnyChip},
    {kEmacTxDescriptorNumber, "TxDescriptorNumber", RW, 0, kAnyChip},
    {kEmacTxProduceIndex, "TxProduceIndex", RW, 0, kAnyChip},
    {kEmacTxConsumeIndex, "TxConsumeIndex", RO, 0, kAnyChip},
    {kEmacTSV0, "TSV0", RO, 0, kAnyChip},
    {kEmacTSV1, "TSV1", RO, 0, kAnyChip},
    {kEmacRSV, "RSV", RO, 0, kAnyChip},
    {kEmacFlowControlCounter, "FlowControlCounter", RW, 0, kAnyChip},
    {kEmacFlowControlStatus, "FlowControlStatus", RO, 0, kAnyChip},
    {kEmacRxFilterCtrl, "RxFilterCtrl", RW, 0, kAnyChip},
    {kEmacRxFilterWoLStatus, "RxFilterWoLStatus", RO, 0, kAnyChip},
    {kEmacRxFilterWoLClear, "RxFilterWoLClear", WO, 0, kAnyChip},
    {kEmacHashFilterL, "HashFilterL", RW, 0, kAnyChip},
    {kEmacHashFilterH, "HashFilterH", RW, 0, kAnyChip},
    {kEmacIntStatus, "IntStatus", RO, 0, kAnyChip},
    {kEmacIntEnable, "IntEnable", RW, 0, kAnyChip},
    {kEmacIntClear, "IntClear", WO, 0, kAnyChip},
    {kEmacIntSet, "IntSet", WO, 0, kAnyChip},
    {kEmacPowerDown, "PowerDown", RW, 0, kAnyChip},
    {kEmacModuleId, "MAC_MODULEID", RO, 0, kAnyChip},
};
static_assert(WellFormed(kEmacTable, kAhbBlockSize));

}  // namespace board
