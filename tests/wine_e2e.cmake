# The Windows build's end-to-end tests: the pseudo-terminal harness is a Linux
# program, so it is built for the build machine as a project of its own, and
# drives rubrica.exe under wine.
include(ExternalProject)
ExternalProject_Add(wine_harness
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/wine-harness
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target wine_e2e_tests
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
add_dependencies(wine_harness rubrica page_holder console_parent)

add_test(NAME wine_e2e COMMAND ${CMAKE_BINARY_DIR}/wine-harness/tests/wine_e2e_tests)
set_tests_properties(wine_e2e PROPERTIES
    ENVIRONMENT "RUBRICA_PROGRAM=$<TARGET_FILE:rubrica>;RUBRICA_TEST_PAGE_HOLDER=$<TARGET_FILE:page_holder>;RUBRICA_TEST_CONSOLE_PARENT=$<TARGET_FILE:console_parent>;RUBRICA_TEST_LAUNCHER=${PROJECT_SOURCE_DIR}/cmake/wine-run ${RUBRICA_WINE_PREFIX}"
    FIXTURES_REQUIRED wine
    TIMEOUT 600)

# The wine server outlives each test by design; the run ends by stopping it.
add_test(NAME wine_server_stop COMMAND sh -c "WINEPREFIX='${RUBRICA_WINE_PREFIX}' wineserver -k || true")
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
