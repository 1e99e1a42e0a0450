# The catalogs of the program's own texts, one per language in po/LINGUAS,
# made with gettext's msgfmt and installed where the program looks for them:
# share/locale beside the bin/ it is installed in. On Windows the texts stay
# in English, so nothing is made there.
include(GNUInstallDirs)

# Where the build puts each language's catalog, as share/locale is laid out.
set(RUBRICA_CATALOG_FOLDER ${CMAKE_BINARY_DIR}/locale)
set(rubrica_catalogs "")
if(WIN32)
    return()
endif()

option(RUBRICA_TRANSLATIONS "Build and install the catalogs of the program's texts" ON)
if(NOT RUBRICA_TRANSLATIONS)
    return()
endif()
find_program(RUBRICA_MSGFMT msgfmt)
if(NOT RUBRICA_MSGFMT)
    message(FATAL_ERROR "msgfmt, which makes the translations, is not installed: install gettext "
        "(Debian: sudo apt install gettext), or configure with -DRUBRICA_TRANSLATIONS=OFF to build without them")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS rubrica_languages REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS po/LINGUAS)
foreach(language IN LISTS rubrica_languages)
    set(catalog ${RUBRICA_CATALOG_FOLDER}/${language}/LC_MESSAGES/rubrica.mo)
    # --check refuses a translation that drops a format or a line end its
    # English text has.
    add_custom_command(OUTPUT ${catalog}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${RUBRICA_CATALOG_FOLDER}/${language}/LC_MESSAGES
        COMMAND ${RUBRICA_MSGFMT} --check -o ${catalog} ${PROJECT_SOURCE_DIR}/po/${language}.po
        DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po VERBATIM)
    install(FILES ${catalog} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND rubrica_catalogs ${catalog})
endforeach()
add_custom_target(translations ALL DEPENDS ${rubrica_catalogs})

# The texts marked for translation, as xgettext finds them in the sources.
file(GLOB rubrica_translated_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/platform/*.cpp ${PROJECT_SOURCE_DIR}/src/platform/posix/*.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
set(RUBRICA_XGETTEXT_OPTIONS --language=C++ --keyword=translated --from-code=UTF-8 --add-comments=TRANSLATORS: --sort-by-file --add-location=file
    --package-name=rubrica --package-version=${PROJECT_VERSION} --msgid-bugs-address=
    "--copyright-holder=The rubrica developers")
find_program(RUBRICA_XGETTEXT xgettext)
find_program(RUBRICA_MSGMERGE msgmerge)
find_program(RUBRICA_MSGCMP msgcmp)

# For whoever changes a text: the template from the sources, and each
# catalog brought up to it, for its translator to finish.
if(RUBRICA_XGETTEXT AND RUBRICA_MSGMERGE)
    set(rubrica_update_commands
        COMMAND ${RUBRICA_XGETTEXT} ${RUBRICA_XGETTEXT_OPTIONS} -o po/rubrica.pot ${rubrica_translated_sources})
    foreach(language IN LISTS rubrica_languages)
        list(APPEND rubrica_update_commands
            COMMAND ${RUBRICA_MSGMERGE} --quiet --update --backup=none po/${language}.po po/rubrica.pot)
    endforeach()
    add_custom_target(update_translations ${rubrica_update_commands}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Taking the texts to translate from the sources into po/"
        VERBATIM)
endif()
