# Run by cpack before it builds the Debian package: the package's
# dependencies are read by dpkg-shlibdeps (package dpkg-dev), and CPack
# finds the binaries to read with `file` (package file). Without either,
# cpack would end with "Problem compressing the directory", the cause far
# above it.
cmake_policy(SET CMP0109 NEW)
set(missing)
foreach(program dpkg-shlibdeps file)
    find_program(markmend_found_${program} ${program})
    if(NOT markmend_found_${program})
        list(APPEND missing ${program})
    endif()
endforeach()
if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "The Debian package needs ${missing}: "
                        "sudo apt-get install dpkg-dev file (or bash tools/setup.sh --demo)")
endif()
