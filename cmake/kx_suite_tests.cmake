# Run by ctest when it reads the test list of a cross-built test program: asks
# the program (through the emulator) for its tests and adds ctest tests that
# each run a few suites in one process and leave their results in a
# GoogleTest XML file. Starting a program under Wine costs a few seconds of a
# busy machine, more than most suites take, so suites go together until a
# batch has kBatchTests tests. Suites that must run one at a time (they share
# something machine-wide) keep a test of their own, labelled "wine_serial",
# and so do the desktop suites, labelled "wine_desktop".
#
# Expects TEST_EXECUTABLE, TEST_EMULATOR, TEST_WORKING_DIR, TEST_LABEL,
# TEST_XML_DIR (relative to the working folder: the Windows program reads an
# absolute POSIX path as one on its current drive), TEST_SERIAL and
# TEST_DESKTOP (regular expressions of suite names) and CTEST_FILE.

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

set(kBatchTests 16)
set(script "")
# Adds the ctest test that runs `batch_suites` in one process.
macro(add_batch)
  if(batch_suites)
    list(GET batch_suites 0 first)
    list(LENGTH batch_suites batch_size)
    set(filter "")
    foreach(member IN LISTS batch_suites)
      string(APPEND filter "${member}.*:")
    endforeach()
    string(REGEX REPLACE ":$" "" filter "${filter}")
    if(batch_size EQUAL 1)
      set(name "${first}.*")
    else()
      math(EXPR others "${batch_size} - 1")
      set(name "${first}.* and ${others} more")
    endif()
    string(REPLACE "/" "_" file_name "${first}")
    # A batch's time grows with its tests; Wine on a busy machine may take a
    # while to start the program at all.
    math(EXPR timeout "300 + 60 * ${batch_tests}")
    string(APPEND script
      "add_test([==[${name}]==] ${TEST_EMULATOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] "
      "[==[--gtest_output=xml:${TEST_XML_DIR}/${TEST_LABEL}.${file_name}.xml]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABEL};${batch_label}]==] "
      "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${timeout})\n")
  endif()
  set(batch_suites "")
  set(batch_tests 0)
  set(batch_label "wine_parallel")
endmacro()

set(batch_suites "")
set(batch_tests 0)
set(batch_label "wine_parallel")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  set(alone "")
  if(suite MATCHES "${TEST_SERIAL}")
    set(alone "wine_serial")
  elseif(suite MATCHES "${TEST_DESKTOP}")
    set(alone "wine_desktop")
  endif()
  if(alone)
    add_batch()
    set(batch_suites "${suite}")
    set(batch_tests ${count_${suite_key}})
    set(batch_label "${alone}")
    add_batch()
  else()
    list(APPEND batch_suites "${suite}")
    math(EXPR batch_tests "${batch_tests} + ${count_${suite_key}}")
    if(batch_tests GREATER_EQUAL kBatchTests)
      add_batch()
    endif()
  endif()
endforeach()
add_batch()
file(WRITE "${CTEST_FILE}" "${script}")
