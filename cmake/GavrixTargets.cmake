# Common settings for every target of the project: warnings in our own code
# (errors with GAVRIX_WERROR, as the test script and CI build), sanitizers
# when asked for, and the repository root as include root so that headers are
# included as "engine/core/errors.h".

set(GAVRIX_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(GAVRIX_WERROR)
  list(APPEND GAVRIX_WARNINGS -Werror)
endif()
# GCC 12 reports std::string concatenation inside its own headers as
# overlapping memcpy at -O2 and above (a known false positive); it is not a
# finding about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND GAVRIX_WARNINGS -Wno-restrict)
endif()

if(GAVRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a process with AddressSanitizer: a build has
# one or the other.
if(GAVRIX_TSAN)
  if(GAVRIX_SANITIZE)
    message(FATAL_ERROR "GAVRIX_TSAN and GAVRIX_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# gavrix_library(NAME SOURCES... [DEPS deps...])
function(gavrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${GAVRIX_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# gavrix_test(NAME SOURCES... [DEPS deps...] [LABELS labels...]): one
# GoogleTest executable, every test case registered with CTest under the
# given labels ("unit" when none is given):
#   unit         in-process and quick: the loop to run while working
#   process      about more than one process (locks between processes, workers)
#   remote       a real server or peer on 127.0.0.1
#   gui          the desktop program under QT_QPA_PLATFORM=offscreen
#   cli          the gavrix tool run as a whole process
#   shared-data  reads the real source tables (skips when they are absent)
#   threads      runs threads or processes side by side: the tests to run
#                under ThreadSanitizer (scripts/tsan.sh); the target
#                threaded_tests builds them
function(gavrix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${GAVRIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The discovered cases take their properties through a generated script,
  # where a plain list separator would split the value.
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
  list(JOIN ARG_LABELS "\\;" labels)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "GAVRIX_SHARED_DATA=${PROJECT_SOURCE_DIR}/../shared/data" LABELS "${labels}")
endfunction()

# Fuzz builds instrument every library for coverage; the fuzz targets
# themselves link libFuzzer's main.
if(GAVRIX_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
