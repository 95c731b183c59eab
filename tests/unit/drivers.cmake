# Drivers and start-up: Ethernet controller and PHY bring-up, UART0, frame
# trace, interrupt controller reset, and the application's start-up order.
zorilan_unit_test(test_drivers_phy SOURCES unit/test_drivers_phy.cpp LIBS fw_emacdriver zorilan_testbus)
zorilan_unit_test(test_drivers_emac SOURCES unit/test_drivers_emac.cpp LIBS fw_emacdriver zorilan_testbus)
zorilan_unit_test(test_uart0 SOURCES unit/test_uart0.cpp LIBS fw_uart0 zorilan_testbus)
# The trace sends through a capturing stand-in for the serial driver.
zorilan_unit_test(test_trace SOURCES unit/test_trace.cpp LIBS fw_trace fw_strings fw_frameutil)
zorilan_unit_test(test_startup_system SOURCES unit/test_startup_system.cpp LIBS fw_system zorilan_testbus)
# The whole firmware up to its main loop, and the settings record's check
# on records the simulators' settings code writes.
zorilan_unit_test(test_app_startup SOURCES unit/test_app_startup.cpp LIBS zorilan_firmware zorilan_testbus
                  zorilan_simoptions)
