# Installing the viewer as a desktop application: `cmake --install` puts the
# program, its desktop entry, its icon in the hicolor theme at the usual sizes
# and its AppStream metadata in their standard places under the prefix, and
# `cpack -G DEB` packs the same into a .deb whose dependencies are worked out
# from the shared libraries the program links (dpkg-shlibdeps).
include(GNUInstallDirs)

set(LADDERSCOPE_APP_ID com.orvane.ladderscope)

# The icon is the one the program draws for its window (app/window/gtk/app_icon.cpp),
# written out as PNG files at build time.
pkg_check_modules(LADDERSCOPE_ICON REQUIRED IMPORTED_TARGET gdk-3.0 gdk-pixbuf-2.0 cairo)
add_executable(ladderscope_icon_writer
  ${CMAKE_SOURCE_DIR}/packaging/icon_writer.cpp
  ${CMAKE_SOURCE_DIR}/app/window/gtk/app_icon.cpp)
target_include_directories(ladderscope_icon_writer PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(ladderscope_icon_writer PRIVATE PkgConfig::LADDERSCOPE_ICON)
ladderscope_warnings(ladderscope_icon_writer)

set(LADDERSCOPE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(icon_dir ${CMAKE_BINARY_DIR}/packaging/icons/hicolor)
set(icon_files "")
foreach(size IN LISTS LADDERSCOPE_ICON_SIZES)
  list(APPEND icon_files ${icon_dir}/${size}x${size}/apps/${LADDERSCOPE_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND ladderscope_icon_writer ${icon_dir} ${LADDERSCOPE_APP_ID} ${LADDERSCOPE_ICON_SIZES}
  DEPENDS ladderscope_icon_writer
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(ladderscope_icons ALL DEPENDS ${icon_files})

configure_file(${CMAKE_SOURCE_DIR}/packaging/${LADDERSCOPE_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/${LADDERSCOPE_APP_ID}.metainfo.xml @ONLY)

install(TARGETS ladderscope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${LADDERSCOPE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${LADDERSCOPE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${icon_dir} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_PACKAGE_NAME ladderscope)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvane <support@orvane.io>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Mesa's drivers for the web view's OpenGL, and a Secret Service for the API key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, gnome-keyring")
include(CPack)
