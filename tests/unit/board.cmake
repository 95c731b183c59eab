# Board model: every peripheral model against its register interface, in board time.
zorilan_unit_test(test_board
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_board_timer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_vic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_uart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_emac.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_emac_wire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_phy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_system.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_peek.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_board_digest.cpp
  LIBS zorilan_board)
