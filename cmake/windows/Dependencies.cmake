# The third-party libraries of the core for the Windows cross build, in place
# of the host's packages that cmake/Dependencies.cmake finds on Linux. The
# same versions as there: the header-only libraries are the host's Debian
# headers (architecture-independent), the rest is built here from Debian's
# sources:
#   Boost 1.81 (Asio, JSON ...), fmt, spdlog, CLI11   headers of the host's -dev packages
#   Boost.JSON                                        its own src.hpp, one object
#   zstd                                              source package libzstd, by apt-get source
#   GoogleTest and GoogleMock                         /usr/src/googletest (package googletest)
# and Windows' own libraries: ws2_32 and mswsock (Asio's sockets), advapi32
# (the Credential Manager, file security), shell32 and ole32 (known folders).
include(${CMAKE_SOURCE_DIR}/cmake/DebianSource.cmake)
enable_language(C)
find_package(Threads REQUIRED)

# Only the host's header folders that are meant for any target are seen, each
# through a link of its own: /usr/include as a whole holds glibc's headers.
set(_host_headers "${CMAKE_BINARY_DIR}/host-headers")
foreach(dir boost fmt spdlog CLI)
  if(NOT IS_DIRECTORY "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing; run scripts/setup")
  endif()
  if(NOT EXISTS "${_host_headers}/${dir}")
    file(MAKE_DIRECTORY "${_host_headers}")
    file(CREATE_LINK "/usr/include/${dir}" "${_host_headers}/${dir}" SYMBOLIC)
  endif()
endforeach()

set(MSGPACK_INCLUDE_DIR "${CMAKE_SOURCE_DIR}/.deps/msgpack-cxx/usr/include"
    CACHE PATH "msgpack-cxx headers")
if(NOT EXISTS "${MSGPACK_INCLUDE_DIR}/msgpack.hpp")
  message(FATAL_ERROR "msgpack-cxx headers not found in ${MSGPACK_INCLUDE_DIR}; run scripts/setup")
endif()

add_library(ladderscope_host_headers INTERFACE)
target_include_directories(ladderscope_host_headers SYSTEM INTERFACE "${_host_headers}")
# fmt and spdlog header-only (Debian's spdlog is configured for an external fmt).
target_compile_definitions(ladderscope_host_headers INTERFACE FMT_HEADER_ONLY)

add_library(ladderscope_boost_json STATIC "${CMAKE_SOURCE_DIR}/cmake/windows/boost_json.cpp")
target_link_libraries(ladderscope_boost_json PUBLIC ladderscope_host_headers)
target_compile_definitions(ladderscope_boost_json PUBLIC BOOST_JSON_NO_LIB BOOST_ALL_NO_LIB)

add_library(ladderscope_cli11 INTERFACE)
target_link_libraries(ladderscope_cli11 INTERFACE ladderscope_host_headers)
add_library(CLI11::CLI11 ALIAS ladderscope_cli11)

add_library(ladderscope_deps INTERFACE)
add_library(ladderscope::deps ALIAS ladderscope_deps)
target_include_directories(ladderscope_deps SYSTEM INTERFACE ${MSGPACK_INCLUDE_DIR})
target_compile_definitions(ladderscope_deps INTERFACE
  MSGPACK_NO_BOOST
  BOOST_ASIO_NO_DEPRECATED
  BOOST_JSON_NO_LIB)
target_link_libraries(ladderscope_deps INTERFACE ladderscope_host_headers ladderscope_boost_json Threads::Threads
  ws2_32 mswsock advapi32)

# zstd: the library part of Debian's source (common, compress, decompress),
# without its assembly (a System V object, not for Windows) and single-threaded
# as the recorder uses it.
set(LADDERSCOPE_ZSTD_DEBIAN_VERSION "1.5.4+dfsg2-5")
ladderscope_debian_source(libzstd "${LADDERSCOPE_ZSTD_DEBIAN_VERSION}" _zstd_source)
file(GLOB _zstd_sources "${_zstd_source}/lib/common/*.c" "${_zstd_source}/lib/compress/*.c"
  "${_zstd_source}/lib/decompress/*.c")
add_library(ladderscope_zstd STATIC ${_zstd_sources})
target_compile_definitions(ladderscope_zstd PRIVATE ZSTD_DISABLE_ASM)
target_include_directories(ladderscope_zstd SYSTEM PUBLIC "${_zstd_source}/lib")
add_library(PkgConfig::ZSTD ALIAS ladderscope_zstd)

# GoogleTest from the googletest package's source tree.
if(LADDERSCOPE_TESTS)
  set(_googletest /usr/src/googletest)
  if(NOT EXISTS "${_googletest}/CMakeLists.txt")
    message(FATAL_ERROR "${_googletest} is missing; run scripts/setup (package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock itself.
  add_subdirectory("${_googletest}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# The TLS libraries (only with LADDERSCOPE_TLS_LAYERS): OpenSSL, GnuTLS,
# Nettle, Hogweed and GMP, static, cross-built from Debian's source packages
# by scripts/windows-tls-libs into LADDERSCOPE_WINDOWS_TLS_PREFIX; the same
# targets as the host's packages give on Linux (OpenSSL::SSL, OpenSSL::Crypto,
# PkgConfig::GNUTLS), with the Windows libraries they call.
if(LADDERSCOPE_TLS_LAYERS)
  set(LADDERSCOPE_WINDOWS_TLS_PREFIX "${CMAKE_BINARY_DIR}/tls/prefix"
      CACHE PATH "Where scripts/windows-tls-libs installed the TLS libraries")
  set(_tls "${LADDERSCOPE_WINDOWS_TLS_PREFIX}")
  foreach(lib ssl crypto gnutls nettle hogweed gmp)
    if(NOT EXISTS "${_tls}/lib/lib${lib}.a")
      message(FATAL_ERROR "${_tls}/lib/lib${lib}.a is missing; run scripts/windows-tls-libs ${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
  function(ladderscope_tls_library target file)
    add_library(${target} STATIC IMPORTED)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_tls}/lib/${file}"
      INTERFACE_INCLUDE_DIRECTORIES "${_tls}/include" INTERFACE_LINK_LIBRARIES "${ARGN}")
  endfunction()
  ladderscope_tls_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 user32 advapi32)
  ladderscope_tls_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
  ladderscope_tls_library(ladderscope_gmp libgmp.a)
  ladderscope_tls_library(ladderscope_nettle libnettle.a)
  ladderscope_tls_library(ladderscope_hogweed libhogweed.a ladderscope_nettle ladderscope_gmp)
  ladderscope_tls_library(ladderscope_gnutls_archive libgnutls.a ladderscope_hogweed ladderscope_nettle
    ladderscope_gmp atomic ws2_32 advapi32 crypt32 ncrypt bcrypt)
  # Its headers import the allocator hooks as from a DLL (see the file).
  add_library(ladderscope_gnutls STATIC "${CMAKE_SOURCE_DIR}/cmake/windows/gnutls_imports.c")
  target_link_libraries(ladderscope_gnutls PUBLIC ladderscope_gnutls_archive)
  add_library(PkgConfig::GNUTLS ALIAS ladderscope_gnutls)
endif()
