# Sanitized builds: KEPO_SANITIZE is handed to -fsanitize= as it is
# ("address,undefined", "thread", ...) for the library and everything that
# links it (program, tests, fuzz targets). Such a build usually leaves out
# the benchmark and the install rules (KEPO_BUILD_BENCH=OFF, KEPO_INSTALL=OFF).
set(KEPO_SANITIZE "" CACHE STRING "Value for -fsanitize= on the library, tests and fuzz targets (empty: none)")
option(KEPO_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(KEPO_SANITIZE)
  set(kepo_sanitize_flags -fsanitize=${KEPO_SANITIZE} -fno-omit-frame-pointer -g)
  if(KEPO_SANITIZE MATCHES "(^|,)undefined(,|$)")
    # A report must end the run, not scroll past.
    list(APPEND kepo_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  foreach(lib IN LISTS KEPO_LIBRARIES)
    target_compile_options(${lib} PUBLIC ${kepo_sanitize_flags})
    target_link_options(${lib} PUBLIC ${kepo_sanitize_flags})
  endforeach()
endif()

if(KEPO_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KEPO_BUILD_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Coverage feedback for the fuzzer from the program's own code; the tests
  # linking the same library get the sanitizer runtime's empty callbacks.
  foreach(lib IN LISTS KEPO_LIBRARIES)
    target_compile_options(${lib} PUBLIC -fsanitize=fuzzer-no-link)
    target_link_options(${lib} PUBLIC -fsanitize=fuzzer-no-link)
  endforeach()
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
endif()
