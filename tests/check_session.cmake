# Runs a program (the console, the modem) on a session file and compares
# its answers, byte for byte, with the expected ones.
execute_process(COMMAND ${PROGRAM} --level 0
  INPUT_FILE "${SESSION}" OUTPUT_VARIABLE answers ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()
file(READ "${ANSWERS}" expected)
if(NOT answers STREQUAL expected)
  message(FATAL_ERROR "answers differ from ${ANSWERS}:\n${answers}")
endif()
