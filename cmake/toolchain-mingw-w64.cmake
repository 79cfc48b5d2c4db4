# Cross build for 64-bit Windows with the MinGW-w64 compilers of the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NVN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${NVN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NVN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER  ${NVN_MINGW}-windres)
set(CMAKE_MC_COMPILER  ${NVN_MINGW}-windmc)
set(CMAKE_FIND_ROOT_PATH /usr/${NVN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run under Wine through a wrapper that keeps the prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
