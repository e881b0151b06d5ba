# The core stays below the window: run with
#   cmake -DSRC=<src folder> -DQTCORE_INCLUDE=<QtCore header folder> [-DSTAMP=<file>] -P check-layers.cmake
#
# The core is every file in a subsystem's core/ folder and in fs/. A core
# file includes, of this program, only core/ and fs/ headers, and fs/ only
# its own; of Qt, only Qt Core (a bare <QName> header must be one that
# QTCORE_INCLUDE holds, a <QtModule/...> header must be QtCore's). Fails,
# naming each offending line, when one does not; writes STAMP when all hold.
cmake_minimum_required(VERSION 3.21)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "check-layers: SRC must name the source folder")
endif()
if(NOT QTCORE_INCLUDE OR NOT IS_DIRECTORY "${QTCORE_INCLUDE}")
  message(FATAL_ERROR "check-layers: QTCORE_INCLUDE must name the QtCore header folder")
endif()

file(GLOB_RECURSE core_files RELATIVE "${SRC}" LIST_DIRECTORIES false
     "${SRC}/*/core/*.h" "${SRC}/*/core/*.cpp" "${SRC}/fs/*.h" "${SRC}/fs/*.cpp")
list(SORT core_files)

set(violations "")
foreach(rel IN LISTS core_files)
  file(STRINGS "${SRC}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  string(REGEX MATCH "^fs/" in_fs "${rel}")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(in_fs)
        if(NOT header MATCHES "^fs/")
          string(APPEND violations "\n  ${rel}: ${line}    (fs/ includes only fs/)")
        endif()
      elseif(NOT header MATCHES "^fs/" AND NOT header MATCHES "^[A-Za-z0-9_]+/core/")
        string(APPEND violations "\n  ${rel}: ${line}    (the core includes only core/ and fs/)")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Qt[A-Za-z0-9]*)/[^>]+>")
      if(NOT CMAKE_MATCH_1 STREQUAL "QtCore")
        string(APPEND violations "\n  ${rel}: ${line}    (the core uses Qt Core only)")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z0-9]+)>")
      if(NOT EXISTS "${QTCORE_INCLUDE}/${CMAKE_MATCH_1}")
        string(APPEND violations "\n  ${rel}: ${line}    (not a Qt Core header: the core uses Qt Core only)")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "check-layers: the core includes what is above it:${violations}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
