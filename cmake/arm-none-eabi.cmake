# Cross toolchain for the LPC2368 (ARM7TDMI, ARM state).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")

# Nothing can be run on the host: test compiles build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -g adds debug sections only; the flashed bytes stay the same. Code goes
# a section per function, so that the linker drops what nothing calls; the
# variables of a module stay in one section, so that the compiler reaches
# them from one anchor address instead of a literal per variable (the link
# drops no variable the program needs: it is optimised as a whole).
set(ZORILAN_ARM_FLAGS "-mcpu=arm7tdmi -marm -Os -g -ffreestanding -ffunction-sections")
set(CMAKE_C_FLAGS_INIT "${ZORILAN_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZORILAN_ARM_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi -marm -g")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
