# Tests of the velmora command: one ctest per case of velmora_cli_test.py.
if(NOT TARGET velmora_command)
  return()
endif()

find_program(VELMORA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELMORA_PYTHON3 python3)
if(NOT VELMORA_PYTHON3)
  message(WARNING "python3 not found: the tests of the velmora command are not registered")
  return()
endif()

set(VELMORA_CLI_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/velmora_cli_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_CLI_SCRIPT})
execute_process(COMMAND ${VELMORA_PYTHON3} ${VELMORA_CLI_SCRIPT} --list
  OUTPUT_VARIABLE VELMORA_CLI_CASES OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "velmora_cli_test.py --list failed")
endif()
foreach(case ${VELMORA_CLI_CASES})
  add_test(NAME velmora.${case}
    COMMAND ${VELMORA_PYTHON3} ${VELMORA_CLI_SCRIPT}
            $<TARGET_FILE:velmora_command> ${PROJECT_SOURCE_DIR} ${case})
  set_tests_properties(velmora.${case} PROPERTIES TIMEOUT 900)
endforeach()
