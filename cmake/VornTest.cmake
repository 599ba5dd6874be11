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
    target_link_libraries(tst_${unit} PRIVATE vorn_options Qt6::Test ${ARG_LIBS})
    target_include_directories(tst_${unit} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(tst_${unit} PRIVATE
        VORN_FIXTURES_DIR="${VORN_FIXTURES_DIR}" VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${unit} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:tst_${unit}>)
    set_tests_properties(${unit} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
