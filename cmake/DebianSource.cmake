# Sources of Debian packages, fetched with apt's own tools from the archive
# this machine already installs from: the machine's deb entries
# (sources.list, sources.list.d) are turned into deb-src entries in a source
# list of the build tree's own, a private `apt-get update` reads their Sources
# indexes into a lists folder of the build tree, and `apt-get source` fetches
# the package at its exact version, checks every file against the signed
# indexes and unpacks it with dpkg-source, Debian's patches applied. The
# system's apt configuration, lists and caches are only read, never written.
# A tree once unpacked stays, so configuring again needs no network.

# The deb and deb-src entries of one apt source file, added as deb-src entries
# to the variable named by `one_line` (from a *.list file, each entry once)
# or `deb822` (from a *.sources file: every field but Types kept as it is,
# URIs, Suites, Components, Signed-By...).
function(ladderscope_debian_src_entries file one_line deb822)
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

# The source package `package` at Debian version `version`, unpacked in
# ${CMAKE_BINARY_DIR}/_deps/<package>-<version without epoch> (fetched only when that tree
# is not there yet); its path goes into the variable named by `out`.
function(ladderscope_debian_source package version out)
  set(deps "${CMAKE_BINARY_DIR}/_deps")
  # Without the epoch: a colon in a source path breaks make's VPATH.
  string(REGEX REPLACE "^[0-9]+:" "" _src_plain_version "${version}")
  set(unpacked "${deps}/${package}-${_src_plain_version}")
  set(${out} "${unpacked}" PARENT_SCOPE)
  if(EXISTS "${unpacked}/debian/changelog")
    return()
  endif()
  find_program(LADDERSCOPE_APT_GET apt-get)
  find_program(LADDERSCOPE_APT_CONFIG apt-config)
  if(NOT LADDERSCOPE_APT_GET OR NOT LADDERSCOPE_APT_CONFIG)
    message(FATAL_ERROR "${package}: apt-get or apt-config not found; the ${package} source is fetched with apt")
  endif()

  # Where this machine's apt reads its sources from (normally /etc/apt).
  execute_process(
    COMMAND "${LADDERSCOPE_APT_CONFIG}" shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0 OR NOT output MATCHES "(^|\n)list='([^']*)'")
    message(FATAL_ERROR "${package}: `apt-config shell` failed to tell the apt source list:\n${output}${error}")
  endif()
  set(_src_system_list "${CMAKE_MATCH_2}")
  if(NOT output MATCHES "(^|\n)parts='([^']*)'")
    message(FATAL_ERROR "${package}: `apt-config shell` failed to tell the apt source parts folder:\n${output}")
  endif()
  string(REGEX REPLACE "/+$" "" _src_system_parts "${CMAKE_MATCH_2}")

  # The same entries as deb-src. Only the files apt itself reads count: the
  # source list and, in the parts folder, *.list and *.sources with plain
  # names (a file renamed to switch it off stays off).
  set(_src_one_line "")
  set(_src_deb822 "")
  set(_src_files)
  if(EXISTS "${_src_system_list}")
    list(APPEND _src_files "${_src_system_list}")
  endif()
  file(GLOB _src_parts LIST_DIRECTORIES false "${_src_system_parts}/*")
  foreach(part IN LISTS _src_parts)
    get_filename_component(name "${part}" NAME)
    if(name MATCHES "^[A-Za-z0-9_.:-]+\\.(list|sources)$")
      list(APPEND _src_files "${part}")
    endif()
  endforeach()
  foreach(source_file IN LISTS _src_files)
    ladderscope_debian_src_entries("${source_file}" _src_one_line _src_deb822)
  endforeach()
  if(_src_one_line STREQUAL "" AND _src_deb822 STREQUAL "")
    message(FATAL_ERROR "${package}: no deb or deb-src entries in ${_src_system_list} or "
      "${_src_system_parts}/*.list, *.sources; apt-get source needs the Debian archive")
  endif()

  # apt's state for this fetch only, in the build tree: the source list and
  # parts folder above, its own lists and cache. The hooks of the system's
  # apt.conf.d that run after an update (PackageKit, AppStream) are meant for
  # the system's lists, so this update clears them.
  set(_src_apt "${deps}/${package}-apt")
  file(REMOVE_RECURSE "${_src_apt}")
  file(MAKE_DIRECTORY "${_src_apt}/sources.list.d" "${_src_apt}/lists/partial"
    "${_src_apt}/cache/archives/partial" "${_src_apt}/source")
  file(WRITE "${_src_apt}/sources.list"
    "# From ${_src_system_list} and ${_src_system_parts}/*.list, as deb-src.\n${_src_one_line}")
  if(NOT _src_deb822 STREQUAL "")
    file(WRITE "${_src_apt}/sources.list.d/system.sources"
      "# From ${_src_system_parts}/*.sources, as deb-src.\n\n${_src_deb822}")
  endif()
  file(WRITE "${_src_apt}/apt.conf"
    "#clear APT::Update::Pre-Invoke;\n#clear APT::Update::Post-Invoke;\n#clear APT::Update::Post-Invoke-Success;\n")
  set(_src_apt_options
    -c "${_src_apt}/apt.conf"
    -o "Dir::Etc::SourceList=${_src_apt}/sources.list"
    -o "Dir::Etc::SourceParts=${_src_apt}/sources.list.d"
    -o "Dir::State::Lists=${_src_apt}/lists"
    -o "Dir::Cache=${_src_apt}/cache")

  message(STATUS "${package}: apt-get update (deb-src entries in ${_src_apt})")
  execute_process(COMMAND "${LADDERSCOPE_APT_GET}" -q ${_src_apt_options} update
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${package}: `apt-get update` of the deb-src entries in ${_src_apt} failed:\n${output}")
  endif()

  message(STATUS "${package}: apt-get source ${package}=${version}")
  execute_process(
    COMMAND "${LADDERSCOPE_APT_GET}" -q ${_src_apt_options} source "${package}=${version}"
    WORKING_DIRECTORY "${_src_apt}/source"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${package}: `apt-get source ${package}=${version}` failed "
      "(`apt-cache showsrc ${package}` with the same -o options lists the versions the archive has):\n${output}")
  endif()

  # dpkg-source names the tree after the upstream version (no epoch, no
  # Debian revision).
  string(REGEX REPLACE "-[^-]+$" "" _src_upstream "${version}")
  string(REGEX REPLACE "^[0-9]+:" "" _src_upstream "${_src_upstream}")
  set(_src_extracted "${_src_apt}/source/${package}-${_src_upstream}")
  set(_src_changelog "")
  if(EXISTS "${_src_extracted}/debian/changelog")
    file(STRINGS "${_src_extracted}/debian/changelog" _src_changelog LIMIT_COUNT 1)
  endif()
  if(NOT _src_changelog MATCHES "^${package} \\(([^)]*)\\)"
     OR NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "${package}: apt-get source left no ${package} ${version} "
      "tree in ${_src_extracted}:\n${output}")
  endif()
  file(REMOVE_RECURSE "${unpacked}")
  file(RENAME "${_src_extracted}" "${unpacked}")
  file(REMOVE_RECURSE "${_src_apt}")
  message(STATUS "${package}: source package unpacked in ${unpacked}")
endfunction()
