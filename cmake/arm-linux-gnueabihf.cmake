# Cross build for 32-bit Arm Linux (ARMv7-A with NEON, the 32-bit variant a
# device tree builds beside the 64-bit one) with Debian's
# g++-arm-linux-gnueabihf and the armhf multiarch packages; tests run under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Android's armv7-a-neon: the vector code gets NEON, as on a device.
set(CMAKE_C_FLAGS_INIT "-mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon")
# Plain qemu-arm finds the multiarch armhf C library under /lib.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
