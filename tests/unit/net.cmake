# Network stack: IP layer, ARP, ICMP and UDP driven through their entry
# points with a fake interface record; Timer0 writes go to the recording bus.
zorilan_unit_test(test_net
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/net_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_ipservice.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_ipfilter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_sendpath.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_arp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_icmp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_udp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_net_udp_send.cpp
  LIBS
    zorilan_wire
    fw_ipservice fw_arpservice fw_icmpservice fw_udpservice fw_frameutil fw_ipmemservice fw_systime
    zorilan_testbus)
