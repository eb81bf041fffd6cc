# Build helpers of renderjail.
#
# All renderer code ends up in one static archive per build kind:
#   rjcore-release, rjcore-debug (QEL_DEBUG), rjcore-stats (QEL_STATS).
# Modules call each other freely, so one archive per kind keeps the link
# order free of cycles. Code that does not differ between the builds is
# compiled once into the object library rjshared and archived into all three.
# Code that uses nothing of the statistics build is the same in the release
# and statistics cores: it is compiled once for both, into the object
# library rjstatsfree (see rj_glob_sources).

set(RJ_BUILDS release debug stats)
set_property(GLOBAL PROPERTY RJ_VARIANT_SOURCES "")
set_property(GLOBAL PROPERTY RJ_SHARED_SOURCES "")
set_property(GLOBAL PROPERTY RJ_STATS_FREE_SOURCES "")
set_property(GLOBAL PROPERTY RJ_PROGRAM_SOURCES "")

function(_rj_abs out)
  set(files "")
  foreach(f IN LISTS ARGN)
    if(IS_ABSOLUTE ${f})
      list(APPEND files ${f})
    else()
      list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Sources whose behaviour differs by build (they test QEL_DEBUG or QEL_STATS).
function(rj_sources)
  _rj_abs(files ${ARGN})
  set_property(GLOBAL APPEND PROPERTY RJ_VARIANT_SOURCES ${files})
endfunction()

# Sources that are the same in every build.
function(rj_shared_sources)
  _rj_abs(files ${ARGN})
  set_property(GLOBAL APPEND PROPERTY RJ_SHARED_SOURCES ${files})
endfunction()

# Sources of the renderer program itself (its main), never in the archive.
function(rj_program_sources)
  _rj_abs(files ${ARGN})
  set_property(GLOBAL APPEND PROPERTY RJ_PROGRAM_SOURCES ${files})
endfunction()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
set(RJ_SYSTEM_LIBS Threads::Threads ZLIB::ZLIB ${CMAKE_DL_LIBS})

function(_rj_build_defs target build)
  if(build STREQUAL "debug")
    target_compile_definitions(${target} PUBLIC QEL_DEBUG=1)
  elseif(build STREQUAL "stats")
    target_compile_definitions(${target} PUBLIC QEL_STATS=1)
  else()
    target_compile_definitions(${target} PUBLIC QEL_RELEASE=1)
  endif()
endfunction()

function(rj_finalize)
  get_property(variant GLOBAL PROPERTY RJ_VARIANT_SOURCES)
  get_property(shared GLOBAL PROPERTY RJ_SHARED_SOURCES)
  get_property(program GLOBAL PROPERTY RJ_PROGRAM_SOURCES)
  get_property(statsFree GLOBAL PROPERTY RJ_STATS_FREE_SOURCES)

  if(shared)
    add_library(rjshared OBJECT ${shared})
    target_include_directories(rjshared PUBLIC ${CMAKE_SOURCE_DIR})
    # Each function and object in its own section, so that a program which
    # uses a little of the core can link only that (--gc-sections).
    target_compile_options(rjshared PRIVATE -ffunction-sections -fdata-sections)
    set(shared_objs $<TARGET_OBJECTS:rjshared>)
  else()
    set(shared_objs "")
  endif()

  set(builds ${RJ_BUILDS})
  if(RJ_FUZZ)
    # The fuzz targets run the code as it ships: the checks of every build.
    set(builds release)
  elseif(RJ_TESTS_ONLY)
    set(builds debug)
  endif()
  if(statsFree AND "release" IN_LIST builds AND "stats" IN_LIST builds)
    # Compiled with no build macro defined and the two that would tell the
    # release build from the statistics one poisoned: a unit that tests
    # either does not compile here (cmake/rjStatsFree.h).
    add_library(rjstatsfree OBJECT ${statsFree})
    target_include_directories(rjstatsfree PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(rjstatsfree PRIVATE -ffunction-sections -fdata-sections
      -include ${CMAKE_SOURCE_DIR}/cmake/rjStatsFree.h)
    set(statsFreeObjs $<TARGET_OBJECTS:rjstatsfree>)
  else()
    set(statsFreeObjs ${statsFree})
  endif()
  foreach(build IN LISTS builds)
    if(build STREQUAL "debug")
      add_library(rjcore-${build} STATIC ${variant} ${statsFree} ${shared_objs})
    else()
      add_library(rjcore-${build} STATIC ${variant} ${statsFreeObjs} ${shared_objs})
    endif()
    target_include_directories(rjcore-${build} PUBLIC ${CMAKE_SOURCE_DIR})
    _rj_build_defs(rjcore-${build} ${build})
    if(build STREQUAL "release")
      target_compile_options(rjcore-${build} PRIVATE -ffunction-sections -fdata-sections)
    endif()
    target_link_libraries(rjcore-${build} PUBLIC ${RJ_SYSTEM_LIBS})
  endforeach()

  if(NOT RJ_TESTS_ONLY AND program)
    foreach(build IN LISTS RJ_BUILDS)
      if(build STREQUAL "release")
        set(name renderjail)
      else()
        set(name renderjail-${build})
      endif()
      rj_add_renderer_program(${name} ${build})
    endforeach()
  endif()
endfunction()

# A renderer program of one build kind; extra arguments are additional
# sources or libraries linked before the core (used for test builds).
function(rj_add_renderer_program name build)
  get_property(program GLOBAL PROPERTY RJ_PROGRAM_SOURCES)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${program} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS}
    -Wl,--whole-archive rjcore-${build} -Wl,--no-whole-archive ${RJ_SYSTEM_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  _rj_build_defs(${name} ${build})
  # Panic and the allocator family are exported from the program.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

find_package(GTest REQUIRED)
if(RJ_BENCHMARKS AND NOT RJ_TESTS_ONLY)
  find_package(benchmark REQUIRED)
endif()

# rj_test_support(NAME <name> SOURCES ... [LIBS ...])
# Test support sources (fakes, recorders, the benchmark main) compiled once
# per build kind into the object library rjtest-<name>-<build>; tests and
# benchmarks take its objects with SUPPORT <name>. Define a support library
# before the tests that use it.
function(rj_test_support)
  cmake_parse_arguments(S "" "NAME" "SOURCES;LIBS" ${ARGN})
  _rj_abs(files ${S_SOURCES})
  foreach(build IN LISTS RJ_BUILDS)
    if(TARGET rjcore-${build})
      # Compiled as the core of that build is; the core itself is linked
      # by the program that takes the objects.
      # Built only for the programs that take it.
      add_library(rjtest-${S_NAME}-${build} OBJECT EXCLUDE_FROM_ALL ${files})
      target_include_directories(rjtest-${S_NAME}-${build} PRIVATE ${CMAKE_SOURCE_DIR})
      _rj_build_defs(rjtest-${S_NAME}-${build} ${build})
      target_link_libraries(rjtest-${S_NAME}-${build} PUBLIC ${S_LIBS})
    endif()
  endforeach()
endfunction()

# The test programs' own code is compiled without optimisation: what they
# test is the core, compiled as it ships, and the optimiser would spend most
# of the build's time on the tests' tables of cases. (A Debug build is not
# optimised anyway.)
set(RJ_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)

# With g++ the tests of one build kind share one precompiled header of
# GoogleTest and the standard headers most of them include
# (rjtest-pch-<build>, made by rj_test_pch_libraries before the tests). It
# is compiled with the very options of its users (g++ refuses it otherwise,
# and -Winvalid-pch with -Werror makes that an error), so only rj_test
# programs take it.
set(RJ_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <chrono> <cstdlib> <cstring> <fstream> <functional>
  <map> <memory> <set> <sstream> <string> <thread> <vector>)

function(rj_test_pch_libraries)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(src ${CMAKE_CURRENT_BINARY_DIR}/rjtest-pch.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "/* The object of the tests' precompiled header; it defines nothing. */\n")
  foreach(build IN LISTS RJ_BUILDS)
    if(TARGET rjcore-${build})
      add_library(rjtest-pch-${build} OBJECT EXCLUDE_FROM_ALL ${src})
      _rj_test_compile_like(rjtest-pch-${build} ${build})
      target_precompile_headers(rjtest-pch-${build} PRIVATE ${RJ_TEST_PCH_HEADERS})
    endif()
  endforeach()
endfunction()

function(_rj_test_pch target build)
  if(TARGET rjtest-pch-${build})
    target_precompile_headers(${target} REUSE_FROM rjtest-pch-${build})
  endif()
endfunction()

# The test programs link with lld where the toolchain has it: it links
# them in about half the CPU time of the GNU linker. The programs that ship
# and the benchmarks, which measure them, link as the toolchain does by
# default. (Not in the sanitizer builds, whose run-time libraries are linked
# by the compiler driver's own rules.)
include(CheckLinkerFlag)
if(NOT RJ_SANITIZE AND NOT RJ_FUZZ)
  check_linker_flag(CXX "-fuse-ld=lld" RJ_TEST_LINKER_LLD)
endif()

# The compile options and definitions every test program of a build has.
function(_rj_test_compile_like target build)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE GTest::gtest)
  _rj_build_defs(${target} ${build})
  target_compile_options(${target} PRIVATE ${RJ_TEST_COMPILE_OPTIONS})
  # No <target>_EXPORTS definition: it would differ from the header's.
  set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
endfunction()

function(_rj_link_support target build)
  foreach(s IN LISTS ARGN)
    if(NOT TARGET rjtest-${s}-${build})
      message(FATAL_ERROR "${target}: no test support library '${s}' for the ${build} build")
    endif()
    target_link_libraries(${target} PRIVATE rjtest-${s}-${build})
  endforeach()
endfunction()

# rj_test(NAME <name> SOURCES ... [BUILD debug|release|stats] [SUPPORT ...] [LIBS ...]
#         [LABELS ...] [ENV ...])
# Links the core archive of the given build (debug by default), the named
# test support libraries of that build and GoogleTest.
#
# A test runs on the debug core, where the checks of every build and the
# assertions are both in: a case that passes there takes the same path on
# the release core, which leaves out only the assertions (none has a side
# effect) and the debug build's dumps and self-checks. A test source is
# built for the release or statistics core as well only for cases that
# differ there: a case that expects what happens once the assertions are
# gone (a check that stays in their place, a refusal or value instead of an
# assertion), or the counts and offsets of the statistics build.
function(rj_test)
  cmake_parse_arguments(T "" "NAME;BUILD" "SOURCES;SUPPORT;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_BUILD)
    set(T_BUILD debug)
  endif()
  if(NOT TARGET rjcore-${T_BUILD})
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  _rj_link_support(${T_NAME} ${T_BUILD} ${T_SUPPORT})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} rjcore-${T_BUILD} GTest::gtest GTest::gtest_main ${RJ_SYSTEM_LIBS})
  _rj_test_compile_like(${T_NAME} ${T_BUILD})
  _rj_test_pch(${T_NAME} ${T_BUILD})
  if(RJ_TEST_LINKER_LLD)
    target_link_options(${T_NAME} PRIVATE -fuse-ld=lld)
  endif()
  set_target_properties(${T_NAME} PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "LP_NUM_THREADS=0;RJ_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}"
    TIMEOUT 600)
endfunction()

# rj_benchmark(NAME <name> SOURCES ... [BUILD ...] [SUPPORT ...] [LIBS ...])
# Benchmarks are built, not run by the test suite; every program has the
# one main of tests/support/benchMain.cpp (the support library benchMain).
function(rj_benchmark)
  cmake_parse_arguments(B "" "NAME;BUILD" "SOURCES;SUPPORT;LIBS" ${ARGN})
  if(NOT RJ_BENCHMARKS OR RJ_TESTS_ONLY)
    return()
  endif()
  if(NOT B_BUILD)
    set(B_BUILD release)
  endif()
  if(NOT TARGET rjcore-${B_BUILD})
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  _rj_link_support(${B_NAME} ${B_BUILD} benchMain ${B_SUPPORT})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} rjcore-${B_BUILD} benchmark::benchmark ${RJ_SYSTEM_LIBS})
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${B_NAME} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# rj_glob_sources([ALL_STATS_FREE] [STATS_FREE <file>...])
# Every .cpp file of the calling folder (not its subfolders). A file that
# uses nothing of the statistics build, neither itself nor through its
# headers, can be named after STATS_FREE (ALL_STATS_FREE: every file): one
# object of it serves the release and the statistics core, and the debug
# core compiles its own.
function(rj_glob_sources)
  cmake_parse_arguments(G "ALL_STATS_FREE" "" "STATS_FREE" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER files EXCLUDE REGEX "/qelSandboxMain\\.cpp$")
  if(G_ALL_STATS_FREE)
    set(statsFree ${files})
  else()
    _rj_abs(statsFree ${G_STATS_FREE})
  endif()
  foreach(f IN LISTS statsFree)
    if(NOT f IN_LIST files)
      message(FATAL_ERROR "rj_glob_sources: no source ${f}")
    endif()
  endforeach()
  if(statsFree)
    list(REMOVE_ITEM files ${statsFree})
    set_property(GLOBAL APPEND PROPERTY RJ_STATS_FREE_SOURCES ${statsFree})
  endif()
  rj_sources(${files})
endfunction()

function(rj_glob_shared_sources)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  rj_shared_sources(${files})
endfunction()
