# Run by CPack on the packages it made. CPack writes the three members of a
# .deb's ar archive with the modes the umask gave their files; a .deb must
# be the same bytes whatever the umask, so each gets the mode dpkg-deb
# itself writes, 100644, in place.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" package_size)
    # Past the archive's 8-byte signature, a 60-byte header before each
    # member: the mode at byte 40 of it, the size at byte 48.
    set(header 8)
    while(header LESS package_size)
        file(READ "${package}" member_size OFFSET ${header} LIMIT 60)
        string(SUBSTRING "${member_size}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        math(EXPR mode_at "${header} + 40")
        execute_process(
            COMMAND sh -c "printf '100644  ' | dd of=\"$0\" bs=1 seek=$1 conv=notrunc status=none" "${package}" ${mode_at}
            RESULT_VARIABLE patched)
        if(NOT patched EQUAL 0)
            message(FATAL_ERROR "could not set the member modes of ${package}")
        endif()
        # Members start at even offsets.
        math(EXPR header "${header} + 60 + ${member_size} + (${member_size} % 2)")
    endwhile()
endforeach()
