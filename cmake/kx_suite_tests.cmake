# Run by ctest when it reads the test list of a cross-built test program: asks
# the program (through the emulator) for its tests and adds one ctest test per
# suite, which runs the suite's tests in one process and leaves their results
# in a GoogleTest XML file.
#
# Expects TEST_EXECUTABLE, TEST_EMULATOR, TEST_WORKING_DIR, TEST_LABEL,
# TEST_XML_DIR (relative to the working folder: the Windows program reads an
# absolute POSIX path as one on its current drive) and CTEST_FILE.

execute_process(
  COMMAND ${TEST_EMULATOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  # Listed as a test that fails, so the run says which program it could not read.
  file(WRITE "${CTEST_FILE}" "add_test([==[${TEST_LABEL}.NOT_LISTED]==] \"${TEST_EXECUTABLE}.not-listed\")\n")
  return()
endif()

# The listing: a suite line "Name." (a parameterised one carries a comment),
# then its tests, each indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" bare)
  if(bare STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ")
    if(NOT suite STREQUAL "")
      math(EXPR count_${suite_key} "${count_${suite_key}} + 1")
    endif()
  elseif(bare MATCHES "^(.+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    set(count_${suite_key} 0)
    list(APPEND suites "${suite}")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  # A suite's time grows with its tests; Wine on a busy machine may take a
  # while to start the program at all.
  math(EXPR timeout "300 + 60 * ${count_${suite_key}}")
  string(REPLACE "/" "_" file_name "${suite}")
  set(name "${suite}.*")
  string(APPEND script
    "add_test([==[${name}]==] ${TEST_EMULATOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] "
    "[==[--gtest_output=xml:${TEST_XML_DIR}/${TEST_LABEL}.${file_name}.xml]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] "
    "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${timeout})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
