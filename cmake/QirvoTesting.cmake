include(GoogleTest)
find_package(GTest REQUIRED)

# qirvo_add_test(<name> SOURCES ... [LIBS ...] [LABEL unit|peer|ui] [QT] [SERIAL] [TIMEOUT s] [RESOURCE_LOCK lock])
#   QT: link the shared test main that creates the Qt application (default for
#   tests that link the app); without it, gtest_main is used.
#   RESOURCE_LOCK: tests that share it run one at a time (qirvo_display_focus,
#   the default of ui tests: the tests on the shared test display).
#   SERIAL: the test runs alone (a real-time limit of the product under test that
#   a fully loaded machine could exceed).
function(qirvo_add_test name)
  cmake_parse_arguments(T "QT;SERIAL" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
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
  # The test environment is set by a generated source in the test program itself:
  # gtest_discover_tests flattens list-valued ENVIRONMENT properties, and a
  # program run by hand gets the same settings.
  if(T_LABEL STREQUAL "ui")
    set(_platform "xcb")  # the runner's Xvfb, with OpenGL
  else()
    set(_platform "offscreen")
  endif()
  set(_env_src "${CMAKE_BINARY_DIR}/generated/test_env/${name}.cpp")
  file(GENERATE OUTPUT "${_env_src}" CONTENT "// Generated: environment of the test program ${name}.
#include <cstdlib>
namespace {
const int qirvoTestEnvironment = [] {
  setenv(\"QIRVO_TEST_TMP\", \"${CMAKE_BINARY_DIR}/test-tmp\", 0);
  setenv(\"QIRVO_BIN_DIR\", \"${CMAKE_BINARY_DIR}/bin\", 0);
  const char* display = std::getenv(\"DISPLAY\");
  if (display && *display) setenv(\"QT_QPA_PLATFORM\", \"${_platform}\", 0);
  return 0;
}();
}  // namespace
")
  target_sources(${name} PRIVATE "${_env_src}")
  set(_lock)
  if(T_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  elseif(T_LABEL STREQUAL "ui")
    # Windows on the one test display draw in time only when they are not
    # competing with other windows there: one ui test at a time.
    set(_lock RESOURCE_LOCK qirvo_display_focus)
  endif()
  if(T_SERIAL)
    list(APPEND _lock RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${_lock})
endfunction()

# qirvo_add_qml_test(<name> [LIBS ...]): a Qt Quick Test program over the
# tst_*.qml files of the current source directory, one CTest test per file,
# label ui, on the runner's Xvfb display (the offscreen platform's software
# renderer draws no shader effects).
function(qirvo_add_qml_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/support/qml_test_main.cpp)
  target_link_libraries(${name} PRIVATE qirvo_qml_test_setup ${T_LIBS})
  file(GLOB _qml_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.qml)
  foreach(_file ${_qml_tests})
    get_filename_component(_case ${_file} NAME_WE)
    add_test(NAME ${name}.${_case} COMMAND ${name} -input ${_file} -import qrc:/)
    # Key events go to the active window: one of these tests at a time holds it.
    set_tests_properties(${name}.${_case} PROPERTIES
      LABELS ui TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK qirvo_display_focus
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QIRVO_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endforeach()
endfunction()
