# ngtcp2 0.12.1 as Debian 12 ships it (source package ngtcp2, version
# 0.12.1+dfsg-1+deb12u1: the upstream tarball with Debian's patches, security
# fixes among them), plus changes of ours (cmake/ngtcp2/*.patch, applied in
# the order of their names; each says what and why in its header), built here
# as static libraries. Makes:
#   ngtcp2::ngtcp2         the QUIC library (lib/*.c)
#   ngtcp2::crypto_gnutls  its GnuTLS crypto helper (crypto/gnutls.c, crypto/shared.c)
# GnuTLS itself comes from pkg-config (PkgConfig::GNUTLS).
#
# The source comes from the archive this machine already installs from, with
# apt's own tools: the machine's deb entries (sources.list, sources.list.d) are
# turned into deb-src entries in a source list of the build tree's own, a
# private `apt-get update` reads their Sources indexes into a lists folder of
# the build tree, and `apt-get source` fetches the package at its exact
# version, checks every file against the signed indexes and unpacks it with
# dpkg-source, Debian's patches applied. The system's apt configuration,
# lists and caches are only read, never written. This runs once per build
# tree: the unpacked tree stays, so configuring again needs no network.
include(CheckIncludeFile)
include(CheckSymbolExists)

enable_language(C)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)

set(LADDERSCOPE_NGTCP2_VERSION "0.12.1")
set(LADDERSCOPE_NGTCP2_VERSION_NUM "0x000c01")
set(LADDERSCOPE_NGTCP2_DEBIAN_VERSION "0.12.1+dfsg-1+deb12u1")

# The deb and deb-src entries of one apt source file, added as deb-src entries
# to the variable named by `one_line` (from a *.list file, each entry once)
# or `deb822` (from a *.sources file: every field but Types kept as it is,
# URIs, Suites, Components, Signed-By...).
function(ladderscope_ngtcp2_src_entries file one_line deb822)
  file(STRINGS "${file}" lines)
  if(file MATCHES "\\.sources$")
    set(entries "${${deb822}}")
    list(APPEND lines "")
    set(stanza "")
    set(wanted FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^#")
        continue()
      elseif(line MATCHES "^[ \t]*$")
        if(wanted)
          string(APPEND entries "${stanza}\n")
        endif()
        set(stanza "")
        set(wanted FALSE)
      elseif(line MATCHES "^[Tt][Yy][Pp][Ee][Ss][ \t]*:(.*)$")
        string(REGEX MATCHALL "[^ \t]+" types "${CMAKE_MATCH_1}")
        if("deb" IN_LIST types OR "deb-src" IN_LIST types)
          string(APPEND stanza "Types: deb-src\n")
          set(wanted TRUE)
        endif()
      else()
        string(APPEND stanza "${line}\n")
      endif()
    endforeach()
    set(${deb822} "${entries}" PARENT_SCOPE)
  else()
    set(entries "${${one_line}}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*$" "" line "${line}")
      if(line MATCHES "^[ \t]*deb(-src)?[ \t]+(.*[^ \t])[ \t]*$")
        set(entry "deb-src ${CMAKE_MATCH_2}\n")
        string(FIND "\n${entries}" "\n${entry}" found)
        if(found EQUAL -1)
          string(APPEND entries "${entry}")
        endif()
      endif()
    endforeach()
    set(${one_line} "${entries}" PARENT_SCOPE)
  endif()
endfunction()

# The source package, unpacked under the name of its exact version; fetched
# only when that tree is not there yet.
set(_ngtcp2_deps "${CMAKE_BINARY_DIR}/_deps")
set(_ngtcp2_unpacked "${_ngtcp2_deps}/ngtcp2-${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}")
if(NOT EXISTS "${_ngtcp2_unpacked}/debian/changelog")
  find_program(LADDERSCOPE_APT_GET apt-get)
  find_program(LADDERSCOPE_APT_CONFIG apt-config)
  if(NOT LADDERSCOPE_APT_GET OR NOT LADDERSCOPE_APT_CONFIG)
    message(FATAL_ERROR "ngtcp2: apt-get or apt-config not found; the ngtcp2 source is fetched with apt")
  endif()

  # Where this machine's apt reads its sources from (normally /etc/apt).
  execute_process(
    COMMAND "${LADDERSCOPE_APT_CONFIG}" shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0 OR NOT output MATCHES "(^|\n)list='([^']*)'")
    message(FATAL_ERROR "ngtcp2: `apt-config shell` failed to tell the apt source list:\n${output}${error}")
  endif()
  set(_ngtcp2_system_list "${CMAKE_MATCH_2}")
  if(NOT output MATCHES "(^|\n)parts='([^']*)'")
    message(FATAL_ERROR "ngtcp2: `apt-config shell` failed to tell the apt source parts folder:\n${output}")
  endif()
  string(REGEX REPLACE "/+$" "" _ngtcp2_system_parts "${CMAKE_MATCH_2}")

  # The same entries as deb-src. Only the files apt itself reads count: the
  # source list and, in the parts folder, *.list and *.sources with plain
  # names (a file renamed to switch it off stays off).
  set(_ngtcp2_one_line "")
  set(_ngtcp2_deb822 "")
  set(_ngtcp2_files)
  if(EXISTS "${_ngtcp2_system_list}")
    list(APPEND _ngtcp2_files "${_ngtcp2_system_list}")
  endif()
  file(GLOB _ngtcp2_parts LIST_DIRECTORIES false "${_ngtcp2_system_parts}/*")
  foreach(part IN LISTS _ngtcp2_parts)
    get_filename_component(name "${part}" NAME)
    if(name MATCHES "^[A-Za-z0-9_.:-]+\\.(list|sources)$")
      list(APPEND _ngtcp2_files "${part}")
    endif()
  endforeach()
  foreach(source_file IN LISTS _ngtcp2_files)
    ladderscope_ngtcp2_src_entries("${source_file}" _ngtcp2_one_line _ngtcp2_deb822)
  endforeach()
  if(_ngtcp2_one_line STREQUAL "" AND _ngtcp2_deb822 STREQUAL "")
    message(FATAL_ERROR "ngtcp2: no deb or deb-src entries in ${_ngtcp2_system_list} or "
      "${_ngtcp2_system_parts}/*.list, *.sources; apt-get source needs the Debian archive")
  endif()

  # apt's state for this fetch only, in the build tree: the source list and
  # parts folder above, its own lists and cache. The hooks of the system's
  # apt.conf.d that run after an update (PackageKit, AppStream) are meant for
  # the system's lists, so this update clears them.
  set(_ngtcp2_apt "${_ngtcp2_deps}/ngtcp2-apt")
  file(REMOVE_RECURSE "${_ngtcp2_apt}")
  file(MAKE_DIRECTORY "${_ngtcp2_apt}/sources.list.d" "${_ngtcp2_apt}/lists/partial"
    "${_ngtcp2_apt}/cache/archives/partial" "${_ngtcp2_apt}/source")
  file(WRITE "${_ngtcp2_apt}/sources.list"
    "# From ${_ngtcp2_system_list} and ${_ngtcp2_system_parts}/*.list, as deb-src.\n${_ngtcp2_one_line}")
  if(NOT _ngtcp2_deb822 STREQUAL "")
    file(WRITE "${_ngtcp2_apt}/sources.list.d/system.sources"
      "# From ${_ngtcp2_system_parts}/*.sources, as deb-src.\n\n${_ngtcp2_deb822}")
  endif()
  file(WRITE "${_ngtcp2_apt}/apt.conf"
    "#clear APT::Update::Pre-Invoke;\n#clear APT::Update::Post-Invoke;\n#clear APT::Update::Post-Invoke-Success;\n")
  set(_ngtcp2_apt_options
    -c "${_ngtcp2_apt}/apt.conf"
    -o "Dir::Etc::SourceList=${_ngtcp2_apt}/sources.list"
    -o "Dir::Etc::SourceParts=${_ngtcp2_apt}/sources.list.d"
    -o "Dir::State::Lists=${_ngtcp2_apt}/lists"
    -o "Dir::Cache=${_ngtcp2_apt}/cache")

  message(STATUS "ngtcp2: apt-get update (deb-src entries in ${_ngtcp2_apt})")
  execute_process(COMMAND "${LADDERSCOPE_APT_GET}" -q ${_ngtcp2_apt_options} update
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ngtcp2: `apt-get update` of the deb-src entries in ${_ngtcp2_apt} failed:\n${output}")
  endif()

  message(STATUS "ngtcp2: apt-get source ngtcp2=${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}")
  execute_process(
    COMMAND "${LADDERSCOPE_APT_GET}" -q ${_ngtcp2_apt_options} source "ngtcp2=${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}"
    WORKING_DIRECTORY "${_ngtcp2_apt}/source"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ngtcp2: `apt-get source ngtcp2=${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}` failed "
      "(`apt-cache showsrc ngtcp2` with the same -o options lists the versions the archive has):\n${output}")
  endif()

  # dpkg-source names the tree after the upstream version (no Debian revision).
  string(REGEX REPLACE "-[^-]+$" "" _ngtcp2_upstream "${LADDERSCOPE_NGTCP2_DEBIAN_VERSION}")
  set(_ngtcp2_extracted "${_ngtcp2_apt}/source/ngtcp2-${_ngtcp2_upstream}")
  set(_ngtcp2_changelog "")
  if(EXISTS "${_ngtcp2_extracted}/debian/changelog")
    file(STRINGS "${_ngtcp2_extracted}/debian/changelog" _ngtcp2_changelog LIMIT_COUNT 1)
  endif()
  if(NOT _ngtcp2_changelog MATCHES "^ngtcp2 \\(([^)]*)\\)"
     OR NOT CMAKE_MATCH_1 STREQUAL LADDERSCOPE_NGTCP2_DEBIAN_VERSION)
    message(FATAL_ERROR "ngtcp2: apt-get source left no ngtcp2 ${LADDERSCOPE_NGTCP2_DEBIAN_VERSION} "
      "tree in ${_ngtcp2_extracted}:\n${output}")
  endif()
  file(REMOVE_RECURSE "${_ngtcp2_unpacked}")
  file(RENAME "${_ngtcp2_extracted}" "${_ngtcp2_unpacked}")
  file(REMOVE_RECURSE "${_ngtcp2_apt}")
  message(STATUS "ngtcp2: source package unpacked in ${_ngtcp2_unpacked}")
endif()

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
