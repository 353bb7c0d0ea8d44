# Builds txfilter for 32-bit Windows: txfilter.dll with its import library,
# and the Windows forms of the small hosts, with the MinGW-w64 cross
# compilers (Debian's g++-mingw-w64-i686; the POSIX-thread forms, whose C++
# library has std::thread). Every program and the DLL link their runtime
# statically, so they need nothing but the system's own DLLs.
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/i686-w64-mingw32.cmake
#
# The tests of this build run the programs under Wine (tests/windows/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No time stamp in the files made, so that the same source builds the same
# bytes; the C and C++ runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
