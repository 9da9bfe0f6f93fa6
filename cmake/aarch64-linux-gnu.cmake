# Cross build for Linux on aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The libraries the tests link come from Debian's arm64 packages installed beside the host's
# (multiarch: libgtest-dev:arm64, libsqlite3-dev:arm64), which CMake finds under
# /usr/lib/aarch64-linux-gnu. The tests run under qemu-user. The emulated programs take their C
# and C++ runtime from there too (libc6:arm64, libstdc++6:arm64): once multiarch has put an
# arm64 C library there, `-L /usr/aarch64-linux-gnu` would pair the cross compiler's dynamic
# loader with that other build of the C library, and threaded programs hang at their first thread.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
