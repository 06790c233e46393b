# Installs the build into a fresh prefix and builds and runs a C consumer
# against it, once through pkg-config and once through find_package; the
# installed programs start without LD_LIBRARY_PATH, the manual pages are
# where man finds them, and the licence is beside them.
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
    -Wl,-rpath-link,${prefix}/lib:${prefix}/lib/vostrel:${LOG_LIBRARY_DIR} -o ${WORK}/pkg-config-consumer)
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

# The library alone in lib/ (with its versioned names under VOSTREL_SONAME);
# the host's property_get in a folder of its own.
file(GLOB libraries RELATIVE ${prefix}/lib ${prefix}/lib/*.so*)
set(others ${libraries})
list(FILTER others EXCLUDE REGEX "^libvostrel\\.so(\\.[0-9]+)*$")
list(FIND libraries libvostrel.so link)
if(link EQUAL -1 OR others OR NOT EXISTS ${prefix}/lib/vostrel/libhostprops.so)
  message(FATAL_ERROR "lib/ holds ${libraries}; lib/vostrel/libhostprops.so is expected beside the library")
endif()

# The licence, where Debian keeps a package's.
file(READ ${prefix}/share/doc/vostrel/LICENSE installed_license)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../LICENSE license)
if(NOT installed_license STREQUAL license)
  message(FATAL_ERROR "share/doc/vostrel/LICENSE is not the source's LICENSE")
endif()

# The programs, as a user starts them.
foreach(program vostrel-modem vostrel-console)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${prefix}/bin/${program} --version)
  if(NOT output MATCHES "^${program} [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "${program} --version printed: ${output}")
  endif()
endforeach()
file(WRITE ${WORK}/line.txt "AT+CGMI\r")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${prefix}/bin/vostrel-modem
  INPUT_FILE ${WORK}/line.txt OUTPUT_VARIABLE answer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT answer MATCHES "^AT\\+CGMI[\r\n]+vostrel[\r\n]+OK[\r\n]+$")
  message(FATAL_ERROR "the installed vostrel-modem answered (${rc}): ${answer}")
endif()

# man finds each page in the prefix, a function's name leading to vostrel(3).
function(check_page section name file)
  run(man -M ${prefix}/share/man -w ${section} ${name})
  string(STRIP "${output}" found)
  if(NOT found STREQUAL "${prefix}/share/man/${file}")
    message(FATAL_ERROR "man ${section} ${name} finds '${found}', not ${file}")
  endif()
endfunction()
check_page(1 vostrel-modem man1/vostrel-modem.1)
check_page(1 vostrel-console man1/vostrel-console.1)
check_page(3 vostrel man3/vostrel.3)
check_page(3 GetParam man3/vostrel.3)
check_page(3 gUartFd man3/vostrel.3)
message(STATUS "consumers built and ran against ${prefix}; the programs start from it")
