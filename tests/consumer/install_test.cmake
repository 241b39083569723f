# Installs the build tree into a fresh prefix and builds a consumer program against it.
#   cmake -DMODE=install|find_package|pkg_config -DBUILD_DIR=... -DPREFIX=... -DWORK=...
#         -DSOURCE_DIR=... -DCXX=... -DEXTRA_FLAGS=... -DVERSION=... -DSOVERSION=... -DLIBDIR=...
#         -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path} AND NOT IS_SYMLINK ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX} ${WORK})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  # The library with its SONAME links, the headers, the package files, the program.
  set(lib ${PREFIX}/${LIBDIR})
  foreach(f libvelmora.so libvelmora.so.${SOVERSION} libvelmora.so.${VERSION}
          cmake/velmora/velmoraConfig.cmake cmake/velmora/velmoraConfigVersion.cmake
          cmake/velmora/velmoraTargets.cmake pkgconfig/velmora.pc)
    expect_file(${lib}/${f})
  endforeach()
  file(READ_SYMLINK ${lib}/libvelmora.so link)
  if(NOT link STREQUAL "libvelmora.so.${SOVERSION}")
    message(FATAL_ERROR "libvelmora.so points at ${link}")
  endif()
  file(GLOB headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
  foreach(h ${headers})
    expect_file(${PREFIX}/include/velmora/${h})
  endforeach()
  expect_file(${PREFIX}/bin/velmora)
  # The installed program finds the installed library by itself.
  run(${PREFIX}/bin/velmora ${SOURCE_DIR}/examples/gf2_fieldeq.sys)
  if(NOT run_output MATCHES "x0\\+1")
    message(FATAL_ERROR "installed velmora printed: ${run_output}")
  endif()
elseif(MODE STREQUAL "find_package")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK}/find_package
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
      -DEXPECTED_VERSION=${VERSION})
  run(${CMAKE_COMMAND} --build ${WORK}/find_package)
  run(${WORK}/find_package/consumer)
  message(STATUS "${run_output}")
elseif(MODE STREQUAL "pkg_config")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    message(STATUS "VELMORA-SKIP: pkg-config is not installed")
    return()
  endif()
  set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig)
  run(${env} ${PKG_CONFIG} --modversion velmora)
  string(STRIP "${run_output}" found)
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config gives version ${found}, expected ${VERSION}")
  endif()
  run(${env} ${PKG_CONFIG} --cflags --libs velmora)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  if(flags MATCHES "-m(avx|sse|arch)")
    message(FATAL_ERROR "instruction-set flags in the interface: ${run_output}")
  endif()
  file(MAKE_DIRECTORY ${WORK}/pkg_config)
  run(${CXX} -std=c++17 ${extra} ${SOURCE_DIR}/tests/consumer/consumer.cpp -o ${WORK}/pkg_config/consumer
      ${flags} -Wl,-rpath,${PREFIX}/${LIBDIR})
  run(${WORK}/pkg_config/consumer)
  message(STATUS "${run_output}")
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
