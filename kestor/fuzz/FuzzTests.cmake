# Short runs of the libFuzzer targets of this folder as tests. The targets are built with
# clang into a build folder of their own, beside this one, by ./dev.sh build.
find_program(OSTREL_CLANGXX clang++)
set(OSTREL_FUZZ_BUILD_DIR "${CMAKE_BINARY_DIR}-fuzz" CACHE PATH "Build folder of the clang fuzz targets")
set(OSTREL_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs in the test suite")
if(NOT OSTREL_CLANGXX)
  message(WARNING "clang++ not found: the fuzz targets are not built or tested (./dev.sh env installs it)")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/Targets.cmake")
foreach(name ${OSTREL_FUZZ_TARGETS})
  add_test(NAME fuzz_${name}
           COMMAND "${CMAKE_CURRENT_LIST_DIR}/fuzz-run" "${OSTREL_FUZZ_BUILD_DIR}/fuzz_${name}"
                   "${CMAKE_CURRENT_LIST_DIR}/corpus/${name}" "${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}"
                   "${OSTREL_FUZZ_SECONDS}")
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
