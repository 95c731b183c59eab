// The firmware's writable data on the host: the host link puts the .data
// and .bss of the firmware's modules, and its frame memory's pages, into
// sections of their own (firmware_state.ld) between these symbols. The
// machine restores them for a restart; the idle proof compares them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t zorilan_fw_data_begin[], zorilan_fw_data_end[];
extern uint8_t zorilan_fw_bss_begin[], zorilan_fw_bss_end[];
extern uint8_t zorilan_fw_pages_begin[], zorilan_fw_pages_end[];
}

// The firmware's memory may be poisoned for AddressSanitizer (red zones
// between its variables, free frame slots): code that reads or writes it
// whole goes unchecked (and is left out of the undefined-behaviour checks),
// and calls no (checked) library function.
#define ZORILAN_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

namespace sim::native {

inline size_t FirmwareDataSize() { return static_cast<size_t>(zorilan_fw_data_end - zorilan_fw_data_begin); }
inline size_t FirmwareBssSize() { return static_cast<size_t>(zorilan_fw_bss_end - zorilan_fw_bss_begin); }
inline size_t FirmwarePagesSize() { return static_cast<size_t>(zorilan_fw_pages_end - zorilan_fw_pages_begin); }

}  // namespace sim::native
