include(GoogleTest)

# tobrinka_add_test(<name> SOURCES <files...> LIBS <targets...> [LOCK <resource...>] [LABELS <l...>]
#                   [TIMEOUT <seconds>])
# Builds one GoogleTest program and registers each of its tests with ctest, each with a
# limit of TIMEOUT seconds (900 unless given).  Tests that start a private PostgreSQL
# server name the lock "pgserver" so that ctest never runs two of them at once; they also
# run through tests/support/isolated-server-test, which keeps them apart from every other
# server on the machine when they run as root.
function(tobrinka_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCK;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 900)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        TOBRINKA_APP_DIR="${TOBRINKA_APP_DIR}"
        TOBRINKA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TOBRINKA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${T_TIMEOUT})
    if(T_LOCK)
        list(APPEND props RESOURCE_LOCK "${T_LOCK}")
        if("pgserver" IN_LIST T_LOCK)
            set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                "${CMAKE_SOURCE_DIR}/tests/support/isolated-server-test")
        endif()
    endif()
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()
