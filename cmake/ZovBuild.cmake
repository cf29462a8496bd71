# Compiler flags shared by every target, and the helpers that turn a subsystem folder into a
# library and its *_test.cpp files into labelled CTest tests.

add_compile_options(-Wall -Wextra -Wformat=2 -Werror=format -Werror=format-security
                    -Wno-missing-field-initializers -D_GNU_SOURCE)
if(ZOV_WERROR)
  add_compile_options(-Werror)
endif()

if(ZOV_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(ZOV_SANITIZER_ADDRESS=1)
elseif(ZOV_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ZOV_SANITIZER_THREAD=1)
elseif(NOT ZOV_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ZOV_SANITIZER must be empty, address or thread")
endif()

# The download engine writes DLM.log into the folder ZOV_ENGINE_LOG_FOLDER names; every test gets its own
# below this one (named after the test), so no test writes into a user's real log or reads another's.
set(ZOV_TEST_LOGS_DIR "${PROJECT_BINARY_DIR}/test-logs")
file(MAKE_DIRECTORY "${ZOV_TEST_LOGS_DIR}")

# Sources of a subsystem library: every .cpp/.c below DIR except tests, fuzzers, benchmarks,
# program entry points (*_main.cpp) and anything in a tests/, testdata/ or tools/ folder.
function(zov_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(result "")
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel "${dir}" "${f}")
    if(rel MATCHES "(_test|_fuzz|_bench|_main)\\.(cpp|c)$" OR rel MATCHES "(^|/)(tests|testdata|tools)/")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# zov_library(NAME <target> [DEPS <libs...>])
# A static library from the calling folder's sources; headers are included as "<subsystem>/<path>.h".
function(zov_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  zov_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}")
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zov_tests(LABEL <label> [LIBS <libs...>] [SERIAL <test files...>])
# The *_test.cpp files below the calling folder become one GoogleTest program for the folder
# (<folder>_tests), so that a subsystem links one program instead of one per file; its tests carry LABEL.
# Each file is compiled as an object library named after the file, so a folder can still give one file
# its own definitions, libraries and dependencies (`if(TARGET <file>_test)`). Files named *_slow_test.cpp
# form the program <folder>_slow_tests, labelled "slow" too, built only when ZOV_BUILD_SLOW_TESTS is on
# (the plain build). A file named in SERIAL uses a machine-wide resource (a fixed semaphore name, a
# fixed folder): it keeps a program of its own (<file>_program) whose tests never run beside another test.
function(zov_tests)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS;SERIAL" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${folder}" program)
  set(fast_objects "")
  set(slow_objects "")
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name "${test_source}" NAME_WE)
    if(test_name MATCHES "_slow_test$" AND NOT ZOV_BUILD_SLOW_TESTS)
      continue()
    endif()
    add_library(${test_name} OBJECT "${test_source}")
    target_link_libraries(${test_name} PRIVATE ${ARG_LIBS} zov_testing GTest::gmock)
    target_precompile_headers(${test_name} REUSE_FROM zov_test_pch)
    # GCC 12 reports out-of-bounds copies inside inlined std::string concatenations that cannot happen.
    target_compile_options(${test_name} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow)
    if(test_name IN_LIST ARG_SERIAL)
      set(labels "${ARG_LABEL}")
      if(test_name MATCHES "_slow_test$")
        list(APPEND labels slow)
      endif()
      _zov_test_program(${test_name}_program "${labels}" TRUE ${test_name})
    elseif(test_name MATCHES "_slow_test$")
      list(APPEND slow_objects ${test_name})
    else()
      list(APPEND fast_objects ${test_name})
    endif()
  endforeach()
  if(fast_objects)
    _zov_test_program(${program}_tests "${ARG_LABEL}" FALSE ${fast_objects})
  endif()
  if(slow_objects)
    _zov_test_program(${program}_slow_tests "${ARG_LABEL};slow" FALSE ${slow_objects})
  endif()
endfunction()

# One GoogleTest program from the object libraries of its test files; every test it lists becomes a
# CTest test with the given labels.
function(_zov_test_program name labels serial)
  add_executable(${name} "${PROJECT_SOURCE_DIR}/cmake/test_program.cpp")
  target_link_libraries(${name} PRIVATE ${ARGN} zov_testing GTest::gmock_main)
  list(GET labels 0 first_label)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${first_label}" TIMEOUT 600 RUN_SERIAL ${serial})
  # Test discovery flattens list-valued properties, so the labels and the environment are set by a script
  # that CTest reads after the discovered tests. Plain `ctest` in a build folder thus runs every test
  # exactly as scripts/run-tests.sh does.
  # Each test also gets a log folder of its own for the download engine (ZOV_TEST_LOGS_DIR).
  set(properties_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${properties_script}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "  foreach(test IN LISTS ${name}_TESTS)\n"
    "    string(REGEX REPLACE \" +#.*\" \"\" folder \"\${test}\")\n"
    "    string(MAKE_C_IDENTIFIER \"\${folder}\" folder)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT\n"
    "      \"ZOV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZOV_BINARY_DIR=${PROJECT_BINARY_DIR};"
    "ZOV_ENGINE_LOG_FOLDER=${ZOV_TEST_LOGS_DIR}/\${folder}\")\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_script}")
endfunction()

# The GoogleTest and standard headers every test includes, parsed once for all test programs.
function(zov_test_precompiled_header)
  # An object library like the test files, so that the header is compiled with their position-independence flags.
  add_library(zov_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
  target_link_libraries(zov_test_pch PRIVATE GTest::gmock Threads::Threads)
  target_precompile_headers(zov_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <vector>)
endfunction()

# zov_script_test(NAME <name> LABELS <labels...> COMMAND <cmd...>)
# A test that is a program or script rather than a GoogleTest executable (end-to-end runs).
function(zov_script_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "LABELS;COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  string(MAKE_C_IDENTIFIER "${ARG_NAME}" folder)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ZOV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZOV_BINARY_DIR=${PROJECT_BINARY_DIR};ZOV_ENGINE_LOG_FOLDER=${ZOV_TEST_LOGS_DIR}/${folder}")
endfunction()
