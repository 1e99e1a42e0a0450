# Run by CPack on the staged files before it packs them: the program loses
# the compiler's .comment section as well, as dh_strip strips it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(rubrica_strip strip)
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${rubrica_strip} --remove-section=.comment --remove-section=.note "${program}"
        RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "could not strip ${program}")
    endif()
endforeach()
