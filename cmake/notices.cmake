# markmend_install_notices(DESTINATION <dir> <file> <name> [<file> <name>...]):
# installs each notice <file> of the system (a licence text, a Debian
# copyright file) as <dir>/<name>, for a package that carries the libraries
# they belong to; a notice that is missing stops the configuration.
function(markmend_install_notices keyword destination)
    set(notices ${ARGN})
    while(notices)
        list(POP_FRONT notices notice name)
        if(NOT EXISTS ${notice})
            message(FATAL_ERROR "${notice} is missing: the package needs it")
        endif()
        install(FILES ${notice} DESTINATION ${destination} RENAME ${name})
    endwhile()
endfunction()
