# What `cmake --install` puts where, and the packages CPack makes of it: a
# .deb on Linux, a .zip for Windows, and the sources.
include(GNUInstallDirs)

# Folders as a distribution wants them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# CPack makes some of the staged folders itself, and the members of a .deb,
# with the umask's permissions.
# The program stripped as dh_strip does, of the compiler's comment too.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-permissions.cmake
    ${CMAKE_CURRENT_LIST_DIR}/package-strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-modes.cmake)
# The tools each package needs, checked before it is made.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-checks.cmake)
# For the packages' time stamp where no SOURCE_DATE_EPOCH is given: the
# source folder, for the time of its last commit, and, outside git (a
# source tarball), the newest release's day, as seconds since 1970.
set(CPACK_RUBRICA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" rubrica_release_day ${RUBRICA_RELEASE_DATE})
# Days from the civil date, as Howard Hinnant's days_from_civil counts them.
set(rubrica_year ${CMAKE_MATCH_1})
math(EXPR rubrica_month "${CMAKE_MATCH_2}")
math(EXPR rubrica_day "${CMAKE_MATCH_3}")
if(rubrica_month LESS_EQUAL 2)
    math(EXPR rubrica_year "${rubrica_year} - 1")
    math(EXPR rubrica_month_from_march "${rubrica_month} + 9")
else()
    math(EXPR rubrica_month_from_march "${rubrica_month} - 3")
endif()
math(EXPR rubrica_era "${rubrica_year} / 400")
math(EXPR rubrica_year_of_era "${rubrica_year} - ${rubrica_era} * 400")
math(EXPR rubrica_day_of_year "(153 * ${rubrica_month_from_march} + 2) / 5 + ${rubrica_day} - 1")
math(EXPR rubrica_day_of_era
     "${rubrica_year_of_era} * 365 + ${rubrica_year_of_era} / 4 - ${rubrica_year_of_era} / 100 + ${rubrica_day_of_year}")
math(EXPR CPACK_RUBRICA_RELEASE_EPOCH "(${rubrica_era} * 146097 + ${rubrica_day_of_era} - 719468) * 86400")
set(rubrica_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Whoever signs a release puts their name on the .deb, as for Debian's own
# tools; a build nobody signed says so. Read at every configure, so setting
# DEBFULLNAME and DEBEMAIL later still counts.
set(rubrica_unsigned "rubrica unsigned build <unsigned@release.invalid>")
set(RUBRICA_MAINTAINER "" CACHE STRING
    "Maintainer of the .deb, Name <address>; empty: DEBFULLNAME and DEBEMAIL, else an unsigned build")
if(RUBRICA_MAINTAINER AND NOT RUBRICA_MAINTAINER STREQUAL rubrica_unsigned)
    set(rubrica_maintainer "${RUBRICA_MAINTAINER}")
elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(rubrica_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(rubrica_maintainer "${rubrica_unsigned}")
endif()
set(RUBRICA_HOMEPAGE "" CACHE STRING "Home page of the .deb, where the project has one")

if(WIN32)
    # For Windows users: the note, in Italian and English, and the licence,
    # with the line ends Notepad expects, in one folder named for the version,
    # so that "Extract here" makes one folder.
    set(rubrica_zip_folder rubrica-${PROJECT_VERSION})
    foreach(text IN ITEMS packaging/LEGGIMI.txt:LEGGIMI.txt LICENSE:LICENSE.txt)
        string(REPLACE ":" ";" text "${text}")
        list(GET text 0 source)
        list(GET text 1 target)
        file(READ ${source} content)
        string(CONFIGURE "${content}" content @ONLY)
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target} "${content}")
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target} DESTINATION ${rubrica_zip_folder}
            PERMISSIONS ${rubrica_file_permissions})
    endforeach()
    install(TARGETS rubrica RUNTIME DESTINATION ${rubrica_zip_folder})
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x86_64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    # The manual page carries the project's version and release date.
    configure_file(docs/rubrica.1.in rubrica.1 @ONLY)
    # The .deb's changelog, in Debian's form, from the upstream CHANGELOG.md.
    include(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
    rubrica_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    # The README and HACKING as they are installed: compressed, as Debian
    # wants documents of more than 4 kB, so their links to each other lead
    # to the compressed files. Read again whenever either changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md HACKING.md)
    foreach(document README.md HACKING.md)
        file(READ ${PROJECT_SOURCE_DIR}/${document} text)
        string(REPLACE "](README.md)" "](README.md.gz)" text "${text}")
        string(REPLACE "](HACKING.md)" "](HACKING.md.gz)" text "${text}")
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${document} "${text}")
    endforeach()
    # Debian wants the manual page, the changelog and the long documents
    # compressed, reproducibly.
    find_program(GZIP gzip REQUIRED)
    foreach(document rubrica.1 changelog README.md HACKING.md)
        add_custom_command(OUTPUT ${document}.gz
            COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/${document} > ${document}.gz
            DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${document} VERBATIM)
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS rubrica.1.gz changelog.gz README.md.gz HACKING.md.gz)

    install(TARGETS rubrica RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rubrica.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${rubrica_file_permissions})
    # The README points to these two.
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz ${CMAKE_CURRENT_BINARY_DIR}/HACKING.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${rubrica_file_permissions})
    install(FILES bench/results.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench PERMISSIONS ${rubrica_file_permissions})
    install(FILES docs/page.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs PERMISSIONS ${rubrica_file_permissions})
    # Debian's own formats: in the .deb only, never in a plain `cmake --install`.
    install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${rubrica_file_permissions}
        COMPONENT debian EXCLUDE_FROM_ALL)

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL Unspecified debian)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${rubrica_maintainer}")
    if(RUBRICA_HOMEPAGE)
        set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${RUBRICA_HOMEPAGE}")
    endif()
endif()
set(CPACK_PACKAGE_NAME rubrica)
set(CPACK_PACKAGE_VENDOR "The rubrica developers")
set(CPACK_PACKAGE_CONTACT "${rubrica_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/packages)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The upstream tarball, as a distribution takes it: exactly the files the
# checked-out commit tracks, whatever else the folder holds and wherever it
# is, under rubrica-VERSION/. git writes the same bytes for the same commit
# on any machine, whatever the umask.
find_package(Git QUIET)
if(GIT_FOUND)
    set(rubrica_source_package ${CPACK_PACKAGE_DIRECTORY}/rubrica-${PROJECT_VERSION}.tar.gz)
    add_custom_target(source_package
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CPACK_PACKAGE_DIRECTORY}
        COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} -c tar.umask=022 archive --format=tar.gz
            --prefix=rubrica-${PROJECT_VERSION}/ --output=${rubrica_source_package} HEAD
        COMMENT "Packing the tracked files of the checked-out commit into ${rubrica_source_package}"
        VERBATIM)
endif()
