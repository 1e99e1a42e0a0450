# Fails unless every catalog in po/ translates every text the sources mark,
# so that a new or changed text can't reach a release in English alone.
#
# cmake -DXGETTEXT=... -DMSGCMP=... -DSOURCE_DIR=... -DWORK_DIR=...
#       "-DOPTIONS=..." "-DSOURCES=..." "-DLANGUAGES=..." -P check-translations.cmake
set(template ${WORK_DIR}/rubrica-check.pot)
execute_process(COMMAND ${XGETTEXT} ${OPTIONS} -o ${template} ${SOURCES}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE extracted ERROR_VARIABLE extraction_messages)
if(NOT extracted EQUAL 0)
    message(FATAL_ERROR "xgettext failed: ${extraction_messages}")
endif()
foreach(language IN LISTS LANGUAGES)
    # Untranslated texts count as missing.
    execute_process(COMMAND ${MSGCMP} po/${language}.po ${template}
        WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE compared ERROR_VARIABLE differences)
    if(NOT compared EQUAL 0)
        message(FATAL_ERROR "po/${language}.po does not translate every text of the sources "
            "(build the update_translations target, then translate what it marks):\n${differences}")
    endif()
endforeach()
