# Turns the board settings (cache variables) into generated/boardconfig.h,
# stopping the configure step on a value that is not an address, a subnet
# and gateway that fit together, a port, a baud rate, a bridge setting in
# its range, a PHY address, a watchdog time-out, a ring layout that fits the
# Ethernet RAM or a chip the firmware knows. The
# ranges, checks and messages come from cmake/boardsettings.table, which the
# image tools read too.

# Reads the table (beside this file) into the calling function's scope: for
# each setting NAME of variable VAR, _ZR_<VAR>_{NAME,KIND,MIN,MAX,WHERE,WHAT};
# for each message, _ZM_<KIND>_<CHECK>.
macro(_zorilan_read_rules)
  set(ZORILAN_SETTINGS_TABLE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/boardsettings.table)
  if(NOT _ZR_READ)
    file(STRINGS ${ZORILAN_SETTINGS_TABLE} _zr_lines)
    foreach(_zr_line ${_zr_lines})
      if(_zr_line MATCHES "^setting +([a-z_]+) +([A-Z_0-9]+) +([a-z0-9]+) +([0-9-]+) +([0-9-]+) +([a-z]+) +(.+)$")
        set(_ZR_${CMAKE_MATCH_2}_NAME ${CMAKE_MATCH_1})
        set(_ZR_${CMAKE_MATCH_2}_KIND ${CMAKE_MATCH_3})
        set(_ZR_${CMAKE_MATCH_2}_MIN ${CMAKE_MATCH_4})
        set(_ZR_${CMAKE_MATCH_2}_MAX ${CMAKE_MATCH_5})
        set(_ZR_${CMAKE_MATCH_2}_WHERE ${CMAKE_MATCH_6})
        set(_ZR_${CMAKE_MATCH_2}_WHAT "${CMAKE_MATCH_7}")
      elseif(_zr_line MATCHES "^message +([a-z0-9]+) +([a-z]+) +(.+)$")
        set(_ZM_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
      elseif(NOT _zr_line MATCHES "^(#.*)?$")
        message(FATAL_ERROR "${ZORILAN_SETTINGS_TABLE}: cannot read the line \"${_zr_line}\"")
      endif()
    endforeach()
    set(_ZR_READ TRUE)
  endif()
endmacro()

# Stops configuring with the table's message for `check` of setting `name`.
function(_zorilan_refuse name value check)
  set(text "${_ZM_${_ZR_${name}_KIND}_${check}}")
  string(REPLACE "{what}" "${_ZR_${name}_WHAT}" text "${text}")
  string(REPLACE "{min}" "${_ZR_${name}_MIN}" text "${text}")
  string(REPLACE "{max}" "${_ZR_${name}_MAX}" text "${text}")
  message(FATAL_ERROR "${name}=\"${value}\" ${text}")
endfunction()

function(_zorilan_octets name value count sep base out)
  string(REPLACE "${sep}" ";" parts "${value}")
  list(LENGTH parts n)
  if(NOT n EQUAL ${count})
    _zorilan_refuse(${name} "${value}" form)
  endif()
  set(result "")
  foreach(part ${parts})
    if(base EQUAL 16)
      if(NOT part MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
        _zorilan_refuse(${name} "${value}" form)
      endif()
      math(EXPR v "0x${part}" OUTPUT_FORMAT HEXADECIMAL)
    else()
      if(NOT part MATCHES "^[0-9]+$" OR part GREATER 255)
        _zorilan_refuse(${name} "${value}" form)
      endif()
      math(EXPR v "${part}")
    endif()
    list(APPEND result ${v})
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A board's own MAC address: not a group address (those are for
# destinations) and not all zeros.
function(_zorilan_mac name value out)
  _zorilan_octets(${name} "${value}" 6 ":" 16 octets)
  list(GET octets 0 first)
  math(EXPR group "${first} & 1")
  if(group)
    _zorilan_refuse(${name} "${value}" group)
  endif()
  if(value MATCHES "^[0:]+$")
    _zorilan_refuse(${name} "${value}" zero)
  endif()
  set(${out} "${octets}" PARENT_SCOPE)
endfunction()

function(_zorilan_ipv4_hex name value out)
  _zorilan_octets(${name} "${value}" 4 "." 10 o)
  list(GET o 0 a)
  list(GET o 1 b)
  list(GET o 2 c)
  list(GET o 3 d)
  math(EXPR v "(${a} << 24) | (${b} << 16) | (${c} << 8) | ${d}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} "${v}u" PARENT_SCOPE)
endfunction()

# A subnet mask: ones first, then zeros, with the table's number of ones.
function(_zorilan_mask name value out)
  _zorilan_ipv4_hex(${name} "${value}" hex)
  string(REGEX REPLACE "u$" "" hex "${hex}")
  set(ones 0)
  set(zeros_seen FALSE)
  foreach(bit RANGE 31 0 -1)
    math(EXPR set_bit "(${hex} >> ${bit}) & 1")
    if(set_bit AND zeros_seen)
      _zorilan_refuse(${name} "${value}" contiguous)
    elseif(set_bit)
      math(EXPR ones "${ones} + 1")
    else()
      set(zeros_seen TRUE)
    endif()
  endforeach()
  if(ones LESS ${_ZR_${name}_MIN} OR ones GREATER ${_ZR_${name}_MAX})
    _zorilan_refuse(${name} "${value}" range)
  endif()
  set(${out} "${hex}u" PARENT_SCOPE)
endfunction()

# The flush delimiter: "none", or one or two hex octets joined by ':'; gives
# its length and two bytes (0 where there is none).
function(_zorilan_delimiter name out_length out_bytes)
  set(value "${${name}}")
  if(value STREQUAL "none")
    set(${out_length} 0 PARENT_SCOPE)
    set(${out_bytes} "0, 0" PARENT_SCOPE)
    return()
  endif()
  if(NOT value MATCHES "^[0-9A-Fa-f][0-9A-Fa-f](:[0-9A-Fa-f][0-9A-Fa-f])?$")
    _zorilan_refuse(${name} "${value}" form)
  endif()
  string(REPLACE ":" ";" octets "${value}")
  list(LENGTH octets length)
  list(APPEND octets 00)
  list(GET octets 0 first)
  list(GET octets 1 second)
  math(EXPR first "0x${first}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR second "0x${second}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_length} ${length} PARENT_SCOPE)
  set(${out_bytes} "${first}, ${second}" PARENT_SCOPE)
endfunction()

# Stops configuring unless the setting is a decimal number in the table's
# range; gives it as plain decimal (a leading zero would make an octal
# literal in C++).
function(_zorilan_number name out)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9]+$" OR value LESS ${_ZR_${name}_MIN} OR value GREATER ${_ZR_${name}_MAX})
    _zorilan_refuse(${name} "${value}" range)
  endif()
  math(EXPR v "${value}")
  set(${out} ${v} PARENT_SCOPE)
endfunction()

# Stops configuring unless the setting is 0 (none) or a decimal number in
# the table's range; gives it as plain decimal.
function(_zorilan_timeout name out)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9]+$" OR (NOT value EQUAL 0 AND (value LESS ${_ZR_${name}_MIN} OR
                                                              value GREATER ${_ZR_${name}_MAX})))
    _zorilan_refuse(${name} "${value}" range)
  endif()
  math(EXPR v "${value}")
  set(${out} ${v} PARENT_SCOPE)
endfunction()

# The address, the mask and the gateway together (C literals): the board is
# neither its subnet's network nor its broadcast address, and the gateway is
# none (0) or another host of the subnet.
function(_zorilan_subnet ip mask gw)
  foreach(v ip mask gw)
    string(REGEX REPLACE "u$" "" ${v} "${${v}}")
  endforeach()
  math(EXPR network "${ip} & ${mask}")
  math(EXPR broadcast "${network} | (~${mask} & 0xFFFFFFFF)")
  if(ip EQUAL network OR ip EQUAL broadcast)
    _zorilan_refuse(ZORILAN_IP_ADDRESS "${ZORILAN_IP_ADDRESS}" edge)
  endif()
  if(gw EQUAL 0)
    return()
  endif()
  math(EXPR gw_network "${gw} & ${mask}")
  if(NOT gw_network EQUAL network OR gw EQUAL ip OR gw EQUAL network OR gw EQUAL broadcast)
    _zorilan_refuse(ZORILAN_GATEWAY "${ZORILAN_GATEWAY}" gateway)
  endif()
endfunction()

# The Ethernet controller's rings in its 16 KB RAM and the frame pool in
# SRAM. Receive descriptors each own a fragment buffer: a frame longer than
# one continues in the next ones. Transmit descriptors each own a buffer of
# a whole frame (1536 bytes). The layout (receive descriptors and statuses
# at 8 + 8 bytes each, transmit descriptors and statuses at 8 + 4, then the
# buffers) must fit the Ethernet RAM, and the receive ring, which holds one
# descriptor less than it has, must hold the largest frame.
function(_zorilan_emac_config out_rx out_fragment out_tx out_pool)
  _zorilan_number(ZORILAN_EMAC_RX_DESCRIPTORS rx)
  # A fragment holds the headers the early filter reads (64 bytes) and whole
  # 32-bit words, which the driver copies.
  _zorilan_number(ZORILAN_EMAC_RX_FRAGMENT fragment)
  math(EXPR odd "${fragment} % 4")
  if(NOT odd EQUAL 0)
    message(FATAL_ERROR "ZORILAN_EMAC_RX_FRAGMENT=\"${ZORILAN_EMAC_RX_FRAGMENT}\" is not a whole number of 32-bit words (a multiple of 4)")
  endif()
  _zorilan_number(ZORILAN_EMAC_TX_DESCRIPTORS tx)
  _zorilan_number(ZORILAN_FRAME_POOL pool)
  math(EXPR fragments "(1536 + ${fragment} - 1) / ${fragment}")
  math(EXPR needed "${fragments} + 1")
  if(rx LESS needed)
    message(FATAL_ERROR "ZORILAN_EMAC_RX_DESCRIPTORS=\"${ZORILAN_EMAC_RX_DESCRIPTORS}\" cannot hold a 1536-byte frame: "
                        "in ${fragment}-byte fragments it takes ${fragments} descriptors, and the ring "
                        "holds one less than it has (at least ${needed})")
  endif()
  math(EXPR bytes "${rx} * (16 + ${fragment}) + ${tx} * (12 + 1536)")
  if(bytes GREATER 16384)
    message(FATAL_ERROR "the Ethernet RAM cannot hold the rings: ${rx} receive descriptors of "
                        "${fragment} bytes and ${tx} transmit descriptors of "
                        "1536 bytes take ${bytes} bytes of 16384 (ZORILAN_EMAC_RX_DESCRIPTORS, ZORILAN_EMAC_RX_FRAGMENT, "
                        "ZORILAN_EMAC_TX_DESCRIPTORS)")
  endif()
  set(${out_rx} ${rx} PARENT_SCOPE)
  set(${out_fragment} ${fragment} PARENT_SCOPE)
  set(${out_tx} ${tx} PARENT_SCOPE)
  set(${out_pool} ${pool} PARENT_SCOPE)
endfunction()

function(zorilan_board_config file)
  _zorilan_read_rules()
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORILAN_SETTINGS_TABLE})
  endif()
  _zorilan_mac(ZORILAN_MAC_ADDRESS "${ZORILAN_MAC_ADDRESS}" mac)
  string(REPLACE ";" ", " mac "${mac}")
  _zorilan_ipv4_hex(ZORILAN_IP_ADDRESS "${ZORILAN_IP_ADDRESS}" ip)
  _zorilan_mask(ZORILAN_NET_MASK "${ZORILAN_NET_MASK}" mask)
  _zorilan_ipv4_hex(ZORILAN_GATEWAY "${ZORILAN_GATEWAY}" gw)
  _zorilan_subnet(${ip} ${mask} ${gw})
  _zorilan_number(ZORILAN_UDP_PORT port)
  _zorilan_number(ZORILAN_PHY_ADDRESS phy_address)
  _zorilan_timeout(ZORILAN_WATCHDOG_MS watchdog_ms)
  _zorilan_number(ZORILAN_BAUD_RATE baud)
  # The 100-pin LPC2368 has no external memory controller; the 144-pin
  # LPC2378 has one, with its bus pins in PINSEL6, PINSEL8 and PINSEL9.
  if(ZORILAN_CHIP STREQUAL "LPC2368")
    set(emc 0)
  elseif(ZORILAN_CHIP STREQUAL "LPC2378")
    set(emc 1)
  else()
    message(FATAL_ERROR "ZORILAN_CHIP=\"${ZORILAN_CHIP}\" is not a chip the firmware knows (LPC2368, LPC2378)")
  endif()
  # The serial bridge: the datagram size at which gathered characters leave
  # at once, the quiet time after which fewer leave (in ticks of the software
  # timers), and the sizes of UART0's input and output rings.
  _zorilan_number(ZORILAN_FLUSH_SIZE flush_size)
  _zorilan_number(ZORILAN_FLUSH_DELAY_MS flush_ms)
  math(EXPR flush_ticks "(${flush_ms} * 5 + 12) / 24")
  _zorilan_delimiter(ZORILAN_FLUSH_ON flush_on_length flush_on)
  _zorilan_number(ZORILAN_SERIAL_INPUT_RING inp_ring)
  _zorilan_number(ZORILAN_SERIAL_OUTPUT_RING out_ring)
  _zorilan_emac_config(rx_descriptors rx_fragment tx_descriptors frame_pool)
  file(CONFIGURE OUTPUT ${file} CONTENT
"// Generated from the build settings; do not edit.
#pragma once
#define BOARD_MAC_ADDRESS ${mac}
#define BOARD_IP_ADDRESS ${ip}
#define BOARD_NET_MASK ${mask}
#define BOARD_GATEWAY ${gw}
#define BOARD_UDP_PORT ${port}
#define BOARD_BAUD_RATE ${baud}
#define BOARD_FLUSH_SIZE ${flush_size}
#define BOARD_FLUSH_DELAY_TICKS ${flush_ticks}
#define BOARD_FLUSH_ON_LENGTH ${flush_on_length}
#define BOARD_FLUSH_ON ${flush_on}
#define BOARD_SERIAL_INPUT_RING ${inp_ring}
#define BOARD_SERIAL_OUTPUT_RING ${out_ring}
#define BOARD_EMAC_RX_DESCRIPTORS ${rx_descriptors}
#define BOARD_EMAC_RX_FRAGMENT ${rx_fragment}
#define BOARD_EMAC_TX_DESCRIPTORS ${tx_descriptors}
#define BOARD_FRAME_POOL ${frame_pool}
#define BOARD_PHY_ADDRESS ${phy_address}
#define BOARD_WATCHDOG_MS ${watchdog_ms}
#define BOARD_CHIP_${ZORILAN_CHIP} 1
#define BOARD_CHIP_HAS_EMC ${emc}
")
endfunction()

# The table's settings, for the simulators' --set: one entry per setting
# (name, cache variable, kind, range, what, and whether the record holds it:
# a build setting is refused by name, as the image tool refuses it) and the
# messages of each check.
function(zorilan_board_rules file)
  _zorilan_read_rules()
  file(STRINGS ${ZORILAN_SETTINGS_TABLE} lines REGEX "^(setting|message) ")
  set(settings "")
  set(messages "")
  foreach(line ${lines})
    if(line MATCHES "^setting +([a-z_]+) +([A-Z_0-9]+) +([a-z0-9]+) +([0-9-]+) +([0-9-]+) +([a-z]+) +(.+)$")
      string(REPLACE "-" "0" low "${CMAKE_MATCH_4}")
      string(REPLACE "-" "0" high "${CMAKE_MATCH_5}")
      if(CMAKE_MATCH_6 STREQUAL "record")
        set(in_record true)
      else()
        set(in_record false)
      endif()
      string(APPEND settings "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\", ${low}, ${high}, "
                             "\"${CMAKE_MATCH_7}\", ${in_record}},\n")
    elseif(line MATCHES "^message +([a-z0-9]+) +([a-z]+) +(.+)$")
      string(REPLACE "\"" "\\\"" text "${CMAKE_MATCH_3}")
      string(APPEND messages "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\", \"${text}\"},\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT
"// Generated from cmake/boardsettings.table; do not edit.
#pragma once
#include <cstdint>
namespace boardrules {
struct Setting {
  const char* name;
  const char* variable;
  const char* kind;
  uint32_t min;
  uint32_t max;
  const char* what;
  bool record;  // held by the settings record; else fixed by the build
};
struct Message {
  const char* kind;
  const char* check;
  const char* text;
};
inline constexpr Setting kSettings[] = {
${settings}};
inline constexpr Message kMessages[] = {
${messages}};
}  // namespace boardrules
")
endfunction()

# The serial boot loader's settings for `--target flash` (scripts/flash
# checks the same): the baud rate one of the standard rates of a PC's serial
# port that the chip's auto-baud takes (1200 to 115200), the crystal a whole
# number of kHz. The port is checked when flashing: the adapter need not be
# plugged in to configure.
function(zorilan_flash_config)
  set(ZORILAN_FLASH_BAUD_RATES 1200 2400 4800 9600 19200 38400 57600 115200)
  list(FIND ZORILAN_FLASH_BAUD_RATES "${ZORILAN_FLASH_BAUD}" at)
  if(at LESS 0)
    string(REPLACE ";" ", " rates "${ZORILAN_FLASH_BAUD_RATES}")
    message(FATAL_ERROR "ZORILAN_FLASH_BAUD=\"${ZORILAN_FLASH_BAUD}\" is not a baud rate of the boot loader (${rates})")
  endif()
  if(NOT ZORILAN_FLASH_CRYSTAL_KHZ MATCHES "^[0-9]+$" OR ZORILAN_FLASH_CRYSTAL_KHZ EQUAL 0)
    message(FATAL_ERROR "ZORILAN_FLASH_CRYSTAL_KHZ=\"${ZORILAN_FLASH_CRYSTAL_KHZ}\" is not the crystal in kHz (e.g. 12000)")
  endif()
endfunction()
