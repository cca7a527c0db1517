include(GoogleTest)
find_package(GTest REQUIRED)

# Precompiled headers: GoogleTest, GoogleMock and the standard library's common headers were
# parsed again in every test's file, a third of its compile time. One target precompiles them
# and every test program reuses its header. GCC takes a precompiled header only into a
# compilation with the same code-generation options (-fPIC or not, -O, the sanitizers), and
# otherwise parses the text again (-Winvalid-pch, an error with TESSALY_WERROR, says so), so
# each carrier is compiled exactly as the targets that reuse it.
# The modules reuse a precompiled standard library only in the sanitized build: optimising,
# g++ 12 does not take code inlined from a precompiled system header for the system's, and
# reports false array-bounds faults inside std::string that -O0 never looks for.
# The fuzzing build (clang, sanitizers on some modules only) parses the headers as before.
set(TESSALY_STD_PCH_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <stdexcept> <string> <string_view> <utility> <vector>)
set(TESSALY_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> ${TESSALY_STD_PCH_HEADERS})
if(TESSALY_FUZZ)
  set(TESSALY_PCH OFF)
else()
  set(TESSALY_PCH ON)
endif()

# The carriers compile only an empty file; their precompiled headers are what the others take.
function(_tessaly_pch_carrier name)
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(${name} OBJECT ${source})
endfunction()

# tessaly_test_headers(TARGET): TARGET, a GoogleTest program, takes the tests' precompiled
# header.
function(tessaly_test_headers name)
  if(TESSALY_PCH)
    target_precompile_headers(${name} REUSE_FROM tessaly_test_pch)
  endif()
endfunction()

# tessaly_module(NAME SOURCES ... DEPS ...): one static library per module. Each tier has an
# include root of its own, so headers are included as "platform/foundation/value.h",
# "logkit/log.h" or "models/company.h"; a module sees the roots of its own tier and of the
# tiers below it (through its DEPS), never one above.
function(tessaly_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH tier)
  if(tier STREQUAL "${CMAKE_SOURCE_DIR}/src/platform")
    set(tier ${CMAKE_SOURCE_DIR}/src)
  endif()
  target_include_directories(${name} PUBLIC ${tier})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Each function in a section of its own, so that a program can lay out the code its start
  # runs side by side (tessaly_startup_order).
  target_compile_options(${name} PRIVATE -ffunction-sections)
  if(TARGET tessaly_module_pch)
    target_precompile_headers(${name} REUSE_FROM tessaly_module_pch)
  endif()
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

# tessaly_test(NAME LABEL unit|e2e|gui SOURCES ... DEPS ... [PCH_HEADERS ...] [RESOURCE_LOCK name]):
# a GoogleTest binary whose cases CTest lists one by one. It takes the tests' shared precompiled
# header; with PCH_HEADERS, a precompiled header of its own that adds those (for a program whose
# options differ from the other tests', as Qt's -fPIC does). Cases that hold the same
# RESOURCE_LOCK never run at the same time.
function(tessaly_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;PCH_HEADERS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_environment.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's assertion macros inside an unbraced if trip these; they say nothing about the test.
  target_compile_options(${name} PRIVATE -Wno-dangling-else -Wno-missing-field-initializers)
  tessaly_quick_build(${name})
  if(T_PCH_HEADERS AND TESSALY_PCH)
    target_precompile_headers(${name} PRIVATE ${TESSALY_TEST_PCH_HEADERS} ${T_PCH_HEADERS})
  else()
    tessaly_test_headers(${name})
  endif()
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    ENVIRONMENT "TESSALY_BUILD_DIR=${CMAKE_BINARY_DIR};TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tessaly_store_certs(TARGET): the target's tests use the store tests' certificate material
# (tests/models/store_fixture.h), which tests/models makes once per build in this folder.
set(TESSALY_STORE_CERTS ${CMAKE_BINARY_DIR}/tests/models/store-certs)
function(tessaly_store_certs name)
  target_compile_definitions(${name} PRIVATE STORE_CERTS="${TESSALY_STORE_CERTS}")
  add_dependencies(${name} store_certs)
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

# The carriers of the precompiled headers (see the top of this file).
if(TESSALY_PCH AND TESSALY_SANITIZE)
  _tessaly_pch_carrier(tessaly_module_pch)
  set_target_properties(tessaly_module_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(tessaly_module_pch PRIVATE -ffunction-sections)
  target_precompile_headers(tessaly_module_pch PRIVATE ${TESSALY_STD_PCH_HEADERS})
endif()

if(TESSALY_PCH)
  _tessaly_pch_carrier(tessaly_test_pch)
  target_link_libraries(tessaly_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(tessaly_test_pch PRIVATE -Wno-dangling-else -Wno-missing-field-initializers)
  tessaly_quick_build(tessaly_test_pch)
  target_precompile_headers(tessaly_test_pch PRIVATE ${TESSALY_TEST_PCH_HEADERS})
endif()
