# Cross-compiling for 64-bit Windows from Debian with MinGW-w64 (the posix thread
# model, Debian's g++-mingw-w64-x86-64-posix). The programs are linked statically,
# so each .exe runs on a bare Windows. Tests run under Wine through tools/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLQV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GLQV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLQV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${GLQV_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GLQV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees only the target's own packages (none, on a plain Debian).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${GLQV_MINGW}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
