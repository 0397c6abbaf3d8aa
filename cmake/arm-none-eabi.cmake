# Cross build for the car's MCU: Kinetis K66F, Arm Cortex-M4F with single-precision FPU.
#
# Debian's gcc-arm-none-eabi with newlib (nano) and libstdc++ for newlib. The flags of the
# host build apply as well (cmake/Flags.cmake: -ffp-contract=off; rovik_strict: -Wall -Wextra
# -Werror). Every object is compiled with -fstack-usage and -fcallgraph-info so that
# target/tools/stack_report.py can bound the stack of the main thread and of the interrupts.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# The compiler checks link a bare-metal program without a startup: build a library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ROVIK_TARGET_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# -g: debug information in the ELF for a debugger (on the board's probe or the emulated chip's
# server); it changes no code, and the flashed image (.bin) is the same without it.
set(ROVIK_TARGET_COMMON_FLAGS
    "${ROVIK_TARGET_CPU_FLAGS} -g -ffunction-sections -fdata-sections -ffp-contract=off \
-fstack-usage -fcallgraph-info=su,da")

set(CMAKE_C_FLAGS_INIT "${ROVIK_TARGET_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${ROVIK_TARGET_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${ROVIK_TARGET_CPU_FLAGS} -g")
# newlib-nano; the startup code is ours (no crt0), unused sections are dropped, map per image.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${ROVIK_TARGET_CPU_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections")

# Only the cross tools' own headers and libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
