# Removes a library that a program names but never calls from its list of
# needed libraries, so that the dynamic loader does not map it at each start.
#
#   cmake -DPROGRAM=path -DLIBRARY=soname -DPATCHELF=path -P drop-unused-library.cmake
#
# GNU ld decides which libraries are needed before it drops the unused
# sections: the program's Qt Core names libm in functions that the program
# never keeps, so ld lists it although no symbol of it is imported. The edit
# is checked by the dynamic loader itself (ldd -r binds every symbol): if
# any symbol comes from the library (a Qt Core of an earlier configuration,
# which a tree keeps until it is configured afresh), the program is left as
# it was linked, with a warning.
foreach(variable PROGRAM LIBRARY PATCHELF)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "drop-unused-library: ${variable} is not set")
    endif()
endforeach()
execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${LIBRARY}\\]")
    return()
endif()
set(edited "${PROGRAM}.without-library")
file(COPY_FILE "${PROGRAM}" "${edited}")
execute_process(COMMAND "${PATCHELF}" --remove-needed "${LIBRARY}" "${edited}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ldd -r "${edited}" OUTPUT_VARIABLE bound ERROR_VARIABLE bound_errors
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR "${bound}${bound_errors}" MATCHES "undefined symbol|not found")
    file(REMOVE "${edited}")
    message(WARNING "${PROGRAM} keeps ${LIBRARY}, which it calls; a Qt Core built "
                    "before tools/build-qt.sh left it out? tools/setup.sh configures "
                    "the tree afresh against the current one.\n${bound}${bound_errors}")
    return()
endif()
file(RENAME "${edited}" "${PROGRAM}")
