# vorn_add_test(<unit> LIBS <targets...>): builds tests/tst_<unit>.cpp into build/bin and registers it
# with CTest on the offscreen platform, bounded in time so that a hang fails instead of blocking CI.
# WRAPPER <command...> runs the test through that command, for peers that must surround the process.
function(vorn_add_test unit)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;SOURCES;WRAPPER" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(tst_${unit} tst_${unit}.cpp ${ARG_SOURCES})
    set_target_properties(tst_${unit} PROPERTIES AUTOMOC ON)
    # The places of the checkout come from vorn_test_paths, so that the test's own unit is the same in every
    # clone and the compiler cache serves it.
    target_link_libraries(tst_${unit} PRIVATE vorn_options vorn_test_paths Qt6::Test ${ARG_LIBS})
    add_test(NAME ${unit} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:tst_${unit}>)
    set_tests_properties(${unit} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Qt's test library hands every test the places of its source and build folders (QT_TESTCASE_SOURCEDIR,
# QT_TESTCASE_BUILDDIR), for QFINDTESTDATA, which the tests do not use: with them every test unit would differ
# from clone to clone and never come from the compiler cache. The tests find their files through
# vorn_test_paths instead.
get_target_property(vorn_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER vorn_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(SOURCE|BUILD)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${vorn_qt_test_definitions}")
