# Cross build for the monitoring unit: 32-bit ARM, hard float (Debian armhf).
# Compiler: Debian's g++-arm-linux-gnueabihf; libraries: the :armhf packages (multiarch);
# tests run under qemu-arm. cmake/armhf-setup.sh installs all of it, and runs from here
# when something is missing.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEL_TARGET_TRIPLE})

get_filename_component(_zel_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZEL_ARMHF_SYSROOT "${_zel_source_dir}/build/armhf-sysroot" CACHE PATH
    "Unpacked armhf -dev packages that cannot be installed beside the native ones")

find_program(_zel_cross_cxx ${ZEL_TARGET_TRIPLE}-g++)
if(NOT _zel_cross_cxx OR NOT EXISTS "${ZEL_ARMHF_SYSROOT}/usr/lib/${ZEL_TARGET_TRIPLE}/cmake/yaml-cpp")
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/armhf-setup.sh" "${ZEL_ARMHF_SYSROOT}"
                  RESULT_VARIABLE _zel_setup_result)
  if(NOT _zel_setup_result EQUAL 0)
    message(FATAL_ERROR "armhf set-up failed; run: bash cmake/armhf-setup.sh")
  endif()
  unset(_zel_cross_cxx CACHE)
  find_program(_zel_cross_cxx ${ZEL_TARGET_TRIPLE}-g++ REQUIRED)
endif()

set(CMAKE_C_COMPILER ${ZEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_TARGET_TRIPLE}-g++)
set(CMAKE_STRIP ${ZEL_TARGET_TRIPLE}-strip CACHE FILEPATH "")

# The target faults on unaligned access: any cast that raises the alignment of a pointer
# is an error here (records are read through byte helpers, never through casts).
# -Wno-psabi: GCC notes on every std::vector of a template type that ARM's parameter
# passing changed in GCC 7.1; all of this build uses the one ABI, so the note says nothing.
set(CMAKE_C_FLAGS_INIT "-Wcast-align=strict -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wcast-align=strict -Wno-psabi")

# Target libraries come from the multiarch paths (/usr/lib/arm-linux-gnueabihf, found
# through CMAKE_LIBRARY_ARCHITECTURE) and from the unpacked sysroot; programs are the
# build machine's.
list(APPEND CMAKE_PREFIX_PATH "${ZEL_ARMHF_SYSROOT}/usr")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (libmodbus) reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${ZEL_ARMHF_SYSROOT}/usr/lib/${ZEL_TARGET_TRIPLE}/pkgconfig:/usr/lib/${ZEL_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest and the build run target programs through the emulator, with the target's own
# multiarch run time (libc6:armhf's loader in /lib). Not -L /usr/arm-linux-gnueabihf: that
# loader is the cross libc's, a different build from the multiarch libc.so.6 that it then
# loads, and the pair crashes in pthread_create.
find_program(ZEL_QEMU_ARM qemu-arm)
if(ZEL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZEL_QEMU_ARM};-L;/")
endif()
