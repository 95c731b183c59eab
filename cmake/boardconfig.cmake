# Turns the board settings (cache variables) into generated/boardconfig.h,
# stopping the configure step on a value that is not an address, a subnet
# and gateway that fit together, a port, a baud rate, a bridge setting in
# its range or a chip the firmware knows.
function(_zorilan_octets name value count sep base out)
  string(REPLACE "${sep}" ";" parts "${value}")
  list(LENGTH parts n)
  if(NOT n EQUAL ${count})
    message(FATAL_ERROR "${name}=\"${value}\" is not a valid address")
  endif()
  set(result "")
  foreach(part ${parts})
    if(base EQUAL 16)
      if(NOT part MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
        message(FATAL_ERROR "${name}=\"${value}\" is not a valid MAC address")
      endif()
      math(EXPR v "0x${part}" OUTPUT_FORMAT HEXADECIMAL)
    else()
      if(NOT part MATCHES "^[0-9]+$" OR part GREATER 255)
        message(FATAL_ERROR "${name}=\"${value}\" is not a valid IPv4 address")
      endif()
      math(EXPR v "${part}")
    endif()
    list(APPEND result ${v})
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The address as a C literal (`out`) and as a plain number (`out_number`).
function(_zorilan_ipv4_hex name value out out_number)
  _zorilan_octets(${name} "${value}" 4 "." 10 o)
  list(GET o 0 a)
  list(GET o 1 b)
  list(GET o 2 c)
  list(GET o 3 d)
  math(EXPR n "(${a} << 24) | (${b} << 16) | (${c} << 8) | ${d}")
  math(EXPR v "${n}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} "${v}u" PARENT_SCOPE)
  set(${out_number} ${n} PARENT_SCOPE)
endfunction()

# The subnet and the gateway. The mask is contiguous, 8 to 30 bits: a /31
# or /32 leaves no host beside the board and the subnet's broadcast address
# (the firmware would take its only neighbour for the broadcast). The board
# is neither its subnet's network nor its broadcast address. The gateway is
# 0 (none) or another host of the board's subnet.
function(_zorilan_check_subnet ip mask gw)
  set(bits 0)
  foreach(n RANGE 8 30)
    math(EXPR m "(0xFFFFFFFF << (32 - ${n})) & 0xFFFFFFFF")
    if(m EQUAL mask)
      set(bits ${n})
    endif()
  endforeach()
  if(bits EQUAL 0)
    message(FATAL_ERROR "ZORILAN_NET_MASK=\"${ZORILAN_NET_MASK}\" is not a contiguous subnet mask of 8 to 30 bits "
                        "(255.0.0.0 to 255.255.255.252)")
  endif()
  math(EXPR network "${ip} & ${mask}")
  math(EXPR broadcast "${network} | (~${mask} & 0xFFFFFFFF)")
  if(ip EQUAL network OR ip EQUAL broadcast)
    message(FATAL_ERROR "ZORILAN_IP_ADDRESS=\"${ZORILAN_IP_ADDRESS}\" is the network or broadcast address of its "
                        "subnet (mask ${ZORILAN_NET_MASK})")
  endif()
  if(gw EQUAL 0)
    return()
  endif()
  math(EXPR gw_network "${gw} & ${mask}")
  if(NOT gw_network EQUAL network)
    message(FATAL_ERROR "ZORILAN_GATEWAY=\"${ZORILAN_GATEWAY}\" is not in the board's subnet "
                        "(${ZORILAN_IP_ADDRESS} mask ${ZORILAN_NET_MASK}); 0.0.0.0 means no gateway")
  endif()
  if(gw EQUAL ip OR gw EQUAL network OR gw EQUAL broadcast)
    message(FATAL_ERROR "ZORILAN_GATEWAY=\"${ZORILAN_GATEWAY}\" is the board's own address or the network or "
                        "broadcast address of its subnet; 0.0.0.0 means no gateway")
  endif()
endfunction()

# Stops configuring unless the setting is a decimal number in min..max.
function(_zorilan_number name min max what)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9]+$" OR value LESS ${min} OR value GREATER ${max})
    message(FATAL_ERROR "${name}=\"${value}\" is not ${what} (${min}..${max})")
  endif()
endfunction()

# The serial bridge: the datagram size at which gathered characters leave at
# once, the quiet time after which fewer leave, and the sizes of UART0's
# input and output rings. A ring of N bytes holds N - 1; its indexes wrap by
# comparison, so any size works, and each is a 16-bit index. A datagram is
# printed whole or not at all, so the output ring holds at least the longest
# line: 1494 bytes of UDP payload and CR LF.
function(_zorilan_bridge_config out_size out_ticks)
  # One datagram of gathered characters fits one frame: 1494 bytes of UDP
  # payload.
  _zorilan_number(ZORILAN_FLUSH_SIZE 1 1494 "a flush size in characters")
  # Counted in 4.8 ms ticks of the software timers, rounded to the nearest
  # (480 ms is 100 ticks); a minute at most.
  _zorilan_number(ZORILAN_FLUSH_DELAY_MS 5 60000 "a flush delay in milliseconds")
  _zorilan_number(ZORILAN_SERIAL_INPUT_RING 2 4096 "a serial input ring size in bytes")
  _zorilan_number(ZORILAN_SERIAL_OUTPUT_RING 1497 16384 "a serial output ring size in bytes")
  math(EXPR size "${ZORILAN_FLUSH_SIZE}")
  math(EXPR ticks "(${ZORILAN_FLUSH_DELAY_MS} * 5 + 12) / 24")
  set(${out_size} ${size} PARENT_SCOPE)
  set(${out_ticks} ${ticks} PARENT_SCOPE)
endfunction()

function(zorilan_board_config file)
  _zorilan_octets(ZORILAN_MAC_ADDRESS "${ZORILAN_MAC_ADDRESS}" 6 ":" 16 mac)
  string(REPLACE ";" ", " mac "${mac}")
  _zorilan_ipv4_hex(ZORILAN_IP_ADDRESS "${ZORILAN_IP_ADDRESS}" ip ip_n)
  _zorilan_ipv4_hex(ZORILAN_NET_MASK "${ZORILAN_NET_MASK}" mask mask_n)
  _zorilan_ipv4_hex(ZORILAN_GATEWAY "${ZORILAN_GATEWAY}" gw gw_n)
  _zorilan_check_subnet(${ip_n} ${mask_n} ${gw_n})
  if(NOT ZORILAN_UDP_PORT MATCHES "^[0-9]+$" OR ZORILAN_UDP_PORT LESS 1 OR ZORILAN_UDP_PORT GREATER 65535)
    message(FATAL_ERROR "ZORILAN_UDP_PORT=\"${ZORILAN_UDP_PORT}\" is not a port (1..65535)")
  endif()
  # The UART runs from the 12 MHz peripheral clock with 16 samples per bit and
  # a 16-bit divisor: 750000 baud is divisor 1, 12 baud the largest divisor.
  if(NOT ZORILAN_BAUD_RATE MATCHES "^[0-9]+$" OR ZORILAN_BAUD_RATE LESS 12 OR ZORILAN_BAUD_RATE GREATER 750000)
    message(FATAL_ERROR "ZORILAN_BAUD_RATE=\"${ZORILAN_BAUD_RATE}\" is not a baud rate (12..750000)")
  endif()
  # The 100-pin LPC2368 has no external memory controller; the 144-pin
  # LPC2378 has one, with its bus pins in PINSEL6, PINSEL8 and PINSEL9.
  if(ZORILAN_CHIP STREQUAL "LPC2368")
    set(emc 0)
  elseif(ZORILAN_CHIP STREQUAL "LPC2378")
    set(emc 1)
  else()
    message(FATAL_ERROR "ZORILAN_CHIP=\"${ZORILAN_CHIP}\" is not a chip the firmware knows (LPC2368, LPC2378)")
  endif()
  _zorilan_bridge_config(flush_size flush_ticks)
  # Plain decimal: a leading zero would make an octal literal in C++.
  math(EXPR port "${ZORILAN_UDP_PORT}")
  math(EXPR baud "${ZORILAN_BAUD_RATE}")
  math(EXPR inp_ring "${ZORILAN_SERIAL_INPUT_RING}")
  math(EXPR out_ring "${ZORILAN_SERIAL_OUTPUT_RING}")
  # The watchdog: 0 leaves it off; otherwise its time-out in ms, counted in
  # 4 peripheral clocks at 12 MHz (3000 a millisecond), from 10 ms to a minute.
  if(NOT ZORILAN_WATCHDOG_MS MATCHES "^[0-9]+$" OR (NOT ZORILAN_WATCHDOG_MS EQUAL 0 AND
     (ZORILAN_WATCHDOG_MS LESS 10 OR ZORILAN_WATCHDOG_MS GREATER 60000)))
    message(FATAL_ERROR "ZORILAN_WATCHDOG_MS=\"${ZORILAN_WATCHDOG_MS}\" is not a watchdog time-out "
                        "(0 for none, or 10..60000 ms)")
  endif()
  math(EXPR watchdog_ms "${ZORILAN_WATCHDOG_MS}")
  # The PHY's management address, as the board's straps set it.
  _zorilan_number(ZORILAN_PHY_ADDRESS 0 31 "a PHY management address")
  math(EXPR phy_address "${ZORILAN_PHY_ADDRESS}")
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
#define BOARD_SERIAL_INPUT_RING ${inp_ring}
#define BOARD_SERIAL_OUTPUT_RING ${out_ring}
#define BOARD_PHY_ADDRESS ${phy_address}
#define BOARD_WATCHDOG_MS ${watchdog_ms}
#define BOARD_CHIP_${ZORILAN_CHIP} 1
#define BOARD_CHIP_HAS_EMC ${emc}
")
endfunction()
