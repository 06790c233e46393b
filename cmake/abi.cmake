# The ABI of libvostrel.so as its public header shows it, with libabigail.
#   -DMODE=dump   writes DUMP from LIBRARY: the exported symbols and the
#                 types of the globals, parameters and results, with no
#                 path of the machine it was made on.
#   -DMODE=check  fails when LIBRARY differs from DUMP in any of them.
# HEADERS is the folder of the public header, SOURCE_DIR the source tree;
# with -DIGNORE_SONAME=ON the check leaves the SONAME aside (a package's
# libvostrel.so.1 against the dumps of libvostrel.so).
set(public_types --headers-dir ${HEADERS} --drop-private-types)
if(MODE STREQUAL "dump")
  execute_process(
    COMMAND abidw ${public_types} --drop-undefined-syms --exported-interfaces-only --no-corpus-path
      --no-comp-dir-path --no-show-locs --type-id-style hash ${LIBRARY}
    OUTPUT_VARIABLE abi RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed (${rc}) on ${LIBRARY}")
  endif()
  # Translation units are named by their paths in the source tree.
  string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
  file(WRITE ${DUMP} "${abi}")
  message(STATUS "wrote ${DUMP}")
elseif(MODE STREQUAL "check")
  file(READ ${DUMP} abi)
  if(abi MATCHES "path='/")
    message(FATAL_ERROR "${DUMP} holds a path of the machine it was made on")
  endif()
  set(soname_option)
  if(IGNORE_SONAME)
    set(soname_option --ignore-soname)
  endif()
  execute_process(COMMAND abidiff ${soname_option} --headers-dir2 ${HEADERS} --drop-private-types ${DUMP} ${LIBRARY}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ABI of ${LIBRARY} differs from ${DUMP} (abidiff status ${rc}); "
      "if the change is meant, regenerate the dumps with: bash scripts/abi-dump.sh")
  endif()
else()
  message(FATAL_ERROR "MODE must be dump or check")
endif()
