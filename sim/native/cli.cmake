# zorilan-sim: the host-compiled firmware on the board model, with the shared
# command line (links, clock modes, capture, statistics).
add_executable(zorilan-sim ${CMAKE_CURRENT_SOURCE_DIR}/main_sim.cpp)
target_link_libraries(zorilan-sim PRIVATE zorilan_warnings)
target_link_libraries(zorilan-sim PRIVATE zorilan_simcli zorilan_native_target)
# Its symbols exported: the statistics read the firmware's counters by name.
set_target_properties(zorilan-sim PROPERTIES ENABLE_EXPORTS ON)
