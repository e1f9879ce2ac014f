# Runs one benchmark program once, briefly, as a test (CTest's bench/<name>, label bench):
#
#   cmake -DPROGRAM=<program> -DOUT=<folder> -P RunBench.cmake [-- <arguments>]
#
# Each benchmark the arguments select runs at its shortest (--benchmark_min_time; one with a
# fixed number of iterations runs those); the arguments may narrow the selection with a filter.
# Fails when the program fails, when it ran no benchmark, and when any benchmark reported an
# error: Google Benchmark ends with 0 after a benchmark's SkipWithError ("ERROR OCCURRED"), so
# the results written as JSON are read for "error_occurred". The program's stores are a fresh
# folder in OUT.
cmake_minimum_required(VERSION 3.19)  # string(JSON)

if(NOT PROGRAM OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> -DOUT=<folder> -P RunBench.cmake [-- <arguments>]")
endif()

set(arguments)
set(taking FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(taking)
    list(APPEND arguments "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(taking TRUE)
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/registry")
set(ENV{QUARN_REGISTRY_DIR} "${OUT}/registry")
set(results "${OUT}/results.json")
execute_process(COMMAND "${PROGRAM}" --benchmark_min_time=0.01 ${arguments}
                        "--benchmark_out=${results}" --benchmark_out_format=json
                RESULT_VARIABLE exit)
if(NOT exit STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${exit}")
endif()

set(json "")
if(EXISTS "${results}")
  file(READ "${results}" json)
endif()
if(json STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ran no benchmark")
endif()
string(JSON count ERROR_VARIABLE unreadable LENGTH "${json}" benchmarks)
if(unreadable)
  message(FATAL_ERROR "${results}: no results (${unreadable})")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ran no benchmark")
endif()
set(failed)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON error ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_occurred)
  if(NOT none AND error)
    string(JSON name GET "${json}" benchmarks ${i} name)
    string(JSON text ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_message)
    list(APPEND failed "${name}: ${text}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " lines)
  message(FATAL_ERROR "benchmarks that reported an error:\n  ${lines}")
endif()
message(STATUS "${count} benchmark runs, no error")
