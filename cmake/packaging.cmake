# Debian package: `cpack -G DEB` in the build directory gives
# markmend_<version>_<arch>.deb, which holds the installation tree under
# /opt/morvik (bin/markmend, lib/locale/markmend_*.qm, share/man/man1/markmend.1),
# so that MORVIKDIR=/opt/morvik serves.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME markmend)
set(CPACK_PACKAGE_VENDOR Morvik)
set(CPACK_PACKAGE_CONTACT "Morvik markmend developers <markmend@morvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rewrites preprocessor line markers into #line directives")
set(CPACK_PACKAGE_DESCRIPTION
    "markmend copies preprocessed C or C++ text and rewrites every line marker\n\
such as '# 12 file.c 1 3' into a #line directive.\n\
It is installed under /opt/morvik; set MORVIKDIR=/opt/morvik to run it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/morvik)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (package dpkg-dev) reads the libraries the binary links,
# Debian's Qt 6 Core among them, into the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
