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
# (cmake/desktop-startup.ld names them; scripts/startup-order writes it) side by side at the
# head of TARGET's code. The kernel maps a program's code in blocks of 64 KB as it is first
# run: scattered over the whole program, the start's 1,300 functions made every block of it
# resident. A function the file misses only costs memory, never correctness.
function(tessaly_startup_order name)
  if(NOT TESSALY_SANITIZE)
    set(script ${CMAKE_SOURCE_DIR}/cmake/desktop-startup.ld)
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
