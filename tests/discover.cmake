# ctest labels say what a case needs, so that a developer can select:
#   emu    runs the ARM image under the emulator (build/arm/zorilan.elf or
#          ZORILAN_ELF); without the image these cases fail, so leave them
#          out with `ctest -LE emu`
#   netns  needs root and network namespaces of its own
#   slow   the long runs (the soak, the bring-ups that wait out the PHY)
# zorilan_discover_tests(TARGET [SCENARIOS] [EMU pattern] [SLOW pattern]
#                        [LONG pattern] [TIMEOUT s] [COST n])
# registers the binary's cases with ctest, each in its own process. EMU and
# SLOW are gtest filter patterns (a:b:c) of the cases that get the label.
# SCENARIOS: the binary runs each scenario on both targets, and the
# emulator's instances (named .../emu or .../emu_<case>) are labelled emu.
#
# ctest -j starts the cases of higher COST first, so that the long ones do
# not start last and leave the run waiting on them alone. A fresh build has
# no timings of an earlier run (Testing/Temporary/CTestCostData.txt, which
# ctest prefers once it exists), so the cost comes from what a case is:
# slow cases 100, emulator cases 20, and LONG, a filter pattern of cases
# that are neither emu nor slow but run long (mostly under the sanitizers),
# 50. COST n gives every case of the binary cost n instead.
function(zorilan_discover_tests target)
  cmake_parse_arguments(D "SCENARIOS" "EMU;SLOW;LONG;TIMEOUT;COST" "" ${ARGN})
  set(discover ${target} DISCOVERY_MODE PRE_TEST)
  set(timeout)
  if(D_TIMEOUT)
    set(timeout TIMEOUT ${D_TIMEOUT})
  endif()
  set(cost_rest)
  set(cost_emu COST 20)
  set(cost_slow COST 100)
  set(cost_long COST 50)
  if(D_COST)
    set(cost_rest COST ${D_COST})
    set(cost_emu COST ${D_COST})
    set(cost_slow COST ${D_COST})
    set(cost_long COST ${D_COST})
  endif()
  set(emu ${D_EMU})
  if(D_SCENARIOS)
    set(emu "*/emu:*/emu_*")
  endif()
  set(slow ${D_SLOW})
  set(long ${D_LONG})
  if(NOT emu AND NOT slow AND NOT long)
    gtest_discover_tests(${discover} PROPERTIES ${timeout} ${cost_rest})
    return()
  endif()
  # One discovery per set of labels, each picking its cases with a filter,
  # so that every case is registered once.
  set(labelled ${emu})
  foreach(pattern ${slow} ${long})
    if(labelled)
      set(labelled "${labelled}:${pattern}")
    else()
      set(labelled "${pattern}")
    endif()
  endforeach()
  gtest_discover_tests(${discover} TEST_FILTER "*-${labelled}" PROPERTIES ${timeout} ${cost_rest})
  if(long)
    if(emu AND slow)
      set(not_long "${emu}:${slow}")
    else()
      set(not_long "${emu}${slow}")
    endif()
    gtest_discover_tests(${discover} TEST_FILTER "${long}-${not_long}" PROPERTIES ${timeout} ${cost_long})
  endif()
  if(emu)
    gtest_discover_tests(${discover} TEST_FILTER "${emu}-${slow}" PROPERTIES LABELS emu ${timeout} ${cost_emu})
  endif()
  if(slow)
    gtest_discover_tests(${discover} TEST_FILTER "${slow}-${emu}" PROPERTIES LABELS slow ${timeout} ${cost_slow})
  endif()
  if(emu AND slow)
    if(NOT D_SCENARIOS)
      message(FATAL_ERROR "zorilan_discover_tests(${target}): EMU and SLOW together need SCENARIOS")
    endif()
    # The slow cases that are no native instance carry both labels. A list
    # does not pass through the discovery's properties, so a file that ctest
    # reads after the discovered cases sets them.
    set(list ${target}_EMU_SLOW_TESTS)
    gtest_discover_tests(${discover} TEST_FILTER "${slow}-*/native:*/native_*" TEST_LIST ${list}
      PROPERTIES ${timeout} ${cost_slow})
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${target}_emu_slow_labels.cmake)
    file(WRITE ${labels} "foreach(name IN LISTS ${list})\n  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"emu;slow\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
  endif()
endfunction()
