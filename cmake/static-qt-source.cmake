# What the static programs carry besides markmend's own code, for the
# notices of the Debian package and of the static tarball:
#   MARKMEND_QT_VERSION         the version of the static Qt Core
#   MARKMEND_QT_SOURCE_VERSION  the version of Debian's source package qt6-base
#                               that tools/build-qt.sh built it from, which it
#                               writes first into the tree's .markmend-key
#   MARKMEND_GCC_MAJOR          the major version of GCC, whose C++ runtime
#                               is linked in
get_filename_component(markmend_qt_prefix "${Qt6Core_DIR}/../../.." ABSOLUTE)
if(NOT EXISTS ${markmend_qt_prefix}/.markmend-key)
    message(FATAL_ERROR "The static Qt Core at ${markmend_qt_prefix} was not built by "
                        "tools/build-qt.sh: its source version is unknown")
endif()
file(STRINGS ${markmend_qt_prefix}/.markmend-key MARKMEND_QT_SOURCE_VERSION LIMIT_COUNT 1)
if(NOT MARKMEND_QT_SOURCE_VERSION MATCHES "^${Qt6Core_VERSION}[+~-]")
    message(FATAL_ERROR "The Qt Core tree at ${markmend_qt_prefix} names the source version "
                        "'${MARKMEND_QT_SOURCE_VERSION}', which is not Qt ${Qt6Core_VERSION}")
endif()
set(MARKMEND_QT_VERSION ${Qt6Core_VERSION})
string(REGEX MATCH "^[0-9]+" MARKMEND_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
