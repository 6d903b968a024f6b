# SPDX-License-Identifier: GPL-2.0-or-later
# zav_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [LABELS <labels...>])
#
# One QtTest executable registered with ctest. Tests run on Qt's offscreen
# platform so they need no display.
function(zav_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBRARIES})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # The device VM emulates its processor: on a busy machine a suite there runs
  # many times slower than here. Each of its waits has a limit of its own.
  if("device" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# zav_add_long_path_test(<name>)
#
# Registers the test <name> a second time as <name>_long_paths, run with
# TMPDIR and XDG_RUNTIME_DIR of more than 100 characters: folders that leave no
# room for a Unix socket's path (108 bytes), as on machines that put the
# temporary directory deep down.
function(zav_add_long_path_test name)
  set(folder "${CMAKE_BINARY_DIR}/long-paths/")
  string(LENGTH "${folder}" length)
  if(length LESS 100)
    math(EXPR missing "100 - ${length}")
    string(REPEAT "x" ${missing} padding)
    string(APPEND folder "${padding}")
  endif()
  add_test(NAME ${name}_long_paths
    COMMAND sh -c [[mkdir -p -m 700 "$1/tmp" "$1/run" && TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$1/run" exec "$2"]]
      sh "${folder}" $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_long_paths PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 300)
endfunction()
