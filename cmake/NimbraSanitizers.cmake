# Instrumentation for the sanitizer and fuzzing build folders. Applied to every target of
# the folder so that no library of ours runs uninstrumented next to instrumented callers.
if(NIMBRA_SANITIZE)
  add_compile_options(-fsanitize=${NIMBRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NIMBRA_SANITIZE})
  if(NIMBRA_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Qt and libstdc++ are not built with -fsanitize=function; calls through their
    # function pointers would be reported falsely.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

if(NIMBRA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NIMBRA_BUILD_FUZZERS needs Clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback for every library; only the fuzz executables link libFuzzer's main().
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Test and benchmark code, called in their folders. Every library and program they exercise
# keeps the full instrumentation; the test bodies themselves keep AddressSanitizer's heap and
# global checks, without UndefinedBehaviorSanitizer, stack instrumentation or optimisation,
# which more than doubled the compile time of the instrumented tree on a fresh machine.
macro(nimbra_test_code_instrumentation)
  if(NIMBRA_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-O0 --param=asan-stack=0)
  endif()
  if(NIMBRA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=undefined)
  endif()
endmacro()
