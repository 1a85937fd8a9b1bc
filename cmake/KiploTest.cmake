# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# kiplo_add_test(NAME SOURCES src... [LIBS lib...] [OWN_MAIN])
# One test executable, run by CTest inside a private mount namespace so that
# fixed paths (/tmp/__kplog.txt, /Library/Preferences, the temporary folder)
# are never touched on the real machine.
find_package(GTest REQUIRED)

function(kiplo_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zolib::zolib kiplo_test_support GTest::gtest ${ARG_LIBS})
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/private-ns.sh
                     ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
        ENVIRONMENT "KIPLO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KIPLO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Every *_test.cpp in a folder becomes its own executable, named after the
# folder and the file: tests/zolib/FSHelper_test.cpp -> zolib_FSHelper_test.
function(kiplo_add_tests_in_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(test ${tests})
        get_filename_component(base ${test} NAME_WE)
        kiplo_add_test(${prefix}_${base} SOURCES ${test} LIBS ${ARG_LIBS})
    endforeach()
endfunction()
