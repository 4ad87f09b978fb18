# APP_VERSION: the release number and the eight-hex-digit short revision of the
# source, fixed at build time. A build outside git gets a fixed placeholder.
set(LADDERSCOPE_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/base/version_info.hpp)
add_custom_target(ladderscope_version
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${LADDERSCOPE_VERSION_HEADER}
    -DRELEASE=${PROJECT_VERSION}
    -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${LADDERSCOPE_VERSION_HEADER}
  COMMENT "Stamping the source revision")
