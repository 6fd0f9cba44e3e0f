# The Windows program and what its zip holds (tools/build-windows.sh packs it):
#   bin/markmend.exe           one program that needs no DLL but Windows' own
#   lib/locale/markmend_*.qm   the catalogues, from the host's lrelease
#   README.txt                 packaging/windows/README.txt.in
#   LICENSE.txt                markmend's licence
#   licenses/                  the licences of what the static program carries
# The same sources give the same bytes from any checkout or build directory.

# The version resource and the manifest of each program (windows/markmend.rc.in,
# windows/markmend.exe.manifest.in): its name and what it does, the
# project's version, its vendor, and the copyright line of LICENSE.
if(MINGW)
    enable_language(RC)
    set(MARKMEND_VENDOR Morvik)
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE MARKMEND_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
    function(markmend_windows_resources program description)
        set(MARKMEND_PROGRAM ${program})
        set(MARKMEND_FILE_DESCRIPTION "${program}: ${description}")
        set(MARKMEND_MANIFEST ${PROJECT_BINARY_DIR}/windows-package/${program}.exe.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/windows/markmend.exe.manifest.in ${MARKMEND_MANIFEST}
            @ONLY)
        set(resources ${PROJECT_BINARY_DIR}/windows-package/${program}.rc)
        configure_file(${PROJECT_SOURCE_DIR}/windows/markmend.rc.in ${resources} @ONLY)
        target_sources(${program} PRIVATE ${resources})
        # windres names no dependency on the manifest that it embeds.
        set_source_files_properties(${resources} PROPERTIES OBJECT_DEPENDS ${MARKMEND_MANIFEST})
    endfunction()
    markmend_windows_resources(markmend "${PROJECT_DESCRIPTION}")
    markmend_windows_resources(markmend-cc
        "compiler launcher that keeps each object's preprocessed text with #line directives")
endif()

if(MINGW)
    # The C++ runtime, libgcc and winpthreads are linked in; the PE header
    # gets no time stamp. Stripped by the linker: strip would stamp it anew.
    target_link_options(markmend PRIVATE -static -s -Wl,--no-insert-timestamp)
endif()
# Nor does the build tree's path reach the objects (the checkout's is mapped
# for every build), wherever it lies.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(markmend_options INTERFACE "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

# What the Windows readme names: the Qt Core linked in, and its Debian source.
execute_process(COMMAND dpkg-query -W -f=\${source:Version} qt6-base-dev
    OUTPUT_VARIABLE MARKMEND_QT_SOURCE_VERSION ERROR_QUIET)
if(NOT MARKMEND_QT_SOURCE_VERSION)
    set(MARKMEND_QT_SOURCE_VERSION ${Qt6Core_VERSION})
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
    ${PROJECT_BINARY_DIR}/windows-package/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/windows-package/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# The notices of a cross build on Debian, from the packages that it took the
# libraries from: Qt Core (LGPL-3, which adds to the GPL-3) with its bundled
# zlib, PCRE2, double-conversion and the other code it carries; the
# MinGW-w64 runtime and winpthreads; GCC's libstdc++ and libgcc.
if(CMAKE_CROSSCOMPILING AND MINGW)
    include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
    markmend_install_notices(DESTINATION licenses
        /usr/share/common-licenses/LGPL-3 Qt-LGPL-3.txt
        /usr/share/common-licenses/GPL-3 GPL-3.txt
        /usr/share/doc/libqt6core6/copyright Qt-Core-copyright.txt
        /usr/share/doc/mingw-w64-x86-64-dev/copyright MinGW-w64-runtime-copyright.txt
        /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright GCC-runtime-copyright.txt)
endif()
