# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: Qt's threads and C++ std::thread need it).
# For a program built against a Qt for Windows, give that Qt's prefix as
# KIRAKIRA_QT_WINDOWS_PREFIX (cache variable or environment variable): it joins
# the find root, so that find_package(Qt6) finds it and nothing of the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT KIRAKIRA_QT_WINDOWS_PREFIX AND DEFINED ENV{KIRAKIRA_QT_WINDOWS_PREFIX})
  set(KIRAKIRA_QT_WINDOWS_PREFIX "$ENV{KIRAKIRA_QT_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again: pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIRAKIRA_QT_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(KIRAKIRA_QT_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${KIRAKIRA_QT_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${KIRAKIRA_QT_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
