# Builds txfilter for 32-bit x86 (i386) with the host's own compilers, which
# make 32-bit code with -m32: GCC with g++-multilib, or clang. The filter's
# records keep their 32-bit layout only in such a build, so the project
# refuses any other (see CMakeLists.txt).
#
#   cmake -S . -B build -G Ninja --toolchain cmake/i386-linux-gnu.cmake
#
# Libraries are looked for, and installed (GNUInstallDirs, prefix /usr), in
# Debian's i386 multiarch folder.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
