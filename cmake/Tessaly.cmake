include(GoogleTest)
find_package(GTest REQUIRED)

# tessaly_module(NAME SOURCES ... DEPS ...): one static library per module; its folder's
# parent (src/ or src/platform/'s parent) is the include root, so headers are included as
# "platform/foundation/value.h" or "logger/log.h".
function(tessaly_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Each function in a section of its own, so that a program can lay out the code its start
  # runs side by side (tessaly_startup_order).
  target_compile_options(${name} PRIVATE -ffunction-sections)
endfunction()

# tessaly_startup_order(TARGET): lays the functions that the desktop application's start runs
# (cmake/desktop-startup.txt names them; scripts/startup-order writes it) side by side at the
# head of TARGET's code. The kernel maps a program's code in blocks of 64 KB as it is first
# run: scattered over the whole program, the start's 1,300 functions made every block of it
# resident. A function the list misses only costs memory, never correctness. The link script
# is the linker's own with the list put first in .text, so that tools reading the program
# (valgrind, perf) still find all its code there.
function(tessaly_startup_order name)
  if(TESSALY_SANITIZE)
    return()
  endif()
  set(list ${CMAKE_SOURCE_DIR}/cmake/desktop-startup.txt)
  set(script ${CMAKE_BINARY_DIR}/desktop-startup.ld)
  get_property(made GLOBAL PROPERTY TESSALY_STARTUP_SCRIPT)
  if(NOT made)
    set_property(GLOBAL PROPERTY TESSALY_STARTUP_SCRIPT ON)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(WRITE ${CMAKE_BINARY_DIR}/startup-probe.cpp "int main() {}\n")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_BINARY_DIR}/startup-probe.cpp
                            -o ${CMAKE_BINARY_DIR}/startup-probe -Wl,--verbose
                    OUTPUT_VARIABLE verbose ERROR_QUIET)
    set(text_head "\n  .text           :\n  {\n")
    string(FIND "${verbose}" "${text_head}" at)
    string(FIND "${verbose}" "\n==================================================\n" start)
    string(FIND "${verbose}" "\n==================================================" end REVERSE)
    if(at LESS 0 OR start LESS 0 OR end LESS_EQUAL start)
      message(STATUS "The linker's script has no .text to order: the desktop's code keeps its order")
      set_property(GLOBAL PROPERTY TESSALY_STARTUP_SCRIPT_OK OFF)
    else()
      file(STRINGS ${list} names REGEX "^[A-Za-z0-9_.$]+$")
      set(patterns "")
      foreach(n IN LISTS names)
        string(APPEND patterns "    *(.text.${n})\n")
      endforeach()
      string(LENGTH "${text_head}" head_length)
      math(EXPR split "${at} + ${head_length}")
      math(EXPR body_start "${start} + 52")
      math(EXPR before_length "${split} - ${body_start}")
      math(EXPR after_length "${end} - ${split}")
      string(SUBSTRING "${verbose}" ${body_start} ${before_length} before)
      string(SUBSTRING "${verbose}" ${split} ${after_length} after)
      file(WRITE ${script}.new "${before}${patterns}${after}\n")
      configure_file(${script}.new ${script} COPYONLY)
      set_property(GLOBAL PROPERTY TESSALY_STARTUP_SCRIPT_OK ON)
    endif()
  endif()
  get_property(ok GLOBAL PROPERTY TESSALY_STARTUP_SCRIPT_OK)
  if(ok)
    target_link_options(${name} PRIVATE -Wl,-T,${script})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()

# tessaly_quick_build(TARGET): tests and their tools (the stand-ins, the harness, the demo)
# spend their time waiting on processes and sockets, not computing; -O1 halves their compile
# time against -O2.
function(tessaly_quick_build name)
  if(NOT TESSALY_SANITIZE)
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# tessaly_test(NAME LABEL unit|e2e|gui SOURCES ... DEPS ...): a GoogleTest binary whose
# cases CTest lists one by one.
function(tessaly_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's assertion macros inside an unbraced if trip these; they say nothing about the test.
  target_compile_options(${name} PRIVATE -Wno-dangling-else -Wno-missing-field-initializers)
  tessaly_quick_build(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TESSALY_BUILD_DIR=${CMAKE_BINARY_DIR};TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tessaly_bundle_info(BUNDLE IDENTIFIER NAME EXECUTABLE): writes BUNDLE/Contents/Info.plist, where
# the programs read their identifier, name, version and executable from (user defaults, the
# reactor queue's label, the User-Agent), as installed.
function(tessaly_bundle_info bundle identifier name executable)
  set(BUNDLE_IDENTIFIER ${identifier})
  set(BUNDLE_NAME ${name})
  set(BUNDLE_EXECUTABLE ${executable})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${bundle}/Contents/Info.plist @ONLY)
endfunction()
