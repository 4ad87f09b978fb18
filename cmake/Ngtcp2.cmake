# ngtcp2 0.12.1 as Debian 12 ships it (source package ngtcp2, version
# 0.12.1+dfsg-1+deb12u1: the upstream tarball with Debian's patches, security
# fixes among them), plus changes of ours (cmake/ngtcp2/*.patch, applied in
# the order of their names; each says what and why in its header), built here
# as static libraries. Makes:
#   ngtcp2::ngtcp2         the QUIC library (lib/*.c)
#   ngtcp2::crypto_gnutls  its GnuTLS crypto helper (crypto/gnutls.c, crypto/shared.c)
# GnuTLS itself comes from pkg-config (PkgConfig::GNUTLS; on Windows, from
# cmake/windows/Dependencies.cmake).
#
# The source comes from the archive this machine already installs from,
# fetched with `apt-get source` (cmake/DebianSource.cmake).
include(CheckIncludeFile)
include(CheckSymbolExists)
include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)

enable_language(C)
if(NOT TARGET PkgConfig::GNUTLS)  # the Windows build makes its own (cmake/windows)
  pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
endif()

set(LADDERSCOPE_NGTCP2_VERSION "0.12.1")
set(LADDERSCOPE_NGTCP2_VERSION_NUM "0x000c01")
set(LADDERSCOPE_NGTCP2_DEBIAN_VERSION "0.12.1+dfsg-1+deb12u1")

# The source package, unpacked under the name of its exact version (see
# cmake/DebianSource.cmake).
set(_ngtcp2_deps "${CMAKE_BINARY_DIR}/_deps")
ladderscope_debian_source(ngtcp2 "${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}" _ngtcp2_unpacked)

# Our patches go on a copy; the unpacked tree stays as the package tools left
# it. The copy is made anew whenever the version or a patch changes.
file(GLOB _ngtcp2_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/ngtcp2/*.patch")
list(SORT _ngtcp2_patches)
set(_ngtcp2_key "${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}\n")
foreach(_ngtcp2_patch IN LISTS _ngtcp2_patches)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ngtcp2_patch}")
  file(SHA256 "${_ngtcp2_patch}" _ngtcp2_patch_sha256)
  string(APPEND _ngtcp2_key "${_ngtcp2_patch_sha256}\n")
endforeach()
set(NGTCP2_SOURCE_DIR "${_ngtcp2_deps}/ngtcp2-patched")
set(_ngtcp2_stamp "${NGTCP2_SOURCE_DIR}/.ladderscope-patches")
set(_ngtcp2_applied "")
if(EXISTS "${_ngtcp2_stamp}")
  file(READ "${_ngtcp2_stamp}" _ngtcp2_applied)
endif()
if(NOT _ngtcp2_applied STREQUAL _ngtcp2_key)
  find_program(LADDERSCOPE_PATCH patch REQUIRED)
  file(REMOVE_RECURSE "${NGTCP2_SOURCE_DIR}")
  # Without the packaging (debian/) and dpkg-source's record of the patches
  # it applied (.pc/).
  file(COPY "${_ngtcp2_unpacked}/" DESTINATION "${NGTCP2_SOURCE_DIR}"
    PATTERN "debian" EXCLUDE PATTERN ".pc" EXCLUDE)
  # The copy keeps the tarball's old times; a fresh tree must rebuild whole,
  # even where a file went back to an older content.
  file(GLOB_RECURSE _ngtcp2_files "${NGTCP2_SOURCE_DIR}/*")
  file(TOUCH ${_ngtcp2_files})
  foreach(_ngtcp2_patch IN LISTS _ngtcp2_patches)
    execute_process(
      COMMAND "${LADDERSCOPE_PATCH}" -p1 --forward --batch --no-backup-if-mismatch -i "${_ngtcp2_patch}"
      WORKING_DIRECTORY "${NGTCP2_SOURCE_DIR}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "ngtcp2: ${_ngtcp2_patch} does not apply:\n${output}")
    endif()
  endforeach()
  file(WRITE "${_ngtcp2_stamp}" "${_ngtcp2_key}")
  message(STATUS "ngtcp2 ${LADDERSCOPE_NGTCP2_VERSION}: patched source in ${NGTCP2_SOURCE_DIR}")
endif()

# What its configure script would find: the headers and declarations its
# sources test for, in a config.h of their own.
set(NGTCP2_BINARY_DIR "${CMAKE_BINARY_DIR}/ngtcp2")
set(_ngtcp2_config "")
foreach(header arpa/inet.h netinet/in.h stddef.h stdint.h stdlib.h string.h unistd.h sys/endian.h endian.h
               byteswap.h)
  string(TOUPPER "HAVE_${header}" macro)
  string(REGEX REPLACE "[/.]" "_" macro "${macro}")
  check_include_file("${header}" LADDERSCOPE_NGTCP2_${macro})
  if(LADDERSCOPE_NGTCP2_${macro})
    string(APPEND _ngtcp2_config "#define ${macro} 1\n")
  endif()
endforeach()
set(_ngtcp2_endian_headers)
foreach(header endian.h sys/endian.h)
  string(TOUPPER "HAVE_${header}" macro)
  string(REGEX REPLACE "[/.]" "_" macro "${macro}")
  if(LADDERSCOPE_NGTCP2_${macro})
    list(APPEND _ngtcp2_endian_headers "${header}")
  endif()
endforeach()
if(_ngtcp2_endian_headers)
  check_symbol_exists(be64toh "${_ngtcp2_endian_headers}" LADDERSCOPE_NGTCP2_DECL_BE64TOH)
endif()
if(LADDERSCOPE_NGTCP2_HAVE_BYTESWAP_H)
  check_symbol_exists(bswap_64 "byteswap.h" LADDERSCOPE_NGTCP2_DECL_BSWAP_64)
endif()
foreach(symbol BE64TOH BSWAP_64)
  if(LADDERSCOPE_NGTCP2_DECL_${symbol})
    string(APPEND _ngtcp2_config "#define HAVE_DECL_${symbol} 1\n")
  else()
    string(APPEND _ngtcp2_config "#define HAVE_DECL_${symbol} 0\n")
  endif()
endforeach()
if(CMAKE_C_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  string(APPEND _ngtcp2_config "#define WORDS_BIGENDIAN 1\n")
endif()
file(CONFIGURE OUTPUT "${NGTCP2_BINARY_DIR}/config.h"
  CONTENT "/* Made by cmake/Ngtcp2.cmake for the ngtcp2 build. */\n${_ngtcp2_config}" @ONLY)

set(PACKAGE_VERSION "${LADDERSCOPE_NGTCP2_VERSION}")
set(PACKAGE_VERSION_NUM "${LADDERSCOPE_NGTCP2_VERSION_NUM}")
configure_file("${NGTCP2_SOURCE_DIR}/lib/includes/ngtcp2/version.h.in"
  "${NGTCP2_BINARY_DIR}/includes/ngtcp2/version.h" @ONLY)
unset(PACKAGE_VERSION)
unset(PACKAGE_VERSION_NUM)

# Compiled as C with the project's warnings left out (ngtcp2 is not our code
# to fix) and with its assertions kept, as in Debian's own build. The public
# headers go in as system includes, ahead of any copy in /usr/include.
function(ladderscope_ngtcp2_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden)
  target_compile_definitions(${name} PRIVATE HAVE_CONFIG_H BUILDING_NGTCP2 PUBLIC NGTCP2_STATICLIB)
  target_compile_options(${name} PRIVATE -UNDEBUG)
  target_include_directories(${name} PRIVATE "${NGTCP2_BINARY_DIR}" "${NGTCP2_SOURCE_DIR}/lib")
  target_include_directories(${name} SYSTEM PUBLIC
    "${NGTCP2_SOURCE_DIR}/lib/includes" "${NGTCP2_BINARY_DIR}/includes")
endfunction()

file(GLOB _ngtcp2_sources "${NGTCP2_SOURCE_DIR}/lib/*.c")
ladderscope_ngtcp2_library(ladderscope_ngtcp2 ${_ngtcp2_sources})

ladderscope_ngtcp2_library(ladderscope_ngtcp2_crypto_gnutls
  "${NGTCP2_SOURCE_DIR}/crypto/gnutls/gnutls.c" "${NGTCP2_SOURCE_DIR}/crypto/shared.c")
target_include_directories(ladderscope_ngtcp2_crypto_gnutls PRIVATE "${NGTCP2_SOURCE_DIR}/crypto")
target_include_directories(ladderscope_ngtcp2_crypto_gnutls SYSTEM PUBLIC "${NGTCP2_SOURCE_DIR}/crypto/includes")
target_link_libraries(ladderscope_ngtcp2_crypto_gnutls PUBLIC ladderscope_ngtcp2 PkgConfig::GNUTLS)

add_library(ngtcp2::ngtcp2 ALIAS ladderscope_ngtcp2)
add_library(ngtcp2::crypto_gnutls ALIAS ladderscope_ngtcp2_crypto_gnutls)
