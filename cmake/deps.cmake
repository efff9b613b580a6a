# libsodium: pkg-config natively; for the Windows cross build the static
# library built by scripts/build-sodium-mingw.sh (KX_SODIUM_ROOT).
if(CMAKE_CROSSCOMPILING)
  if(NOT KX_SODIUM_ROOT)
    message(FATAL_ERROR "KX_SODIUM_ROOT must name the mingw libsodium install")
  endif()
  add_library(kx_sodium STATIC IMPORTED GLOBAL)
  set_target_properties(kx_sodium PROPERTIES
    IMPORTED_LOCATION ${KX_SODIUM_ROOT}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${KX_SODIUM_ROOT}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(kx_sodium INTERFACE)
  target_link_libraries(kx_sodium INTERFACE PkgConfig::SODIUM)
endif()

# Standalone Asio (header-only). The cross build must not see the host's
# /usr/include, so it gets a folder holding only Asio's headers.
find_path(ASIO_HOST_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
  set(ASIO_INCLUDE_DIR ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${ASIO_INCLUDE_DIR})
  file(CREATE_LINK ${ASIO_HOST_DIR}/asio.hpp ${ASIO_INCLUDE_DIR}/asio.hpp SYMBOLIC)
  file(CREATE_LINK ${ASIO_HOST_DIR}/asio ${ASIO_INCLUDE_DIR}/asio SYMBOLIC)
else()
  set(ASIO_INCLUDE_DIR ${ASIO_HOST_DIR})
endif()
add_library(kx_asio INTERFACE)
target_include_directories(kx_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(kx_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
find_package(Threads REQUIRED)
target_link_libraries(kx_asio INTERFACE Threads::Threads)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Asio looks for clang's coroutines only in the old experimental header;
  # with libstdc++ clang has the standard ones, which Asio then uses.
  target_compile_definitions(kx_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
if(WIN32)
  target_compile_definitions(kx_asio INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(kx_asio INTERFACE ws2_32 mswsock)
endif()

if(KX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The test helpers' scripts run on the system's interpreter, which the set-up
  # installs: a version manager's launcher found first on PATH took seconds
  # per start, and the tests start it dozens of times.
  find_program(KX_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KX_PYTHON)
    find_program(KX_PYTHON python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  endif()
endif()
