# cmake -DBUILD_DIR=... -DPACKAGE=... -DVERSION=... -P FetchDebianSource.cmake
# Unpacks the Debian source package PACKAGE at VERSION in BUILD_DIR/_deps, as
# the configure step does for zstd and ngtcp2 (cmake/DebianSource.cmake), for
# the libraries scripts/windows-tls-libs builds before configuring.
cmake_minimum_required(VERSION 3.25)
set(CMAKE_BINARY_DIR "${BUILD_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/../DebianSource.cmake)
ladderscope_debian_source(${PACKAGE} "${VERSION}" _unpacked)
