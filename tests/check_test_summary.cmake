# scripts/test.sh ends with its summary and exits 1 when workflows fail,
# however they fail: here a copy of it runs workflows of a stand-in cmake
# on PATH (and stand-ins for setup.sh, check-example-set.sh and
# check-package.sh). host fails
# with far more failure lines than a pipe holds, aarch64 with none that the
# summary looks for, asan passes with two tests skipped, each with its
# reason in CTest's log; the rest pass.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/scripts ${WORK}/bin)
file(COPY ${SOURCE_DIR}/scripts/test.sh ${SOURCE_DIR}/scripts/help.sh DESTINATION ${WORK}/scripts)
file(WRITE ${WORK}/scripts/setup.sh "exit 0\n")
file(WRITE ${WORK}/scripts/check-example-set.sh "echo 'example-set: the example set is enough'\n")
file(WRITE ${WORK}/scripts/check-package.sh "echo 'package: the packages install'\n")
file(WRITE ${WORK}/bin/cmake [=[#!/bin/sh
# cmake --workflow --preset NAME --fresh
case "$3" in
  host)
    echo "Test project $PWD/build/host"
    for i in $(seq 3000); do
      printf '%s\n' "  $i/3000 Test #$i: Case.$i ***Failed" "case_test.cpp:$i: Failure" \
        "Expected equality of these values:" "  answer" "    Which is: 41" "  42" ""
    done
    echo "0% tests passed, 3000 tests failed out of 3000"
    echo "The following tests FAILED:"
    for i in $(seq 3000); do printf '\t%4d - Case.%d (Failed)\n' "$i" "$i"; done
    echo "Errors while running CTest"
    exit 8 ;;
  aarch64)
    echo "ninja: build stopped: subcommand failed."
    exit 1 ;;
  asan)
    mkdir -p build/asan/Testing/Temporary
    cat >build/asan/Testing/Temporary/LastTest.log <<'LOG'
1/5 Test: Namespaces.Listen
Command: "modem_program_tests" "--gtest_filter=Namespaces.Listen"
Output:
----------------------------------------------------------
Running main() from gmock_main.cc
Note: Google Test filter = Namespaces.Listen
[ RUN      ] Namespaces.Listen
program_test.cpp:12: Skipped
no network namespace here

[  SKIPPED ] Namespaces.Listen (0 ms)
<end of output>
Test time =   0.01 sec
2/5 Test: modem_with_ofono
Command: "bash" "ofono.sh"
Output:
----------------------------------------------------------
ofono: no private mount namespace here ("/" is not a mount point); skipped
<end of output>
LOG
    printf '%s\n' "100% tests passed, 0 tests failed out of 5" "" "The following tests did not run:" \
      "	  1 - Namespaces.Listen (Skipped)" "	  2 - modem_with_ofono (Skipped)" ;;
  *)
    echo "100% tests passed, 0 tests failed out of 4" ;;
esac
]=])
file(CHMOD ${WORK}/bin/cmake PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/bin:$ENV{PATH}" bash ${WORK}/scripts/test.sh
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
function(expect pattern what)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "test.sh printed no ${what} (status ${rc}); it ended:\n${out}\n${err}")
  endif()
endfunction()
if(NOT rc EQUAL 1)
  string(LENGTH "${out}" length)
  math(EXPR tail_start "${length} - 3000")
  if(tail_start LESS 0)
    set(tail_start 0)
  endif()
  string(SUBSTRING "${out}" ${tail_start} -1 tail)
  message(FATAL_ERROR "test.sh exited with ${rc}, not 1; its output ended:\n${tail}\n${err}")
endif()
# The failed tests' names come first, then their failure lines, 80 lines
# in all, and a note of what was left out.
expect("==== why host failed [^\n]*\nThe following tests FAILED:\n\t   1 - Case\\.1 \\(Failed\\)\n" "list of host's failed tests")
expect("\t  79 - Case\\.79 \\(Failed\\)\n\\.\\.\\. 23922 more lines of it in build/logs/host\\.log\n==== why aarch64"
  "cut after 80 lines")
expect("==== why aarch64 failed [^\n]*\n==== skipped tests, and why\n" "reasons of aarch64 (none)")
expect("\nasan Namespaces\\.Listen: no network namespace here\nasan modem_with_ofono: ofono: no private mount namespace here [^\n]*; skipped\n==== summary" "skip reasons")
expect("\n==== summary [^\n]*\nworkflow +result +passed +skipped +failed +seconds +peak-MB\n"
  "summary's header")
expect("\nhost +failed +0 +0 +3000 +[0-9]+ +[0-9]+\naarch64 +failed +- +- +- +[0-9]+ +[0-9]+\n" "rows of the failed")
expect("\nasan +passed +3 +2 +0 +[0-9]+ +[0-9]+\n" "row with skips")
expect("\nexample-set +passed +- +- +- +[0-9]+ +[0-9]+\npackage +passed +- +- +- +[0-9]+ +[0-9]+\n==== failed: host aarch64\n$"
  "end of the summary")
message(STATUS "test.sh ends with its summary after 3000 failures")
