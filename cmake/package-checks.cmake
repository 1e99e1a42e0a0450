# Read by CPack once for each package it makes, before it makes it: the
# package's time stamp, and the tools a package can't be made right without.
#
# Two packages of one commit are the same bytes, told a time or not: with
# no SOURCE_DATE_EPOCH, the time of the last commit, as reproducible builds
# recommend, or, outside git, the newest release's day.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_RUBRICA_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE rubrica_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rubrica_no_git ERROR_QUIET)
    if(rubrica_no_git OR NOT rubrica_commit_time MATCHES "^[0-9]+$")
        set(rubrica_commit_time ${CPACK_RUBRICA_RELEASE_EPOCH})
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${rubrica_commit_time})
endif()
# A .deb without the shared
# libraries it needs in its Depends is worse than none, and CPack would
# make one with only a warning.
if(CPACK_GENERATOR STREQUAL "DEB")
    foreach(tool dpkg dpkg-shlibdeps file)
        find_program(rubrica_found_${tool} ${tool})
        if(NOT rubrica_found_${tool})
            message(FATAL_ERROR
                "The .deb needs `${tool}`, which is not on this machine. On Debian or Ubuntu: "
                "sudo apt install dpkg-dev file")
        endif()
    endforeach()
endif()
