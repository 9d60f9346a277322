# 32-bit Windows programs, as the vendor's driver library of that era is.
# Where the kernel runs 32-bit programs and wine32 is installed, pass
# -DCMAKE_CROSSCOMPILING_EMULATOR=wine to run the tests as well.
set(Q7341_MINGW_NO_EMULATOR ON)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(Q7341_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
