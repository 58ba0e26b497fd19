# Helpers that keep every gateway area and its tests alike.
#
#   ostrel_area(<name> [DEPS targets...] [PCH headers...])
#     A static library ostrel_<name> from every .cpp under the calling folder. Without
#     PCH it reuses the areas' shared precompiled header; with PCH it makes its own.
#     Includes are rooted at kestor/src, so code writes #include "core/TagPath.h".
#
#   ostrel_test(<name> [DEPS targets...])
#     One GoogleTest executable test_<name> from every .cpp under the calling
#     folder, registered with ctest. Its unit-test files are compiled in batches:
#     names in one file's anonymous namespace must not repeat another file's of
#     the same folder (shared helpers go in a header).

include("${CMAKE_CURRENT_LIST_DIR}/OstrelBatches.cmake")

set(OSTREL_SRC_ROOT "${PROJECT_SOURCE_DIR}/kestor/src")
set(OSTREL_DEFAULT_PCH <string> <string_view> <vector> <map> <unordered_map> <memory>
    <mutex> <functional> <optional> <chrono> <nlohmann/json.hpp> <spdlog/spdlog.h>)
set(OSTREL_TEST_PCH ${OSTREL_DEFAULT_PCH} <gtest/gtest.h>)

# A target of one kind (EXECUTABLE or LIBRARY) that only makes a precompiled header for
# others of that kind to reuse: the owner is the same kind of target as its users, so the
# flags match; a header made with other flags than its user's is an error rather than a
# silent full parse. <stub> is the file it compiles, written once from <code>.
function(ostrel_pch_owner target kind stub code)
  cmake_parse_arguments(A "" "" "LINK;OPTIONS;HEADERS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "${code}\n")
  endif()
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${target} "${stub}")
  else()
    add_library(${target} STATIC "${stub}")
  endif()
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads
                        ${A_LINK})
  target_compile_options(${target} PRIVATE -Werror=invalid-pch ${A_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${A_HEADERS})
endfunction()

# The test programs share one precompiled header, made once by ostrel_pch_test.
function(ostrel_pch_owners)
  ostrel_pch_owner(ostrel_pch_test EXECUTABLE "${PROJECT_BINARY_DIR}/pch/stub.cpp" "int main() { return 0; }"
                   LINK GTest::gtest GTest::gmock OPTIONS ${OSTREL_TEST_OPTIMIZE} HEADERS ${OSTREL_TEST_PCH})
endfunction()

# The areas without headers of their own share one precompiled header the same way,
# made by a library like theirs.
function(ostrel_pch_area_owner)
  ostrel_pch_owner(ostrel_pch_area LIBRARY "${PROJECT_BINARY_DIR}/pch/area_stub.cpp"
                   "namespace ostrel { int pchAreaStub() { return 0; } }" OPTIONS -Wall -Wextra
                   HEADERS ${OSTREL_DEFAULT_PCH})
endfunction()

option(OSTREL_UNITY_AREAS "Compile the source files of an area in batches" ON)
set(OSTREL_AREA_BATCH 8 CACHE STRING "Area source files per translation unit")

function(ostrel_area name)
  cmake_parse_arguments(A "" "" "DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    # The files of an area are compiled a few to one translation unit, so the JSON library's,
    # fmt's and the standard library's templates are instantiated and optimised once per batch
    # instead of once per file. Names in one file's anonymous namespace must not repeat another
    # file's of the same area.
    if(OSTREL_UNITY_AREAS)
      ostrel_batches(srcs "ostrel_${name}" "${OSTREL_SRC_ROOT}" ${OSTREL_AREA_BATCH} ${srcs})
    endif()
    add_library(ostrel_${name} STATIC ${srcs})
    target_include_directories(ostrel_${name} PUBLIC "${OSTREL_SRC_ROOT}")
    target_link_libraries(ostrel_${name} PUBLIC nlohmann_json::nlohmann_json spdlog::spdlog
                          fmt::fmt Threads::Threads ${A_DEPS})
    if(A_PCH)
      target_precompile_headers(ostrel_${name} PRIVATE ${OSTREL_DEFAULT_PCH} ${A_PCH})
    else()
      ostrel_pch_area_owner()
      target_precompile_headers(ostrel_${name} REUSE_FROM ostrel_pch_area)
    endif()
    target_compile_options(ostrel_${name} PRIVATE -Wall -Wextra -Werror=invalid-pch)
    if(OSTREL_UNITY_AREAS)
      # GCC takes an included source file for a header and warns on its anonymous types.
      target_compile_options(ostrel_${name} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    add_library(ostrel_${name} INTERFACE)
    target_include_directories(ostrel_${name} INTERFACE "${OSTREL_SRC_ROOT}")
    target_link_libraries(ostrel_${name} INTERFACE nlohmann_json::nlohmann_json spdlog::spdlog
                          fmt::fmt Threads::Threads ${A_DEPS})
  endif()
endfunction()

# The checkout's and the built programs' paths are read at run time from
# test-paths.txt in the build folder, so no object depends on where the checkout
# is and the compiler cache hits from any clone.
function(ostrel_test_paths_library)
  if(TARGET ostrel_test_paths)
    return()
  endif()
  add_library(ostrel_test_paths STATIC "${PROJECT_SOURCE_DIR}/kestor/tests/support/BuildPaths.cpp")
  target_include_directories(ostrel_test_paths PUBLIC "${PROJECT_SOURCE_DIR}/kestor/tests")
  # FreePort.h falls back on the platform's own port picker.
  target_link_libraries(ostrel_test_paths PUBLIC ostrel_platform)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/test-paths.txt" CONTENT
"kestor=$<TARGET_FILE:ostrel-kestor>
opcua_test_server=$<TARGET_FILE:opcua_test_server>
tessan=$<TARGET_FILE:ostrel_tessan>
oculan=$<TARGET_FILE:ostrel_oculan>
source=${PROJECT_SOURCE_DIR}
")
endfunction()

option(OSTREL_UNITY_TESTS "Compile the unit-test files of a folder in batches" ON)
set(OSTREL_TEST_BATCH 8 CACHE STRING "Unit-test files per translation unit")
# The tests' own code is compiled without optimisation, which about halves its compile time,
# and with line tables only (a failing test's backtrace still names files and lines);
# the code under test keeps the build's flags in the areas' libraries.
set(OSTREL_TEST_OPTIMIZE -O0 -g1 CACHE STRING "Optimisation and debug flags for the test programs' own code")

function(ostrel_test name)
  ostrel_pch_owners()
  ostrel_test_paths_library()
  cmake_parse_arguments(A "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  # Unit-test files are compiled together, a few to one translation unit, so gtest's and
  # the libraries' templates are instantiated and optimised once per batch instead of once
  # per file. Files that start the real gateway or include the web framework are batched
  # among themselves, so no batch of unit tests pulls them in. The batch files name their
  # members relative to kestor/tests, so they are the same in every clone and the cache hits.
  if(OSTREL_UNITY_TESTS)
    ostrel_batches(srcs "test_${name}" "${PROJECT_SOURCE_DIR}/kestor/tests" ${OSTREL_TEST_BATCH}
                   APART "ProcessTest\\.cpp$|kestorBinary\\(|#include <drogon/" ${srcs})
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/kestor/tests")
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} ostrel_test_paths GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_precompile_headers(test_${name} REUSE_FROM ostrel_pch_test)
  target_compile_options(test_${name} PRIVATE -Werror=invalid-pch -Wno-subobject-linkage ${OSTREL_TEST_OPTIMIZE})
  add_dependencies(test_${name} ostrel-kestor)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# Adds every immediate subfolder of the calling folder that has a CMakeLists.txt.
function(ostrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
