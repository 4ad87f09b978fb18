# Cross-compiling the headless core for 64-bit Windows with Debian's
# mingw-w64 g++ (the posix thread model, which std::thread and std::mutex
# need), and running what it builds under Wine, so that ctest runs the test
# suites unchanged. scripts/windows-check sets WINEPREFIX to a prefix of the
# build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Libraries and headers come from the mingw-w64 tree and from what this
# build cross-compiles itself; host programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; every executable links statically (the C++ runtime,
# libgcc and winpthreads included), so it runs on a bare Windows and under a
# fresh Wine prefix without mingw's DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Asio and Beast objects outgrow the 32767 sections of a plain COFF object.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

find_program(LADDERSCOPE_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LADDERSCOPE_WINE})
