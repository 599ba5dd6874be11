# vorn_add_test(<unit> LIBS <targets...>): builds tests/tst_<unit>.cpp into build/bin and registers it
# with CTest on the offscreen platform, bounded in time so that a hang fails instead of blocking CI.
# WRAPPER <command...> runs the test through that command, for peers that must surround the process.
# THREADS marks a test whose unit starts threads of its own: scripts/test runs those again under ThreadSanitizer
# (the label "threads"; the target threaded_tests builds them and what they run).
add_custom_target(threaded_tests)

# In the ThreadSanitizer build (the tsan preset) every test runs with these options, and so do the programs it
# starts. Qt, Poco and the C++ library are not built for the sanitizer, which cannot see the atomics they
# synchronise with: what their own code does through the calls it intercepts (memcpy, free, the pthread calls
# inside QWaitCondition) is left out, while the locks they take still count, and every access of our code, all
# of it built for the sanitizer, is checked. A race fails its test (the sanitizer's exit status, 66).
set(vorn_test_environment QT_QPA_PLATFORM=offscreen)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    set(VORN_THREAD_SANITIZER ON)
    list(APPEND vorn_test_environment "TSAN_OPTIONS=ignore_noninstrumented_modules=1 second_deadlock_stack=1")
endif()

function(vorn_add_test unit)
    cmake_parse_arguments(ARG "THREADS" "TIMEOUT" "LIBS;SOURCES;WRAPPER" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(tst_${unit} tst_${unit}.cpp ${ARG_SOURCES})
    set_target_properties(tst_${unit} PROPERTIES AUTOMOC ON)
    # The places of the checkout come from vorn_test_paths, so that the test's own unit is the same in every
    # clone and the compiler cache serves it.
    target_link_libraries(tst_${unit} PRIVATE vorn_options vorn_test_paths Qt6::Test ${ARG_LIBS})
    if(VORN_THREAD_SANITIZER)
        target_link_libraries(tst_${unit} PRIVATE vorn_tsan_vfork)
    endif()
    add_test(NAME ${unit} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:tst_${unit}>)
    set_tests_properties(${unit} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${vorn_test_environment}")
    if(ARG_THREADS)
        set_tests_properties(${unit} PROPERTIES LABELS threads)
        add_dependencies(threaded_tests tst_${unit})
    endif()
endfunction()

# Qt's test library hands every test the places of its source and build folders (QT_TESTCASE_SOURCEDIR,
# QT_TESTCASE_BUILDDIR), for QFINDTESTDATA, which the tests do not use: with them every test unit would differ
# from clone to clone and never come from the compiler cache. The tests find their files through
# vorn_test_paths instead.
get_target_property(vorn_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER vorn_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(SOURCE|BUILD)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${vorn_qt_test_definitions}")
