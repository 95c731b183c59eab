# ctest labels say what a case needs, so that a developer can select:
#   emu    runs the ARM image under the emulator (build/arm/zorilan.elf or
#          ZORILAN_ELF); without the image these cases fail, so leave them
#          out with `ctest -LE emu`
#   netns  needs root and network namespaces of its own
#   slow   the long runs (the soak, the bring-ups that wait out the PHY)
# zorilan_discover_tests(TARGET [SCENARIOS] [EMU pattern] [SLOW pattern]
#                        [TIMEOUT s])
# registers the binary's cases with ctest, each in its own process. EMU and
# SLOW are gtest filter patterns (a:b:c) of the cases that get the label.
# SCENARIOS: the binary runs each scenario on both targets, and the
# emulator's instances (named .../emu or .../emu_<case>) are labelled emu.
function(zorilan_discover_tests target)
  cmake_parse_arguments(D "SCENARIOS" "EMU;SLOW;TIMEOUT" "" ${ARGN})
  set(discover ${target} DISCOVERY_MODE PRE_TEST)
  set(timeout)
  set(timeout_props)
  if(D_TIMEOUT)
    set(timeout TIMEOUT ${D_TIMEOUT})
    set(timeout_props PROPERTIES TIMEOUT ${D_TIMEOUT})
  endif()
  set(emu ${D_EMU})
  if(D_SCENARIOS)
    set(emu "*/emu:*/emu_*")
  endif()
  set(slow ${D_SLOW})
  if(NOT emu AND NOT slow)
    gtest_discover_tests(${discover} PROPERTIES ${timeout})
    return()
  endif()
  # One discovery per set of labels, each picking its cases with a filter,
  # so that every case is registered once.
  if(emu AND slow)
    set(rest "*-${emu}:${slow}")
  else()
    set(rest "*-${emu}${slow}")
  endif()
  gtest_discover_tests(${discover} TEST_FILTER "${rest}" PROPERTIES ${timeout})
  if(emu)
    gtest_discover_tests(${discover} TEST_FILTER "${emu}-${slow}" PROPERTIES LABELS emu ${timeout})
  endif()
  if(slow)
    gtest_discover_tests(${discover} TEST_FILTER "${slow}-${emu}" PROPERTIES LABELS slow ${timeout})
  endif()
  if(emu AND slow)
    if(NOT D_SCENARIOS)
      message(FATAL_ERROR "zorilan_discover_tests(${target}): EMU and SLOW together need SCENARIOS")
    endif()
    # The slow cases that are no native instance carry both labels. A list
    # does not pass through the discovery's properties, so a file that ctest
    # reads after the discovered cases sets them.
    set(list ${target}_EMU_SLOW_TESTS)
    gtest_discover_tests(${discover} TEST_FILTER "${slow}-*/native:*/native_*" TEST_LIST ${list} ${timeout_props})
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${target}_emu_slow_labels.cmake)
    file(WRITE ${labels} "foreach(name IN LISTS ${list})\n  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"emu;slow\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
  endif()
endfunction()
