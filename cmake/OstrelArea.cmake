# Helpers that keep every gateway area and its tests alike.
#
#   ostrel_area(<name> [DEPS targets...] [PCH headers...])
#     A static library ostrel_<name> from every .cpp under the calling folder.
#     Includes are rooted at kestor/src, so code writes #include "core/TagPath.h".
#
#   ostrel_test(<name> [DEPS targets...])
#     One GoogleTest executable test_<name> from every .cpp under the calling
#     folder, registered with ctest.

set(OSTREL_SRC_ROOT "${PROJECT_SOURCE_DIR}/kestor/src")
set(OSTREL_DEFAULT_PCH <string> <string_view> <vector> <map> <unordered_map> <memory>
    <mutex> <functional> <optional> <chrono> <nlohmann/json.hpp> <spdlog/spdlog.h>)

function(ostrel_area name)
  cmake_parse_arguments(A "" "" "DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(ostrel_${name} STATIC ${srcs})
    target_include_directories(ostrel_${name} PUBLIC "${OSTREL_SRC_ROOT}")
    target_link_libraries(ostrel_${name} PUBLIC nlohmann_json::nlohmann_json spdlog::spdlog
                          fmt::fmt Threads::Threads ${A_DEPS})
    if(A_PCH)
      target_precompile_headers(ostrel_${name} PRIVATE ${OSTREL_DEFAULT_PCH} ${A_PCH})
    else()
      target_precompile_headers(ostrel_${name} PRIVATE ${OSTREL_DEFAULT_PCH})
    endif()
    target_compile_options(ostrel_${name} PRIVATE -Wall -Wextra)
  else()
    add_library(ostrel_${name} INTERFACE)
    target_include_directories(ostrel_${name} INTERFACE "${OSTREL_SRC_ROOT}")
    target_link_libraries(ostrel_${name} INTERFACE nlohmann_json::nlohmann_json spdlog::spdlog
                          fmt::fmt Threads::Threads ${A_DEPS})
  endif()
endfunction()

# The checkout's and the gateway binary's paths live in one small object, so no
# other object depends on where the checkout is and the compiler cache hits from
# any clone.
function(ostrel_test_paths_library)
  if(TARGET ostrel_test_paths)
    return()
  endif()
  add_library(ostrel_test_paths STATIC "${PROJECT_SOURCE_DIR}/kestor/tests/support/BuildPaths.cpp")
  target_include_directories(ostrel_test_paths PUBLIC "${PROJECT_SOURCE_DIR}/kestor/tests")
  target_compile_definitions(ostrel_test_paths PRIVATE
    OSTREL_KESTOR_BIN="$<TARGET_FILE:ostrel-kestor>"
    OSTREL_OPCUA_TEST_SERVER="$<TARGET_FILE:opcua_test_server>"
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

function(ostrel_test name)
  ostrel_test_paths_library()
  cmake_parse_arguments(A "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/kestor/tests")
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} ostrel_test_paths GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_precompile_headers(test_${name} PRIVATE ${OSTREL_DEFAULT_PCH} <gtest/gtest.h>)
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
