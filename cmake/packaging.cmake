# Debian package: `cpack -G DEB` in the build directory gives
# markmend_<version>_<arch>.deb. It holds the installation tree under
# /opt/morvik (bin/markmend, bin/markmend-cc, lib/locale/markmend_*.qm), so
# that MORVIKDIR=/opt/morvik serves, and what the system looks for elsewhere:
#   /usr/bin/markmend                      a /bin/sh script: MORVIKDIR=/opt/morvik where it is
#                                          unset or empty, then exec /opt/morvik/bin/markmend
#   /usr/bin/markmend-cc                   a symbolic link to /opt/morvik/bin/markmend-cc, which
#                                          gives markmend beside it its tree itself
#   /usr/share/man/man1/markmend.1.gz      the manual pages, compressed as Debian does
#   /usr/share/man/man1/markmend-cc.1.gz
#   /etc/profile.d/markmend.sh             MORVIKDIR for login shells where it is unset, for
#                                          /opt/morvik/bin/markmend called directly
#   /usr/share/doc/markmend/copyright      the licence (machine-readable form)
#   /usr/share/doc/markmend/changelog.gz
#   /usr/share/lintian/overrides/markmend  why the tree lies in /opt
# These files are the component "debian", which `cmake --install` leaves out;
# the package in turn leaves out the plain manual page of the tree.

set(MARKMEND_DEB_PREFIX /opt/morvik)
set(markmend_debian_sources ${PROJECT_SOURCE_DIR}/packaging/debian)
set(markmend_debian_build ${PROJECT_BINARY_DIR}/debian)

set(CPACK_GENERATOR DEB)
# Quotes and backslashes in the values below reach the package as written.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME markmend)
set(CPACK_PACKAGE_VENDOR Morvik)
set(CPACK_PACKAGE_CONTACT "Morvik markmend developers <markmend@morvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# A line that starts with two blanks is shown as it stands.
set(CPACK_PACKAGE_DESCRIPTION [[
markmend is a filter between a C or C++ preprocessor and the tools that
read preprocessed text. It copies its input to its output and rewrites
every line marker, such as
  # 12 "file.c" 1 3
into the standard directive
  #line 12 "file.c"

The compiler launcher markmend-cc, put in front of the compiler in a build
(markmend-cc gcc -c f.c -o f.o), keeps beside every object f.o its
preprocessed text with #line directives, f.o.pp, made with the compile's
own flags.

The programs and the message catalogues lie under /opt/morvik
(bin/markmend, bin/markmend-cc, lib/locale). The package also installs the
command /usr/bin/markmend, a small script that sets MORVIKDIR=/opt/morvik
where it is unset or empty and runs /opt/morvik/bin/markmend, so that
markmend works in every shell, the command /usr/bin/markmend-cc, the manual
pages markmend(1) and markmend-cc(1), and /etc/profile.d/markmend.sh, which
sets MORVIKDIR=/opt/morvik for login shells where it is not set already, for
those who call /opt/morvik/bin/markmend directly.]])
set(CPACK_PACKAGING_INSTALL_PREFIX ${MARKMEND_DEB_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (package dpkg-dev) reads the libraries the binary links,
# the C library alone, into the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# As Debian does for static links, Built-Using names the source of the Qt
# Core inside; CPack writes no such field itself, so it follows the Source
# field on a line of its own.
include(${PROJECT_SOURCE_DIR}/cmake/static-qt-source.cmake)
set(CPACK_DEBIAN_PACKAGE_SOURCE
    "${CPACK_PACKAGE_NAME}\nBuilt-Using: qt6-base (= ${MARKMEND_QT_SOURCE_VERSION})")
set(CPACK_STRIP_FILES ON)
# The tree without its plain manual page, then the files of the system.
set(CPACK_INSTALL_CMAKE_PROJECTS
    ${PROJECT_BINARY_DIR} ${PROJECT_NAME} Unspecified /
    ${PROJECT_BINARY_DIR} ${PROJECT_NAME} debian /)
# Removing the package keeps an edited profile script; purging removes it.
file(WRITE ${markmend_debian_build}/conffiles "/etc/profile.d/markmend.sh\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${markmend_debian_build}/conffiles)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${markmend_debian_sources}/changelog markmend_changelog_head LIMIT_COUNT 1)
if(NOT markmend_changelog_head MATCHES "^markmend \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog begins with '${markmend_changelog_head}', "
                        "not with an entry for version ${PROJECT_VERSION}")
endif()

# The copyright file carries the text of LICENSE in the machine-readable
# form: every line indented by one blank, an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE markmend_licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" markmend_licence "${markmend_licence}")
string(REGEX REPLACE "\n$" "" markmend_licence "${markmend_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" markmend_licence "${markmend_licence}")
string(REPLACE "\n" "\n " MARKMEND_LICENCE_BODY " ${markmend_licence}")
# Then the parts of Qt Core, of the libraries inside it and of the C++
# runtime that the program carries, with their licences.
configure_file(${markmend_debian_sources}/copyright-static.in
               ${markmend_debian_build}/copyright-static @ONLY)
file(READ ${markmend_debian_build}/copyright-static MARKMEND_STATIC_COPYRIGHT)
string(REGEX REPLACE "\n$" "" MARKMEND_STATIC_COPYRIGHT "${MARKMEND_STATIC_COPYRIGHT}")
configure_file(${markmend_debian_sources}/copyright.in ${markmend_debian_build}/copyright @ONLY)
configure_file(${markmend_debian_sources}/markmend.sh.in ${markmend_debian_build}/markmend.sh @ONLY)
# Build trees from before the script held a symbolic link in its place,
# which configure_file would follow.
if(IS_SYMLINK ${markmend_debian_build}/markmend)
    file(REMOVE ${markmend_debian_build}/markmend)
endif()
configure_file(${markmend_debian_sources}/markmend.in ${markmend_debian_build}/markmend @ONLY)

# gzip -9n: the strongest compression, without a name or time stamp, so that
# the same sources give the same bytes.
set(markmend_compressed ${markmend_debian_build}/changelog.gz ${markmend_debian_build}/markmend.1.gz
    ${markmend_debian_build}/markmend-cc.1.gz)
add_custom_command(OUTPUT ${markmend_compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${markmend_debian_sources}/changelog
            ${PROJECT_SOURCE_DIR}/doc/markmend.1 ${PROJECT_SOURCE_DIR}/doc/markmend-cc.1
            ${markmend_debian_build}
    COMMAND gzip -9nf ${markmend_debian_build}/changelog ${markmend_debian_build}/markmend.1
            ${markmend_debian_build}/markmend-cc.1
    DEPENDS ${markmend_debian_sources}/changelog ${PROJECT_SOURCE_DIR}/doc/markmend.1
            ${PROJECT_SOURCE_DIR}/doc/markmend-cc.1
    COMMENT "Compressing the changelog and the manual pages for the Debian package"
    VERBATIM)
add_custom_target(markmend_debian_files ALL DEPENDS ${markmend_compressed})

set(markmend_debian_install COMPONENT debian EXCLUDE_FROM_ALL)
install(PROGRAMS ${markmend_debian_build}/markmend DESTINATION /usr/bin ${markmend_debian_install})
# The launcher on PATH is the program itself, by a link: it finds markmend
# and its tree beside the file it links to, and a script would cost each
# compile a shell's start.
file(CREATE_LINK ${MARKMEND_DEB_PREFIX}/bin/markmend-cc ${markmend_debian_build}/markmend-cc SYMBOLIC)
install(FILES ${markmend_debian_build}/markmend-cc DESTINATION /usr/bin ${markmend_debian_install})
install(FILES ${markmend_debian_build}/markmend.1.gz ${markmend_debian_build}/markmend-cc.1.gz
        DESTINATION /usr/share/man/man1 ${markmend_debian_install})
install(FILES ${markmend_debian_build}/markmend.sh DESTINATION /etc/profile.d ${markmend_debian_install})
install(FILES ${markmend_debian_build}/copyright ${markmend_debian_build}/changelog.gz
        DESTINATION /usr/share/doc/markmend ${markmend_debian_install})
install(FILES ${markmend_debian_sources}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME markmend ${markmend_debian_install})

# What the package build needs, checked before it starts.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_prerequisites.cmake)
include(CPack)
