# Shared helpers for the project's own targets.

# Adds each listed subdirectory that has a CMakeLists.txt.
macro(nimbra_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# Warnings as errors and the repository root on the include path, for our own code only.
function(nimbra_defaults target)
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
    # GCC 12 at -O3 (the Release settings) reports a false -Wrestrict inside std::string
    # concatenation (GCC bug 105651), which would stop every Release build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
    endif()
  endif()
endfunction()

# nimbra_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [GUI])
# One executable and one CTest entry per test file; GUI tests run offscreen.
function(nimbra_add_test)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  nimbra_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NIMBRA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's sanitizer instrumentation makes libstdc++'s std::regex (used by tests only)
    # report a false -Wmaybe-uninitialized.
    target_compile_options(${T_NAME} PRIVATE -Wno-maybe-uninitialized)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env "NIMBRA_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}" "NIMBRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_GUI)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# nimbra_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
function(nimbra_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  nimbra_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
