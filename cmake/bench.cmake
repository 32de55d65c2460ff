# kepo_bench: the program's preview, browsing and listing paths measured
# against plain baselines (libjpeg-turbo and libpng called directly).
option(KEPO_BUILD_BENCH "Build the benchmark kepo_bench" ON)
if(NOT KEPO_BUILD_BENCH)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(KEPO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(KEPO_PNG REQUIRED IMPORTED_TARGET libpng)
find_package(Threads REQUIRED)

file(GLOB KEPO_BENCH_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.h)
# The slow medium section mounts the tests' own FUSE file system through its
# client (tests/slowfs); QtTest gives the key presses and the window waits.
add_executable(kepo_bench ${KEPO_BENCH_SOURCES})
target_link_libraries(kepo_bench PRIVATE kepo_lib kepo_slowfs_client ${KEPO_QT}::Test
  PkgConfig::KEPO_TURBOJPEG PkgConfig::KEPO_PNG Threads::Threads)
# The camera JPEGs and embedded profiles are laid out by the tests' own support.
target_link_libraries(kepo_bench PRIVATE kepo_testsupport)
target_compile_options(kepo_bench PRIVATE -Wall -Wextra)
# The start section: a bare Qt program to compare with, and the hook preloaded
# into both that tells when the first window is shown.
add_executable(kepo_bench_bare bench/start/BareBox.cpp)
target_link_libraries(kepo_bench_bare PRIVATE ${KEPO_QT}::Widgets)
target_compile_options(kepo_bench_bare PRIVATE -Wall -Wextra)
add_library(kepo_bench_starthook MODULE bench/start/StartHook.cpp)
target_link_libraries(kepo_bench_starthook PRIVATE ${KEPO_QT}::Gui)
target_compile_options(kepo_bench_starthook PRIVATE -Wall -Wextra)
set_target_properties(kepo_bench_starthook PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(kepo_bench kepo kepo_bench_bare kepo_bench_starthook)

# A short run with small images keeps the benchmark building and working;
# it checks no goal.
if(KEPO_BUILD_TESTS OR NOT DEFINED KEPO_BUILD_TESTS)
  enable_testing()
  add_test(NAME bench_smoke COMMAND kepo_bench --smoke)
  set_tests_properties(bench_smoke PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endif()
