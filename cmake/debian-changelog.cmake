# Debian's changelog form of CHANGELOG.md, whose sections look like
#
#   ## 1.0.0 (Tue, 15 Dec 2026)
#
#   - A change, its lines after the first
#     indented by two spaces.
#
# The newest released section must be the project's version. A section
# with no version, as "## Unreleased" above it, holds changes no package
# has yet, and stays out.
function(rubrica_debian_changelog source target)
    file(STRINGS ${source} lines)
    set(changelog "")
    set(trailer "")
    set(in_a_release FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ([0-9.]+) \\((.+)\\)$")
            set(in_a_release TRUE)
            if(changelog STREQUAL "" AND NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
                message(FATAL_ERROR "${source}: the newest section is ${CMAKE_MATCH_1}, the project ${PROJECT_VERSION}")
            endif()
            string(APPEND changelog "${trailer}rubrica (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
            set(trailer "\n -- ${rubrica_maintainer}  ${CMAKE_MATCH_2} 00:00:00 +0000\n\n")
        elseif(line MATCHES "^## ")
            set(in_a_release FALSE)
        elseif(NOT in_a_release)
            # An unreleased change: no package has it yet.
        elseif(line MATCHES "^- (.*)$")
            string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
        elseif(line MATCHES "^  +(.*)$")
            string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
    if(changelog STREQUAL "")
        message(FATAL_ERROR "${source} has no section for ${PROJECT_VERSION}")
    endif()
    string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
    file(WRITE ${target} "${changelog}${trailer}")
endfunction()
