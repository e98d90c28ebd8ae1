# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the variant with POSIX threads
# so that std::thread works. The programs link the C and C++ runtimes statically: they run from a
# folder with nothing beside them but the sound bank.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LANTERNS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LANTERNS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LANTERNS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LANTERNS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LANTERNS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under Wine, headless and in the build's own Wine prefix, unless the caller names
# another runner.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
