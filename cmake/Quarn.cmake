# Common compile settings for Quarn's own targets.
add_library(quarn_warnings INTERFACE)
target_compile_options(quarn_warnings INTERFACE -Wall -Wextra)
if(QUARN_WERROR)
  target_compile_options(quarn_warnings INTERFACE -Werror)
  # g++ 12 at -O2 reports out-of-bounds accesses inside libstdc++'s own inlined vector and
  # string code that cannot happen (compiler bugs 105705, 107852 and kin); they stay
  # warnings so they remain visible without failing the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(quarn_warnings INTERFACE
      -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=restrict)
  endif()
endif()

# Modules must unload: GCC's unique symbols (inline and template static data) would make
# dlclose of every module that holds one a no-op.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# The linker (QUARN_LINKER, e.g. lld or gold; empty: the compiler's default). The full test run
# links some hundred programs and libraries per tree, where lld needs a fifth of ld.bfd's time.
set(QUARN_LINKER "" CACHE STRING "Linker passed to the compiler driver as -fuse-ld=<name> (empty: default)")
if(QUARN_LINKER)
  add_link_options(-fuse-ld=${QUARN_LINKER})
endif()

if(QUARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, in a tree of its own (it cannot be combined with QUARN_SANITIZE).
option(QUARN_TSAN "Build with ThreadSanitizer" OFF)
if(QUARN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# quarn_library(name SOURCES ... DEPS ...) : a static/shared library of our own code.
function(quarn_target_defaults tgt)
  target_link_libraries(${tgt} PRIVATE quarn_warnings)
endfunction()

# quarn_test(name SOURCES ... DEPS ...) : one GoogleTest binary registered with CTest.
function(quarn_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  # The main is our own (tests/support): a failed suite set-up fails the program.
  target_link_libraries(${name} PRIVATE ${QT_DEPS} GTest::gtest quarn_test_main quarn_warnings Threads::Threads)
  include(GoogleTest)
  # A test that forgets to point the registry at a folder of its own still never
  # touches the machine's stores.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUARN_REGISTRY_DIR=${CMAKE_BINARY_DIR}/Testing/registry")
  # Labels (e.g. pty: the program's tests wait on a pseudo-terminal; threads: they run in the
  # ThreadSanitizer tree) are set once the tests are discovered: a list of several cannot pass
  # through the discovery's properties.
  if(QT_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${QT_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# quarn_bench(name SOURCES ... DEPS ...) : one Google Benchmark program (not a test).
function(quarn_bench name)
  cmake_parse_arguments(QB "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${QB_SOURCES})
  target_link_libraries(${name} PRIVATE ${QB_DEPS} benchmark::benchmark benchmark::benchmark_main quarn_warnings Threads::Threads)
endfunction()

# Unity builds (QUARN_UNITY_BUILD, off by default so a developer's build is unchanged; the
# full test run turns it on): the targets of the folders named by quarn_unity_folders compile
# their sources a few files per translation unit, which parses the heavy Qt and GoogleTest
# headers once per batch instead of once per file. A file whose file-local names clash with a
# neighbour's is listed in QUARN_UNITY_SKIP and compiled alone.
option(QUARN_UNITY_BUILD "Compile the sources of the listed folders as unity batches" OFF)
set(QUARN_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
function(quarn_unity_folders)
  if(NOT QUARN_UNITY_BUILD)
    return()
  endif()
  foreach(folder ${ARGN})
    set(dir ${PROJECT_SOURCE_DIR}/${folder})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(on_request ${target} EXCLUDE_FROM_ALL)
      # Programs built only on request (screenshots) keep their own files.
      if(on_request)
        continue()
      endif()
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH_SIZE})
        # In a batch every included file counts as a header: the fixtures and helpers of
        # anonymous namespaces would warn that a class has a member of internal linkage.
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endforeach()
  endforeach()
  foreach(file ${QUARN_UNITY_SKIP})
    get_filename_component(fdir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${fdir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
