# Read by CPack once for each package it makes, before it makes it: the
# tools a package can't be made right without. A .deb without the shared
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
