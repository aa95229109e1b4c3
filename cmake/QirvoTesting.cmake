include(GoogleTest)
find_package(GTest REQUIRED)

# qirvo_add_test(<name> SOURCES ... [LIBS ...] [LABEL unit|peer|ui] [QT] [TIMEOUT s])
#   QT: link the shared test main that creates the Qt application (default for
#   tests that link the app); without it, gtest_main is used.
function(qirvo_add_test name)
  cmake_parse_arguments(T "QT" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE qirvo_test_main_qt)
  else()
    target_link_libraries(${name} PRIVATE qirvo_test_main_plain)
  endif()
  target_link_libraries(${name} PRIVATE qirvo_test_support ${T_LIBS} GTest::gmock)
  set(_env "QIRVO_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" "QIRVO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(T_LABEL STREQUAL "ui")
    list(APPEND _env "QT_QPA_PLATFORM=xcb")  # the runner's Xvfb, with OpenGL
  else()
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  # gtest_discover_tests flattens list-valued PROPERTIES (ENVIRONMENT would keep only
  # its first entry), so the environment is set by a file that ctest includes after
  # the discovered tests.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set(_env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${_env_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${_env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_file})
endfunction()
