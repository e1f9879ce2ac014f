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

# How CTest runs the test programs: each case as a process of its own (the default), or, with
# QUARN_TESTS_PER_PROGRAM, each program's cases together in a few processes. The sanitizer
# trees take the latter: their start-up, Qt's and the leak check at exit are then paid a few
# times per program rather than once per case (most of those trees' test time).
option(QUARN_TESTS_PER_PROGRAM "Run each test program's cases together in a few processes" OFF)
set(QUARN_TEST_SHARDS 2 CACHE STRING "Processes per test program with QUARN_TESTS_PER_PROGRAM")
set(QUARN_TEST_SHARD_TIMEOUT 1200 CACHE STRING "Seconds one of them may take (bounds a hang)")

# quarn_test(name SOURCES ... DEPS ...) : one GoogleTest binary registered with CTest.
function(quarn_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  # The main is our own (tests/support): a failed suite set-up fails the program.
  target_link_libraries(${name} PRIVATE ${QT_DEPS} GTest::gtest quarn_test_main quarn_warnings Threads::Threads)
  # A program that is only compiled (QUARN_GUI_TESTS_COMPILE_ONLY) has nothing to run.
  if(QUARN_TESTS_COMPILED_ONLY)
    return()
  endif()
  # A test that forgets to point the registry at a folder of its own still never
  # touches the machine's stores.
  set(registry "QUARN_REGISTRY_DIR=${CMAKE_BINARY_DIR}/Testing/registry")
  if(QUARN_TESTS_PER_PROGRAM)
    # The program's cases run in QUARN_TEST_SHARDS processes (GoogleTest's sharding), each
    # a CTest test of its own that carries the labels; the output names a failed case.
    math(EXPR last "${QUARN_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}/${shard} COMMAND ${name})
      set_tests_properties(${name}/${shard} PROPERTIES TIMEOUT ${QUARN_TEST_SHARD_TIMEOUT}
        ENVIRONMENT "${registry};GTEST_TOTAL_SHARDS=${QUARN_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      if(QT_LABELS)
        set_tests_properties(${name}/${shard} PROPERTIES LABELS "${QT_LABELS}")
      endif()
    endforeach()
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${registry}")
  # Labels (e.g. pty: the program's tests wait on a pseudo-terminal; threads: they run in the
  # ThreadSanitizer tree) are set once the tests are discovered: a list of several cannot pass
  # through the discovery's properties.
  if(QT_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${QT_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# quarn_bench(name SOURCES ... DEPS ... [BRIEF ...] [LABELS ...]) : one Google Benchmark
# program. CTest runs it once, briefly, as the test bench/<name> (label bench, and LABELS, e.g.
# pty for one that waits on a pseudo-terminal): each benchmark at its shortest, or those that
# BRIEF (arguments, e.g. a filter) selects; cmake/RunBench.cmake fails it when the program
# fails, runs nothing or a benchmark reports an error. It measures nothing there: it shows that
# the benchmarks still run.
function(quarn_bench name)
  cmake_parse_arguments(QB "" "" "SOURCES;DEPS;BRIEF;LABELS" ${ARGN})
  list(PREPEND QB_LABELS bench)
  add_executable(${name} ${QB_SOURCES})
  target_link_libraries(${name} PRIVATE ${QB_DEPS} benchmark::benchmark benchmark::benchmark_main quarn_warnings Threads::Threads)
  add_test(NAME bench/${name} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}>
    -DOUT=${CMAKE_BINARY_DIR}/Testing/bench/${name} -P ${PROJECT_SOURCE_DIR}/cmake/RunBench.cmake -- ${QB_BRIEF})
  set_tests_properties(bench/${name} PROPERTIES LABELS "${QB_LABELS}" TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Unity builds (off by default, as the README's build by hand compiles every file on its own):
# the targets of the folders named by quarn_unity_folders compile their sources a few files per
# translation unit, which parses the heavy Qt and GoogleTest headers once per batch instead of
# once per file. Files whose file-local names clash with a neighbour's get groups of their own
# (quarn_unity_groups, called after this), or are listed in QUARN_UNITY_SKIP and compiled alone.
# QUARN_UNITY_BUILD batches the listed folders of the program, the API and the platform,
# QUARN_UNITY_TESTS those of the test programs (below tests/). The test run of scripts/test.sh
# compiles every file on its own in its main tree, so a file that does not include what it uses
# fails there as in a build by hand: the product's and the test programs', those of the program
# (tests/gui) through the compiler's checks alone (QUARN_GUI_TESTS_COMPILE_ONLY).
option(QUARN_UNITY_BUILD "Compile the sources of the listed product folders as unity batches" OFF)
option(QUARN_UNITY_TESTS "Compile the test programs of the listed folders as unity batches" OFF)
set(QUARN_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
# Test programs take larger batches: their files are small, and each batch parses GoogleTest's
# and, for the window tests, Qt's headers once more.
set(QUARN_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of a test program")
# An entry that names a target (one of several in its folder) batches that target alone.
function(quarn_unity_folders)
  if(NOT QUARN_UNITY_BUILD AND NOT QUARN_UNITY_TESTS)
    return()
  endif()
  foreach(folder ${ARGN})
    set(dir ${PROJECT_SOURCE_DIR}/${folder})
    if((folder MATCHES "^tests/" AND NOT QUARN_UNITY_TESTS) OR (NOT folder MATCHES "^tests/" AND NOT QUARN_UNITY_BUILD))
      continue()
    endif()
    if(NOT TARGET ${folder} AND ((folder MATCHES "^(tests/)?gui(/|$)" AND NOT QUARN_BUILD_GUI)
                                 OR (folder MATCHES "^tests/gui(/|$)" AND NOT QUARN_BUILD_GUI_TESTS)))
      continue()
    endif()
    if(TARGET ${folder})
      set(targets ${folder})
    elseif(EXISTS ${dir}/CMakeLists.txt)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    else()
      continue()
    endif()
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(on_request ${target} EXCLUDE_FROM_ALL)
      # Programs built only on request (screenshots) keep their own files.
      if(on_request)
        continue()
      endif()
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        set(size ${QUARN_UNITY_BATCH_SIZE})
        if(folder MATCHES "^tests/")
          set(size ${QUARN_UNITY_TEST_BATCH_SIZE})
        endif()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
        # In a batch every included file counts as a header: the fixtures and helpers of
        # anonymous namespaces would warn that a class has a member of internal linkage.
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endforeach()
  endforeach()
  foreach(file ${QUARN_UNITY_SKIP})
    if((file MATCHES "^(tests/)?gui/" AND NOT QUARN_BUILD_GUI) OR (file MATCHES "^tests/gui/" AND NOT QUARN_BUILD_GUI_TESTS)
       OR (NOT QUARN_UNITY_BUILD AND NOT file MATCHES "^tests/") OR (NOT QUARN_UNITY_TESTS AND file MATCHES "^tests/"))
      continue()
    endif()
    # The property belongs to the folder whose CMakeLists.txt lists the file (a target may
    # gather its sources from sub-folders of its own).
    get_filename_component(fdir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    while(NOT EXISTS ${fdir}/CMakeLists.txt)
      get_filename_component(fdir ${fdir} DIRECTORY)
    endwhile()
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${fdir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# quarn_unity_groups(target GROUP a.cpp b.cpp GROUP c.cpp ...) : with QUARN_UNITY_BUILD, the
# target compiles each group of its sources as one translation unit (files of a group must share
# no file-local name, and none names another's); paths are relative to the target's folder. Its
# sources in no group are compiled alone, or, in a target that quarn_unity_folders batches (call
# this after it), in batches of that size in their order, as before. For a folder whose files
# share too many names for quarn_unity_folders' batches.
function(quarn_unity_groups tgt)
  get_target_property(dir ${tgt} SOURCE_DIR)
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
  if((in_tests EQUAL 0 AND NOT QUARN_UNITY_TESTS) OR (NOT in_tests EQUAL 0 AND NOT QUARN_UNITY_BUILD))
    return()
  endif()
  get_target_property(batched ${tgt} UNITY_BUILD)
  get_target_property(size ${tgt} UNITY_BUILD_BATCH_SIZE)
  set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${tgt} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  set(group 0)
  set(grouped)
  foreach(arg ${ARGN})
    if(arg STREQUAL "GROUP")
      math(EXPR group "${group} + 1")
    else()
      get_filename_component(file ${arg} ABSOLUTE BASE_DIR ${dir})
      set_source_files_properties(${file} TARGET_DIRECTORY ${tgt} PROPERTIES UNITY_GROUP ${tgt}_${group})
      list(APPEND grouped ${file})
    endif()
  endforeach()
  if(NOT batched OR NOT size)
    return()
  endif()
  get_target_property(sources ${tgt} SOURCES)
  set(count 0)
  set(batch 0)
  foreach(source ${sources})
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(file ${source} ABSOLUTE BASE_DIR ${dir})
    if(NOT file MATCHES "\\.(c|cc|cpp|cxx)$" OR file IN_LIST grouped)
      continue()
    endif()
    get_source_file_property(alone ${file} TARGET_DIRECTORY ${tgt} SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    set_source_files_properties(${file} TARGET_DIRECTORY ${tgt} PROPERTIES UNITY_GROUP ${tgt}_batch${batch})
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      set(count 0)
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
endfunction()

# Every file the configure step configures, with its template and the folder that configured
# it, for the layer check (quarn_write_layer_targets): a configured source or header counts as
# its template's and its configuring folder's. The command itself is unchanged.
function(configure_file)
  _configure_file(${ARGV})
  get_filename_component(_quarn_in "${ARGV0}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(_quarn_out "${ARGV1}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(IS_DIRECTORY "${_quarn_out}")
    get_filename_component(_quarn_name "${ARGV0}" NAME)
    set(_quarn_out "${_quarn_out}/${_quarn_name}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARN_CONFIGURED_FILES "${_quarn_out}|${_quarn_in}|${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# The targets of the tree (those in the list `all` of the caller) that an item of a target's
# property names: every name in it, generator expressions taken apart (`$<LINK_ONLY:a>`,
# `$<TARGET_OBJECTS:b>`), an ALIAS as the target it stands for, an imported target seen here
# as what it links (one a folder made for itself is not seen at the top: the layer check reads
# it from the link lines of build.ninja), a `-l` name or a library file as the target that makes
# that library.
function(quarn_tree_targets_in item out)
  string(REPLACE "::" "@@" item "${item}")
  string(REGEX MATCHALL "[A-Za-z0-9_.+@-]+" names "${item}")
  set(found)
  foreach(name ${names})
    string(REPLACE "@@" "::" name "${name}")
    if(TARGET "${name}")
      get_target_property(aliased "${name}" ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      get_target_property(imported "${name}" IMPORTED)
      if(imported AND NOT name IN_LIST quarn_imported_seen)
        # Read through once per item (the seen list also ends a cycle of imported targets).
        list(APPEND quarn_imported_seen ${name})
        get_target_property(imported_links "${name}" INTERFACE_LINK_LIBRARIES)
        foreach(imported_link ${imported_links})
          quarn_tree_targets_in("${imported_link}" imported_found)
          list(APPEND found ${imported_found})
        endforeach()
        continue()
      endif()
    else()
      set(library)
      if(name MATCHES "^-l(.+)$")
        set(library ${CMAKE_MATCH_1})
      elseif(name MATCHES "^lib(.+)\\.(so|a)(\\.[0-9.]+)?$")
        set(library ${CMAKE_MATCH_1})
      endif()
      if(library AND DEFINED quarn_library_${library})
        set(name ${quarn_library_${library}})
      endif()
    endif()
    if(name IN_LIST all)
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A path (relative to `base`) as a path from the top of the tree, `.` for the top itself; empty
# when it lies outside the tree or in the build tree (what the build generates).
function(quarn_path_in_tree path base out)
  get_filename_component(path ${path} ABSOLUTE BASE_DIR ${base})
  string(FIND "${path}/" "${CMAKE_BINARY_DIR}/" in_build)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
  if(in_build EQUAL 0 OR relative MATCHES "^\\.\\.(/|$)")
    set(relative)
  elseif(NOT relative)
    set(relative .)
  endif()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

# quarn_write_layer_targets(<file>) : after every folder is added, writes what the layer check
# (cmake/CheckLayers.cmake) reads of the targets: one line per target of the tree,
# `name|folder|sources|linked targets|include folders` (paths from the top, `.` for the top
# itself; a source the build generates as generated:<its path>, the objects of another target it
# takes, in its sources or its link lines, as objects:<target>; an ALIAS named by the target
# it stands for; include folders outside the tree left out).
function(quarn_write_layer_targets file)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    list(APPEND all ${targets})
  endwhile()
  # The library each target makes, by the name a `-l` gives: `quarn_library_<name>`.
  foreach(tgt ${all})
    get_target_property(type ${tgt} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      get_target_property(name ${tgt} OUTPUT_NAME)
      if(NOT name)
        set(name ${tgt})
      endif()
      set(quarn_library_${name} ${tgt})
    endif()
  endforeach()
  set(lines)
  get_property(configured GLOBAL PROPERTY QUARN_CONFIGURED_FILES)
  foreach(record ${configured})
    list(APPEND lines "configured|${record}")
  endforeach()
  foreach(tgt ${all})
    set(quarn_imported_seen)
    get_target_property(type ${tgt} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${tgt} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT folder)
      set(folder .)
    endif()
    get_target_property(sources ${tgt} SOURCES)
    set(own)
    foreach(source ${sources})
      if(source MATCHES "\\$<")
        # A generator expression: only the objects of another target are read from it.
        string(REGEX MATCHALL "TARGET_OBJECTS:[^>,;]+" taken "${source}")
        foreach(objects ${taken})
          string(REGEX REPLACE "^TARGET_OBJECTS:" "" objects "${objects}")
          quarn_tree_targets_in("${objects}" names)
          foreach(name ${names})
            list(APPEND own objects:${name})
          endforeach()
        endforeach()
        continue()
      elseif(NOT source)
        continue()
      endif()
      quarn_path_in_tree(${source} ${dir} relative)
      if(relative)
        list(APPEND own ${relative})
      else()
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
        list(APPEND own generated:${source})
      endif()
    endforeach()
    set(linked)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${tgt} ${property})
      foreach(item ${items})
        quarn_tree_targets_in("${item}" names)
        if(item MATCHES "TARGET_OBJECTS:")
          list(TRANSFORM names PREPEND objects:)
          list(APPEND own ${names})
        else()
          list(APPEND linked ${names})
        endif()
      endforeach()
    endforeach()
    set(includes)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(items ${tgt} ${property})
      foreach(item ${items})
        string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" item "${item}")
        if(NOT item OR item MATCHES "\\$<")
          continue()
        endif()
        quarn_path_in_tree(${item} ${dir} relative)
        if(relative)
          list(APPEND includes ${relative})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES own)
    list(REMOVE_DUPLICATES linked)
    list(REMOVE_DUPLICATES includes)
    list(JOIN own "," own)
    list(JOIN linked "," linked)
    list(JOIN includes "," includes)
    list(APPEND lines "${tgt}|${folder}|${own}|${linked}|${includes}")
  endforeach()
  list(JOIN lines "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()
