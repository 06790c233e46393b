# The device build (Android.bp) must build what the CMake build builds:
# the library from the same sources and the same symbol map, checked by the
# same clang-tidy checks as .clang-tidy, and vostrel-modem from the sources
# of its CMake build without libslirp (which a device's platform lacks),
# with the same version, started by an init script that exists;
# and declare the license of LICENSE as device trees expect, with a license
# module that every module applies. SOURCES and MODEM_SOURCES are the
# CMake build's, MODEM_SOURCES absolute, VERSION the project's.
file(READ ${SOURCE_DIR}/Android.bp blueprint)

# The text of the module TYPE named NAME, from its type to its closing brace.
function(module type name out)
  string(FIND "${blueprint}" "\n${type} {\n    name: \"${name}\"," start)
  if(start EQUAL -1)
    message(FATAL_ERROR "Android.bp has no ${type} ${name}")
  endif()
  string(SUBSTRING "${blueprint}" ${start} -1 rest)
  string(FIND "${rest}" "\n}" end)
  string(SUBSTRING "${rest}" 0 ${end} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The strings of a module's list property, sorted.
function(list_property text property out)
  string(REGEX MATCH "\n    ${property}: \\[[^]]*\\]" values "${text}")
  string(REGEX MATCHALL "\"[^\"]+\"" values "${values}")
  list(TRANSFORM values REPLACE "\"" "")
  list(SORT values)
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The libraries that a module links, sorted: expected and no other.
function(expect_shared_libs what text expected)
  list_property("${text}" shared_libs linked)
  if(NOT linked STREQUAL expected)
    message(FATAL_ERROR "Android.bp links ${what} with ${linked}, not ${expected}")
  endif()
endfunction()

function(expect_sources what bp_sources cmake_sources)
  list(SORT cmake_sources)
  if(NOT bp_sources STREQUAL cmake_sources)
    message(FATAL_ERROR "Android.bp's ${what} sources\n  ${bp_sources}\ndiffer from CMake's\n  ${cmake_sources}")
  endif()
endfunction()

module(cc_library_shared libvostrel library)
list_property("${library}" srcs bp_sources)
expect_sources(library "${bp_sources}" "${SOURCES}")
file(RELATIVE_PATH map ${SOURCE_DIR} ${SYMBOL_MAP})
if(NOT library MATCHES "version_script: \"${map}\"")
  message(FATAL_ERROR "Android.bp does not use the symbol map ${map}")
endif()
expect_shared_libs(libvostrel "${library}" "libcutils;liblog")

# The modem: its sources, the version it prints, the library it runs on,
# and an init script in the tree whose service starts the binary where the
# module installs it, on the tty the property names.
module(cc_binary vostrel-modem modem)
list_property("${modem}" srcs bp_sources)
set(modem_sources)
foreach(source IN LISTS MODEM_SOURCES)
  file(RELATIVE_PATH source ${SOURCE_DIR} ${source})
  list(APPEND modem_sources ${source})
endforeach()
expect_sources(vostrel-modem "${bp_sources}" "${modem_sources}")
if(NOT modem MATCHES "\"-DVOSTREL_PROGRAM_VERSION=\\\\\"${VERSION}\\\\\"\"")
  message(FATAL_ERROR "Android.bp's vostrel-modem does not print the version ${VERSION}:\n${modem}")
endif()
expect_shared_libs(vostrel-modem "${modem}" "liblog;libvostrel")
if(NOT modem MATCHES "\n    vendor: true," OR NOT modem MATCHES "\n    cpp_std: \"c\\+\\+17\",")
  message(FATAL_ERROR "Android.bp's vostrel-modem is not a vendor module in C++17:\n${modem}")
endif()
list_property("${modem}" init_rc init_rc)
if(NOT EXISTS ${SOURCE_DIR}/${init_rc})
  message(FATAL_ERROR "Android.bp's vostrel-modem names the init script '${init_rc}', which is not in the tree")
endif()
file(READ ${SOURCE_DIR}/${init_rc} script)
set(service_line "\nservice vostrel-modem /vendor/bin/vostrel-modem --tty \\$\\{ro\\.vendor\\.vostrel\\.modem_tty:-/dev/ttyGS0\\}\n")
if(NOT script MATCHES "${service_line}")
  message(FATAL_ERROR "${init_rc} does not start /vendor/bin/vostrel-modem on ro.vendor.vostrel.modem_tty:\n${script}")
endif()
foreach(option "user vendor_vostrel_modem" "group vendor_vostrel_modem" "capabilities")
  if(NOT script MATCHES "\n    ${option}\n")
    message(FATAL_ERROR "${init_rc}'s service lacks the option '${option}'")
  endif()
endforeach()
if(script MATCHES "\n    (oneshot|disabled)\n")
  message(FATAL_ERROR "${init_rc}'s service does not start again when it ends")
endif()

# Checks, in order, as .clang-tidy's Checks and Android.bp's tidy_checks list them.
file(READ ${SOURCE_DIR}/.clang-tidy tidy_config)
string(REGEX MATCH "\nChecks: >\n(  [^\n]*\n)+" tidy_block "${tidy_config}")
string(REGEX REPLACE "^\nChecks: >" "" tidy_block "${tidy_block}")
string(REGEX MATCHALL "[^ \n,]+" tidy_checks "${tidy_block}")
string(REGEX MATCH "tidy_checks: \\[[^]]*\\]" bp_tidy "${library}")
string(REGEX MATCHALL "\"[^\"]+\"" bp_checks "${bp_tidy}")
list(TRANSFORM bp_checks REPLACE "\"" "")
if(NOT tidy_checks OR NOT bp_checks STREQUAL tidy_checks)
  message(FATAL_ERROR "Android.bp tidy_checks\n  ${bp_checks}\ndiffer from .clang-tidy's\n  ${tidy_checks}")
endif()
if(NOT library MATCHES "tidy: true")
  message(FATAL_ERROR "Android.bp does not run clang-tidy")
endif()

# The license: LICENSE is the Apache License 2.0, which a license module
# names and the package applies to every module.
file(STRINGS ${SOURCE_DIR}/LICENSE license_head LIMIT_COUNT 3)
if(NOT license_head MATCHES "Apache License;.*Version 2\\.0, January 2004")
  message(FATAL_ERROR "LICENSE is not the Apache License 2.0: ${license_head}")
endif()
string(REGEX MATCH "\nlicense {[^}]*}" license_module "${blueprint}")
string(REGEX MATCH "name: \"([^\"]+)\"" named "${license_module}")
set(license_name "${CMAKE_MATCH_1}")
if(NOT license_module MATCHES "license_kinds: \\[\"SPDX-license-identifier-Apache-2\\.0\"\\]" OR
   NOT license_module MATCHES "license_text: \\[\"LICENSE\"\\]" OR license_name STREQUAL "")
  message(FATAL_ERROR "Android.bp declares no Apache-2.0 license module for LICENSE:\n${license_module}")
endif()
if(NOT blueprint MATCHES "\npackage {[^}]*default_applicable_licenses: \\[\"${license_name}\"\\]")
  message(FATAL_ERROR "Android.bp's package does not apply ${license_name} to its modules")
endif()
