# Third-party libraries of the core, gathered into one interface target.
find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS json CONFIG)
find_package(Threads REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)

# msgpack-cxx headers are unpacked by scripts/setup (see the note there).
set(MSGPACK_INCLUDE_DIR "${CMAKE_SOURCE_DIR}/.deps/msgpack-cxx/usr/include"
    CACHE PATH "msgpack-cxx headers")
if(NOT EXISTS "${MSGPACK_INCLUDE_DIR}/msgpack.hpp")
  message(FATAL_ERROR "msgpack-cxx headers not found in ${MSGPACK_INCLUDE_DIR}; run scripts/setup")
endif()

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# QUIC: ngtcp2 and its GnuTLS crypto helper are built from source by
# cmake/Ngtcp2.cmake (included with the layers, so a fuzz build skips it).

add_library(ladderscope_deps INTERFACE)
add_library(ladderscope::deps ALIAS ladderscope_deps)
target_include_directories(ladderscope_deps SYSTEM INTERFACE ${MSGPACK_INCLUDE_DIR})
target_compile_definitions(ladderscope_deps INTERFACE
  MSGPACK_NO_BOOST
  BOOST_ASIO_NO_DEPRECATED
  BOOST_JSON_NO_LIB)
# What every layer uses; a layer that needs more (TLS, the key store, the
# command-line parser) links it itself.
target_link_libraries(ladderscope_deps INTERFACE Boost::headers Boost::json spdlog::spdlog Threads::Threads)
