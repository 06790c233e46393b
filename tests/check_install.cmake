# Installs the build into a fresh prefix and builds and runs a C consumer
# against it, once through pkg-config and once through find_package.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
# A sanitized library needs consumers built with the same sanitizers.
set(sanitize)
if(SANITIZERS)
  set(sanitize -fsanitize=${SANITIZERS})
endif()
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed header, the pkg-config file and the CMake package name the
# same version.
file(STRINGS ${prefix}/include/vostrel.h version_lines REGEX "^#define VOSTREL_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3" header_version "${version_lines}")
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig pkg-config --modversion vostrel)
string(STRIP "${output}" pkg_config_version)
if(NOT pkg_config_version STREQUAL header_version)
  message(FATAL_ERROR "pkg-config says ${pkg_config_version}, the header ${header_version}")
endif()

# pkg-config. A cross linker does not follow the library's run path to its
# own needs, so it is told where they are.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig pkg-config --cflags --libs vostrel)
separate_arguments(flags UNIX_COMMAND "${output}")
run(${C_COMPILER} ${sanitize} ${CONSUMER_SOURCE} ${flags} -Wl,-rpath,${prefix}/lib
    -Wl,-rpath-link,${prefix}/lib:${LOG_LIBRARY_DIR} -o ${WORK}/pkg-config-consumer)
run(${EMULATOR} ${WORK}/pkg-config-consumer)

# find_package
set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK}/cmake-consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCONSUMER_SOURCE=${CONSUMER_SOURCE} -DHEADER_VERSION=${header_version} ${toolchain}
    "-DCMAKE_C_FLAGS=${sanitize}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-consumer)
run(${EMULATOR} ${WORK}/cmake-consumer/consumer)
message(STATUS "consumers built and ran against ${prefix}")
