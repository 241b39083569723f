# `cmake --install` into a prefix inside the build tree, then a consumer program built
# against it with find_package(velmora) and with pkg-config.
set(VELMORA_INSTALL_TEST_ARGS
  -DBUILD_DIR=${PROJECT_BINARY_DIR}
  -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test/prefix
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/install-test/work
  -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DCXX=${CMAKE_CXX_COMPILER}
  -DVERSION=${PROJECT_VERSION}
  -DSOVERSION=${VELMORA_SOVERSION}
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR})
if(VELMORA_SANITIZE)
  # The installed library needs the sanitizer runtime in the consumer too (with Clang the
  # shared one that the library was linked with).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND VELMORA_INSTALL_TEST_ARGS
      "-DEXTRA_FLAGS=-fsanitize=address,undefined -shared-libasan -Wl,-rpath,${VELMORA_ASAN_RUNTIME_DIR}")
  else()
    list(APPEND VELMORA_INSTALL_TEST_ARGS "-DEXTRA_FLAGS=-fsanitize=address,undefined")
  endif()
endif()
set(VELMORA_INSTALL_TEST_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/consumer/install_test.cmake)

add_test(NAME install.prefix
  COMMAND ${CMAKE_COMMAND} -DMODE=install ${VELMORA_INSTALL_TEST_ARGS} -P ${VELMORA_INSTALL_TEST_SCRIPT})
set_tests_properties(install.prefix PROPERTIES FIXTURES_SETUP velmora_installed TIMEOUT 300)
foreach(mode find_package pkg_config)
  add_test(NAME install.${mode}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} ${VELMORA_INSTALL_TEST_ARGS} -P ${VELMORA_INSTALL_TEST_SCRIPT})
  set_tests_properties(install.${mode} PROPERTIES FIXTURES_REQUIRED velmora_installed TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "VELMORA-SKIP")
endforeach()
