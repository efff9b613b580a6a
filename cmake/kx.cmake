# Test code is built for building speed: the code under test keeps the
# flavour's optimisation, and the test framework's headers are parsed once per
# test program. Line tables only (-g1): full debug information of the
# coroutine and test-framework templates more than doubled each test file's
# compile time, while failures and sanitizer reports still name file and line.
function(kx_test_build_settings target)
  target_compile_options(${target} PRIVATE -O0 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem>
                            <fstream> <functional> <map> <optional> <sstream> <string> <thread> <vector>)
endfunction()

# One static library per component: every .cpp under src/ except the program
# entries under src/bin and src/main/main.cpp. Tests: every .cpp under tests/ becomes one
# GoogleTest executable per component.
function(kx_component name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/src/(bin/|main/main\.cpp$)")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  kx_component_tests(${name} ${A_TEST_DEPS})
endfunction()

# Every .cpp under the component's tests/ becomes the GoogleTest executable
# <name>_tests, linked with <name> and the extra libraries given.
function(kx_component_tests name)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(WIN32)
    list(FILTER tests EXCLUDE REGEX "${KX_POSIX_ONLY_TESTS}")
  else()
    list(FILTER tests EXCLUDE REGEX "${KX_WINDOWS_ONLY_TESTS}")
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                   ${CMAKE_SOURCE_DIR}/tests/support/include)
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARGN} GTest::gmock GTest::gtest_main)
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  kx_test_build_settings(${name}_tests)
  # Test programs find the programs under test and the fake system programs here.
  target_compile_definitions(${name}_tests PRIVATE
    KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin" KX_SUPPORT_DIR="${CMAKE_BINARY_DIR}/support"
    KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_PYTHON="${KX_PYTHON}")
  set_property(GLOBAL APPEND PROPERTY KX_TEST_TARGETS ${name}_tests)
  # The label names the component, so a run can pick whole components.
  if(CMAKE_CROSSCOMPILING)
    kx_discover_suites(${name}_tests ${name})
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests PROPERTIES LABELS ${name})
  endif()
endfunction()

# Suites of the Windows test programs that run one at a time under Wine: every
# copy of the helper listens on the one machine-wide pipe name, and a service
# name is machine-wide too.
set(KX_WINE_SERIAL_SUITES
    "^(HelperPipeFolder|HelperService|HelperInstall|HelperConsole|HelperE2eTest|HelperE2eClient|HelperHostileLoad)$")
# The Win32 desktop suites: they share the foreground window, the cursor, the
# keyboard state and the clipboard, so they run one at a time with a display.
set(KX_WINE_DESKTOP_SUITES "^Win32Desktop[A-Za-z0-9]*$")

# A cross-built test program runs a few suites per ctest test: starting a
# program under the emulator costs about half a second of an idle machine,
# which once per test made up much of the Windows tests' run. The tests' own
# results are in <build>/tests/results/<label>.<first suite>.xml; the list is
# read when ctest runs, and again once the program has changed.
function(kx_discover_suites target label)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  string(CONCAT include_content
    "if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "   NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\")\n"
    "  set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "  set(TEST_EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])\n"
    "  set(TEST_WORKING_DIR [==[${CMAKE_BINARY_DIR}/tests]==])\n"
    "  set(TEST_LABEL [==[${label}]==])\n"
    "  set(TEST_XML_DIR results)\n"
    "  set(TEST_SERIAL [==[${KX_WINE_SERIAL_SUITES}]==])\n"
    "  set(TEST_DESKTOP [==[${KX_WINE_DESKTOP_SUITES}]==])\n"
    "  set(CTEST_FILE [==[${base}_tests.cmake]==])\n"
    "  include([==[${PROJECT_SOURCE_DIR}/cmake/kx_suite_tests.cmake]==])\n"
    "endif()\n"
    "include([==[${base}_tests.cmake]==])\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Tests start the real programs and the fake system programs: building a test
# target builds them too.
function(kx_link_test_prerequisites)
  get_property(test_targets GLOBAL PROPERTY KX_TEST_TARGETS)
  get_property(programs GLOBAL PROPERTY KX_SUPPORT_PROGRAMS)
  foreach(t ${test_targets})
    add_dependencies(${t} kx-elev-helper tavrelon-installer-broker ${programs})
  endforeach()
endfunction()
