# Checks what libvostrel.so shows the outside: exactly the symbols of the
# symbol map, defined and undecorated; the SONAME of SONAME (libvostrel.so,
# or libvostrel.so.1 with VOSTREL_SONAME); no run-time need beyond the C
# library, the log library and the property provider;
# and that a service's copy-relocated globals are the ones it uses.
function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${rc}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

file(READ "${SYMBOL_MAP}" map)
string(REGEX MATCH "global:[^}]*local:" globals "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" expected "${globals}")
list(TRANSFORM expected REPLACE ";" "")
list(SORT expected)

run_tool(symbols ${NM} -D --defined-only --format=posix "${LIBRARY}")
string(REGEX MATCHALL "(^|\n)[^ \n]+" exported "${symbols}")
list(TRANSFORM exported STRIP)
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols\n  ${exported}\ndiffer from the symbol map\n  ${expected}")
endif()
list(LENGTH expected count)
if(NOT count EQUAL 12)
  message(FATAL_ERROR "the symbol map lists ${count} symbols, not ten functions and two globals")
endif()

run_tool(dynamic ${READELF} -d "${LIBRARY}")
string(REPLACE "." "\\." soname_pattern "${SONAME}")
if(NOT dynamic MATCHES "Library soname: \\[${soname_pattern}\\]")
  message(FATAL_ERROR "SONAME is not ${SONAME}:\n${dynamic}")
endif()
if(dynamic MATCHES "SYMBOLIC")
  message(FATAL_ERROR "the library binds its symbols to itself:\n${dynamic}")
endif()
if(SANITIZERS STREQUAL "")
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    # glibc's dynamic loader is part of its C library; on arm64 it holds
    # the stack protector's guard.
    if(NOT entry MATCHES "\\[(libc\\.so\\.6|ld-linux-aarch64\\.so\\.1|liblog\\.so(\\.0)?|libhostprops\\.so|libcutils\\.so)\\]")
      message(FATAL_ERROR "unexpected run-time need: ${entry}")
    endif()
  endforeach()
endif()

run_tool(relocations ${READELF} -r "${CONSUMER}")
foreach(global gPrintLogLevel gUartFd)
  if(NOT relocations MATCHES "_COPY[^\n]*${global}")
    message(FATAL_ERROR "the C consumer holds no copy relocation of ${global}")
  endif()
endforeach()
message(STATUS "libvostrel.so exports ${count} symbols: ${exported}")
