# The settings of a cross build for 64-bit Windows against a static Qt Core
# for MinGW-w64, as an initial cache (cmake -C), given the Qt's prefix first:
#   cmake -DMARKMEND_MINGW_QT=<prefix> -C cmake/mingw-w64-qt.cmake -S . -B build-windows
# Qt's toolchain file finds Qt and loads the project's own for the compilers
# (mingw-w64-x86_64.cmake); Debian's moc and lrelease serve as host tools.
# tools/build-windows.sh and the tests under Wine (tests/wine/) both build so.
if(NOT MARKMEND_MINGW_QT)
    message(FATAL_ERROR "give -DMARKMEND_MINGW_QT=<prefix of a static Qt Core for MinGW-w64> before -C")
endif()
set(CMAKE_TOOLCHAIN_FILE ${MARKMEND_MINGW_QT}/lib/cmake/Qt6/qt.toolchain.cmake CACHE FILEPATH "")
set(QT_CHAINLOAD_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake CACHE FILEPATH "")
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
