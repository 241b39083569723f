# The tests of the Python module: one pytest run of python/tests, with PYTHONPATH at the
# module in the build tree.  Not registered when the module is not built (no pybind11) or
# when the interpreter has no pytest.
if(NOT TARGET velmora_python)
  return()
endif()
execute_process(COMMAND ${VELMORA_PYTHON_EXECUTABLE} -c "import pytest"
  RESULT_VARIABLE no_pytest OUTPUT_QUIET ERROR_QUIET)
if(no_pytest)
  message(STATUS "Python module: tests not registered (no pytest for ${VELMORA_PYTHON_EXECUTABLE}; install python3-pytest)")
  return()
endif()

# Calls the entry functions directly, for the tests to compare the module against.
add_executable(velmora_entry_reference ${PROJECT_SOURCE_DIR}/python/tests/entry_reference.cpp)
target_link_libraries(velmora_entry_reference PRIVATE velmora)
target_compile_options(velmora_entry_reference PRIVATE -Wall -Wextra)

set(VELMORA_PYTHON_TEST_ENV
  "PYTHONPATH=${VELMORA_PYTHON_DIR}"
  "PYTHONDONTWRITEBYTECODE=1"
  "VELMORA_PYTHON_DIR=${VELMORA_PYTHON_DIR}"
  "VELMORA_ENTRY_REFERENCE=$<TARGET_FILE:velmora_entry_reference>"
  "VELMORA_COMMAND=$<$<TARGET_EXISTS:velmora_command>:$<TARGET_FILE:velmora_command>>"
  "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
if(VELMORA_SANITIZE)
  # The interpreter is not instrumented: the sanitizer runtime has to be loaded before it,
  # and the C++ runtime with it, or the sanitizer cannot find the exception functions it
  # wraps (the interpreter itself does not load libstdc++).  Leak checking stays off, for the
  # interpreter's own allocations that live to the end.
  # GCC's runtime is libasan.so; Clang's, which holds the UndefinedBehaviorSanitizer too,
  # is named after the processor.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(asan_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(asan_runtime_name libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_runtime_name}
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND VELMORA_PYTHON_TEST_ENV
    "LD_PRELOAD=${asan_runtime}:${cxx_runtime}"
    "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0"
    "VELMORA_SANITIZE=1")
endif()

add_test(NAME python.module
  COMMAND ${VELMORA_PYTHON_EXECUTABLE} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(python.module PROPERTIES ENVIRONMENT "${VELMORA_PYTHON_TEST_ENV}" TIMEOUT 900)
