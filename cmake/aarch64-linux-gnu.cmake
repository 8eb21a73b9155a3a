# Cross-build for 64-bit Arm Linux with Debian's aarch64 toolchain and its multiarch packages (libtbb-dev:arm64,
# libgtest-dev:arm64), whose headers live in /usr/include and libraries in /usr/lib/aarch64-linux-gnu. Tests,
# and the child programs tests start, run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Only the target's libraries and packages; programs (such as code generators) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(TARNNQ_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
# The emulated programs find the target's dynamic loader, C library and C++ runtime where the multiarch packages put
# them (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu: libc6:arm64 and libstdc++6:arm64 come with
# libtbb-dev:arm64), so qemu needs no -L prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNNQ_QEMU_AARCH64}")
