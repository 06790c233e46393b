# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu and
# the arm64 multiarch packages; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Plain qemu-aarch64 finds the multiarch arm64 C library under /lib; a -L
# pointing at the cross toolchain's sysroot would mix two C libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
