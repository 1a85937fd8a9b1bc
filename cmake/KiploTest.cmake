# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# kiplo_add_test(NAME SOURCES src... [LIBS lib...] [OWN_MAIN] [PLAIN])
# One test executable. By default CTest runs it inside a private mount namespace
# (label "namespace", needs root) so that fixed paths (/tmp/__kplog.txt,
# /Library/Preferences, the temporary folder) are never touched on the real
# machine. A PLAIN test touches no fixed path: it runs as any user, with a
# temporary folder of its own (label "plain").
find_package(GTest REQUIRED)

function(kiplo_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN;PLAIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zolib::zolib kiplo_test_support GTest::gtest ${ARG_LIBS})
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(ARG_PLAIN)
        add_test(NAME ${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/plain.sh $<TARGET_FILE:${name}>)
        set(label plain)
    else()
        add_test(NAME ${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/private-ns.sh
                         ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} -- $<TARGET_FILE:${name}>)
        set(label namespace)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS ${label}
        ENVIRONMENT "KIPLO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KIPLO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Every *_test.cpp in a folder becomes its own executable, named after the
# folder and the file: tests/zolib/FSHelper_test.cpp -> zolib_FSHelper_test.
# The files named in PLAIN (without _test.cpp: FSHelper) are plain tests.
function(kiplo_add_tests_in_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS;PLAIN" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(test ${tests})
        get_filename_component(base ${test} NAME_WE)
        string(REGEX REPLACE "_test$" "" area ${base})
        set(plain "")
        if(area IN_LIST ARG_PLAIN)
            set(plain PLAIN)
        endif()
        kiplo_add_test(${prefix}_${base} SOURCES ${test} LIBS ${ARG_LIBS} ${plain})
    endforeach()
endfunction()
