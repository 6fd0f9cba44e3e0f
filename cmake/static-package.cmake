# The static tarball, markmend-<version>-x86_64-linux.tar.gz, which
# tools/build-static.sh packs from the install tree of a fully static build
# (MARKMEND_FULLY_STATIC):
#   bin/markmend, bin/markmend-cc    linked with every library inside
#   lib/locale/markmend_*.qm         the catalogues: MORVIKDIR is the tree
#   share/man/man1/                  the manual pages
#   README                           packaging/static/README.in
#   LICENSE                          markmend's licence
#   licenses/                        the notices of what the programs carry
# Here: the readme, the licence and the notices of the install tree.

include(${PROJECT_SOURCE_DIR}/cmake/static-qt-source.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)

# The Debian source packages of the libraries linked in, for the readme's
# notes on their corresponding source.
foreach(library glibc:libc6-dev)
    string(REPLACE ":" ";" library ${library})
    list(GET library 0 source)
    list(GET library 1 package)
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${package}
        OUTPUT_VARIABLE version ERROR_QUIET)
    if(NOT version)
        message(FATAL_ERROR "The static tarball names the source of ${source}, "
                            "but ${package} is not installed")
    endif()
    string(TOUPPER ${source} source)
    set(MARKMEND_${source}_SOURCE_VERSION ${version})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/static/README.in
    ${PROJECT_BINARY_DIR}/static-package/README @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/static-package/README ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)

# The C library (LGPL-2.1) and its other notices; Qt Core (LGPL-3, which adds
# to the GPL-3) with the code it carries; GCC's libstdc++ and libgcc.
markmend_install_notices(DESTINATION licenses
    /usr/share/common-licenses/LGPL-2.1 glibc-LGPL-2.1.txt
    /usr/share/doc/libc6/copyright glibc-copyright.txt
    /usr/share/common-licenses/LGPL-3 Qt-LGPL-3.txt
    /usr/share/common-licenses/GPL-3 GPL-3.txt
    /usr/share/doc/libqt6core6/copyright Qt-Core-copyright.txt
    /usr/share/doc/gcc-${MARKMEND_GCC_MAJOR}-base/copyright GCC-runtime-copyright.txt)
