# Runs the console on a session file and compares its answers, byte for
# byte, with the expected ones.
execute_process(COMMAND ${CONSOLE} --level 0
  INPUT_FILE "${SESSION}" OUTPUT_VARIABLE answers ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the console failed: ${rc}")
endif()
file(READ "${ANSWERS}" expected)
if(NOT answers STREQUAL expected)
  message(FATAL_ERROR "answers differ from ${ANSWERS}:\n${answers}")
endif()
