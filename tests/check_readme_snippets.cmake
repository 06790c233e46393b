# Every C snippet of README.md compiles clean with the project's warnings
# and -Wconversion, as a service's code would be built. A snippet's lines
# that start with '#' go to the top of the file, the rest is the body of a
# function given what a service has at hand: its UART's descriptor uart_fd
# and a received line.
file(READ ${SOURCE_DIR}/README.md readme)
# CMake lists are split at semicolons: C's stand in for one another here.
string(REPLACE ";" "@semicolon@" readme "${readme}")
string(REGEX MATCHALL "```c\n[^`]*```" snippets "${readme}")
if(NOT snippets)
  message(FATAL_ERROR "README.md has no C snippet")
endif()
set(index 0)
foreach(snippet IN LISTS snippets)
  math(EXPR index "${index} + 1")
  string(REGEX REPLACE "^```c\n(.*)```$" "\\1" code "${snippet}")
  string(REGEX MATCHALL "(^|\n)#[^\n]*" directives "${code}")
  string(REGEX REPLACE "(^|\n)#[^\n]*" "" body "${code}")
  string(REPLACE ";" "" directives "${directives}")
  string(REPLACE "@semicolon@" ";" body "${body}")
  set(source ${WORK}/snippet-${index}.c)
  file(WRITE ${source} "${directives}\nvoid serve(int uart_fd, const char *line);\n"
    "void serve(int uart_fd, const char *line) {\n${body}}\n")
  execute_process(COMMAND ${C_COMPILER} -std=c11 -fsyntax-only -Wall -Wextra -Wformat=2 -Wconversion -Werror
      -I${SOURCE_DIR}/include ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "README.md's C snippet ${index} does not compile clean:\n${out}${err}")
  endif()
endforeach()
list(LENGTH snippets count)
message(STATUS "README.md's ${count} C snippets compile clean with -Wconversion")
