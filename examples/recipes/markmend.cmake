# markmend_preprocess(<target> [ROOT <dir>])
#
# For every C and C++ source of <target>, the preprocessor's output with
# markmend's #line directives, made by the target `<target>_preprocessed`
# (built by default). With markmend on PATH and MORVIKDIR set, include this
# file and call the function after the target's properties are set:
#
#   include(markmend.cmake)
#   markmend_preprocess(app)
#
# Names: a source is named by its path below ROOT (default: the top source
# directory) with .pp appended, in the build directory of the calling
# CMakeLists.txt: src/util.c gives src/util.c.pp, src/util.cpp
# src/util.cpp.pp, and lib/core/util.c and lib/net/util.c stay apart. With a
# multi-configuration generator (Ninja Multi-Config, Visual Studio, Xcode)
# every configuration has its own: Debug/src/util.c.pp, Release/... Compile a
# .pp with -x c or -x c++ (`gcc -c -x c util.c.pp`).
#
# The source is preprocessed as the target compiles it, with the same
# compiler and:
#   - the configuration's flags (CMAKE_<LANG>_FLAGS and, for the
#     configuration being built, CMAKE_<LANG>_FLAGS_<CONFIG>: -DNDEBUG in
#     Release),
#   - the language standard of <LANG>_STANDARD and <LANG>_EXTENSIONS
#     (-std=c11, -std=gnu++17),
#   - the target's compile options, include directories and definitions,
#     those that its linked libraries pass on included.
# Not carried over: standards asked for only by target_compile_features,
# compile options of single source files, and $<COMPILE_LANGUAGE:...> in the
# target's options (CMake refuses it outside a compile step).
#
# Nothing is lost when a step fails: the preprocessor writes a file of its
# own instead of feeding a pipe (whose status would be markmend's alone),
# markmend writes a temporary, and only a run in which both succeeded renames
# it to the .pp. A failed step fails the build. The temporary is no
# byproduct: declared as one, it would be missing after every build, and
# Ninja would run the command again each time.
#
# Header changes reach the .pp: the preprocessor writes the headers it read
# into a depfile (-MD -MF), for the target named by -MQ, which quotes blanks
# and $ in a path as make and Ninja read them (-MT does not: a source path
# with a blank then gave a depfile that named another target). CMake reads
# it with every generator (3.20; 3.21 for the $<CONFIG> in its name).
cmake_minimum_required(VERSION 3.21)

find_program(MARKMEND markmend REQUIRED)

# The flags of `lang` that the compile line of `target` has before its
# definitions and include directories, as a list that may hold $<CONFIG>
# expressions, into the variable `out`.
function(markmend_compile_flags target lang out)
    separate_arguments(flags NATIVE_COMMAND "${CMAKE_${lang}_FLAGS}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(configs ${CMAKE_CONFIGURATION_TYPES})
    else()
        set(configs ${CMAKE_BUILD_TYPE})
    endif()
    foreach(config IN LISTS configs)
        string(TOUPPER "${config}" upper)
        separate_arguments(config_flags NATIVE_COMMAND "${CMAKE_${lang}_FLAGS_${upper}}")
        # Commas and > would end the expression early.
        string(REPLACE "," "$<COMMA>" config_flags "${config_flags}")
        string(REPLACE ">" "$<ANGLE-R>" config_flags "${config_flags}")
        list(APPEND flags "$<$<CONFIG:${config}>:${config_flags}>")
    endforeach()
    get_target_property(standard ${target} ${lang}_STANDARD)
    if(standard)
        get_target_property(extensions ${target} ${lang}_EXTENSIONS)
        if(extensions STREQUAL "extensions-NOTFOUND")
            set(extensions ${CMAKE_${lang}_EXTENSIONS_DEFAULT})
        endif()
        if(extensions)
            list(APPEND flags ${CMAKE_${lang}${standard}_EXTENSION_COMPILE_OPTION})
        else()
            list(APPEND flags ${CMAKE_${lang}${standard}_STANDARD_COMPILE_OPTION})
        endif()
    endif()
    list(APPEND flags "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>")
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(markmend_preprocess target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" ROOT "")
    if(NOT arg_ROOT)
        set(arg_ROOT ${CMAKE_SOURCE_DIR})
    endif()
    get_filename_component(root "${arg_ROOT}" ABSOLUTE)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(config_dir "$<CONFIG>/")
    else()
        set(config_dir "")
    endif()

    # The target's lists, each entry with its option; nothing when a list is
    # empty. COMMAND_EXPAND_LISTS makes one argument of each entry.
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(include_options "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>")
    set(definition_options "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>")

    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(outputs)
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_dir}")
        get_filename_component(extension "${path}" LAST_EXT)
        string(SUBSTRING "${extension}" 1 -1 extension)
        if(extension IN_LIST CMAKE_C_SOURCE_FILE_EXTENSIONS)
            set(lang C)
            set(intermediate_extension i)
        elseif(extension IN_LIST CMAKE_CXX_SOURCE_FILE_EXTENSIONS)
            set(lang CXX)
            set(intermediate_extension ii)
        else()
            continue()
        endif()
        if(NOT DEFINED flags_${lang})
            markmend_compile_flags(${target} ${lang} flags_${lang})
        endif()
        file(RELATIVE_PATH name "${root}" "${path}")
        if(name MATCHES "^\\.\\./")
            message(FATAL_ERROR "markmend_preprocess: ${path} lies outside ROOT ${root}")
        endif()
        # Relative to the build directory of the calling CMakeLists.txt, where
        # the commands run.
        set(output "${config_dir}${name}.pp")
        get_filename_component(output_dir "${CMAKE_CURRENT_BINARY_DIR}/${output}" DIRECTORY)
        add_custom_command(OUTPUT "${output}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
            COMMAND ${CMAKE_${lang}_COMPILER} "${flags_${lang}}"
                    "${definition_options}" "${include_options}"
                    -MD -MF "${output}.d" -MQ "${output}"
                    -E "${path}" -o "${config_dir}${name}.${intermediate_extension}"
            COMMAND ${MARKMEND} "${config_dir}${name}.${intermediate_extension}" "${output}.part"
            COMMAND ${CMAKE_COMMAND} -E rename "${output}.part" "${output}"
            DEPENDS "${path}"
            DEPFILE "${output}.d"
            BYPRODUCTS "${config_dir}${name}.${intermediate_extension}"
            COMMENT "Preprocessing ${name} and rewriting its line markers"
            COMMAND_EXPAND_LISTS
            VERBATIM)
        list(APPEND outputs "${output}")
    endforeach()
    add_custom_target(${target}_preprocessed ALL DEPENDS ${outputs})
endfunction()
