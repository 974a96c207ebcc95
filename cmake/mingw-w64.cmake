# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (the POSIX-threads flavour,
# which gives std::thread and std::mutex). Used with -DVESPERIA_PORTABLE_ONLY=ON: only the portable
# core and the application modules are built, never the Linux backend.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESPERIA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESPERIA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESPERIA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VESPERIA_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VESPERIA_MINGW_TRIPLET})
# Programs run at build time are the build machine's; libraries and headers are Windows' only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs carry their runtime with them, so Wine needs no DLL from the compiler's folders.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
