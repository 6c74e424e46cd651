# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-thread
# compilers, whose C++ runtime has std::thread and friends).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HUEFRAME_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUEFRAME_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUEFRAME_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HUEFRAME_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${HUEFRAME_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HUEFRAME_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${HUEFRAME_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables and DLLs must run on a bare Windows: no libstdc++, libgcc or
# winpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Build-time generators (the icon maker) run here, on the build machine.
set(HUEFRAME_HOST_CXX c++ CACHE FILEPATH "The build machine's C++ compiler")

# Tests run through Wine.
find_program(HUEFRAME_WINE NAMES wine wine64)
if(HUEFRAME_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HUEFRAME_WINE})
endif()
