# The layer check (cmake/CheckLayers.cmake) fails on every kind of upward use: each case plants
# one include, file or link line in a copy of the tree, link lines in its CMakeLists.txt files,
# which the copy's configure step writes into its list of targets. The check must fail and name
# each of them on a line of its own, with the file or target that holds it and the layer that
# may not be used, and name nothing else. The unplanted copy must pass first.
#
#   cmake -DSOURCE_DIR=<top> -DTARGETS=<build>/LayerTargets.txt -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<CMake generator> [-DMAKE_PROGRAM=<its program>] -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.20)
set(copy ${WORK_DIR}/tree)
set(copy_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${copy})
# The whole tree but hidden folders and build trees.
file(GLOB tops RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES true ${SOURCE_DIR}/*)
foreach(top ${tops})
  if(top MATCHES "^\\." OR EXISTS ${SOURCE_DIR}/${top}/CMakeCache.txt)
    continue()
  endif()
  file(COPY ${SOURCE_DIR}/${top} DESTINATION ${copy})
endforeach()

set(failures)
# Runs the check over the copy with the given list of targets; `output` (its lines) and
# `result` back.
function(run_check targets_file)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -DTARGETS=${targets_file}
                          -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REPLACE ";" "," text "${out}${err}")
  string(REPLACE "\n" ";" text "${text}")
  set(output "${text}" PARENT_SCOPE)
  set(result ${result} PARENT_SCOPE)
endfunction()

run_check(${TARGETS})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check fails on the unplanted copy: ${output}")
endif()

# Each case: <where>|<text planted>|<what the fault's line names>|<the layer rule it names>.
# Includes and files: <where> is a file of the tree, the text appended to it; `new:<file>`
# plants a file of its own.
set(files
  "gui/panes/PageUsers.cpp|#include \"gui/app/ProgramWiring.h\"|gui/panes/PageUsers.cpp includes \"gui/app/ProgramWiring.h\"|gui/panes may not use gui/app"
  "gui/wizards/AddressBox.cpp|#include \"PageEvents.h\"|gui/wizards/AddressBox.cpp includes \"PageEvents.h\"|gui/wizards may not use gui/panes"
  "gui/controls/BusyBar.cpp|#include \"gui/shell/base/ResourceText.h\"|gui/controls/BusyBar.cpp includes \"gui/shell/base/ResourceText.h\"|gui/controls may not use gui/shell/base"
  "gui/shell/base/BackgroundCall.cpp|#include \"AppContext.h\"|gui/shell/base/BackgroundCall.cpp includes \"AppContext.h\"|gui/shell/base may not use gui/shell"
  "gui/shell/frame/MainFrame.cpp|#include \"../../wizards/AddressBox.h\"|gui/shell/frame/MainFrame.cpp includes \"../../wizards/AddressBox.h\"|gui/shell/frame may not use gui/wizards"
  # A relative path that only an include folder answers (gui/shell/../panes).
  "gui/shell/frame/CaptionBar.cpp|#include \"../panes/PageUsers.h\"|gui/shell/frame/CaptionBar.cpp includes \"../panes/PageUsers.h\"|gui/shell/frame may not use gui/panes"
  "api/objects/User.cpp|#include \"gui/shell/TextIds.h\"|api/objects/User.cpp includes \"gui/shell/TextIds.h\"|api/objects may not use gui/shell"
  "api/link/QR9Reply.cpp|#include \"ForEachItem.h\"|api/link/QR9Reply.cpp includes \"ForEachItem.h\"|api/link may not use api/objects"
  "api/framework/Collection.cpp|#include \"objects/User.h\"|api/framework/Collection.cpp includes \"objects/User.h\"|api/framework may not use api/objects"
  "platform/com/Activation.cpp|#include \"api/link/ReportError.h\"|platform/com/Activation.cpp includes \"api/link/ReportError.h\"|platform/com may not use api/link"
  "platform/xml/XmlInit.cpp|#include \"QuarnAPI.h\"|platform/xml/XmlInit.cpp includes \"QuarnAPI.h\"|platform/xml may not use api/idl"
  "platform/base/Text.cpp|#include \"platform/registry/Registry.h\"|platform/base/Text.cpp includes \"platform/registry/Registry.h\"|platform/base may not use platform/registry"
  "sim/SimReader.cpp|#include \"QR9Message.h\"|sim/SimReader.cpp includes \"QR9Message.h\"|sim may not use api/link"
  "gui/shell/base/BackgroundCall.cpp|#include \"tests/gui/base/GateClock.h\"|gui/shell/base/BackgroundCall.cpp includes \"tests/gui/base/GateClock.h\"|gui/shell/base may not use tests"
  # Angle brackets: found in the include folders as the compiler finds them.
  "gui/controls/ProgressGeometry.cpp|#include <gui/panes/PageUsers.h>|gui/controls/ProgressGeometry.cpp includes <gui/panes/PageUsers.h>|gui/controls may not use gui/panes"
  "api/link/QR9Message.cpp|#include <ProximityReader.h>|api/link/QR9Message.cpp includes <ProximityReader.h>|api/link may not use api/objects"
  "platform/serial/Serial.cpp|#  include  <QuarnAPI.h>|platform/serial/Serial.cpp includes <QuarnAPI.h>|platform/serial may not use api/idl"
  # An include the preprocessor computes, whatever it names.
  "api/link/ApiTiming.cpp|#define QUARN_PLANTED_HEADER \"ProximityReader.h\"\n#include QUARN_PLANTED_HEADER|api/link/ApiTiming.cpp has a computed include (#include QUARN_PLANTED_HEADER)|the check cannot tell what it names"
  # Files in folders no layer names: below a layer's top folder and a top folder of their own.
  "new:platform/planted/Planted.cpp|#include \"platform/base/Text.h\"|platform/planted/Planted.cpp is in no layer|no layer of cmake/Layers.cmake names its folder"
  "new:server/Planted.h|#pragma once|server/Planted.h is in no layer|no layer of cmake/Layers.cmake names its folder")
# Link lines: <where> is the folder whose CMakeLists.txt the text is appended to.
set(links
  "api|target_link_libraries(quarn_link PRIVATE quarn_objects)|target quarn_link (api/link) links quarn_objects (api/objects)|api/link may not use api/objects"
  "gui/controls|target_link_libraries(quarn_gui_controls PRIVATE quarn_shell)|target quarn_gui_controls (gui/controls) links quarn_shell (gui/shell)|gui/controls may not use gui/shell"
  "gui/shell/base|target_link_libraries(quarn_shell_base INTERFACE quarn_shell_frame)|target quarn_shell_base (gui/shell/base) links quarn_shell_frame (gui/shell/frame)|gui/shell/base may not use gui/shell/frame"
  "sim|target_link_libraries(quarn_sim PRIVATE $<LINK_ONLY:quarn_link>)|target quarn_sim (sim) links quarn_link (api/link)|sim may not use api/link"
  "gui/panes|target_link_libraries(quarn_gui_panes PRIVATE quarn_app_wiring)|target quarn_gui_panes (gui/panes) links quarn_app_wiring (gui/app)|gui/panes may not use gui/app"
  "gui/shell/frame|target_sources(quarn_shell_frame PRIVATE \${PROJECT_SOURCE_DIR}/gui/panes/PageUsers.cpp)|target quarn_shell_frame has sources in two layers|gui/panes/PageUsers.cpp (gui/panes)"
  # An ALIAS of an upper target, made where that target is and linked from below.
  "gui/app|add_library(quarn::planted_wiring ALIAS quarn_app_wiring)||"
  "gui/wizards|target_link_libraries(quarn_gui_wizards PRIVATE quarn::planted_wiring)|target quarn_gui_wizards (gui/wizards) links quarn_app_wiring (gui/app)|gui/wizards may not use gui/app"
  # The objects of an upper target, in the sources and in a link line, within other expressions.
  "api|target_sources(quarn_framework PRIVATE $<TARGET_OBJECTS:quarn_api_objectmap>)|target quarn_framework (api/framework) takes the objects of quarn_api_objectmap (api/map)|api/framework may not use api/map"
  "api|target_sources(quarn_elementread PRIVATE $<$<BOOL:ON>:$<TARGET_OBJECTS:quarn_page_scripts>>)|target quarn_elementread (api/exchange) takes the objects of quarn_page_scripts (gui/shell/html)|api/exchange may not use gui/shell/html"
  "api|target_link_libraries(quarn_exportdoc PRIVATE $<TARGET_OBJECTS:quarn_api_objectmap>)|target quarn_exportdoc (api/exchange) takes the objects of quarn_api_objectmap (api/map)|api/exchange may not use api/map"
  # An interface target in a folder no layer names, linked from below and linking above.
  "lang/0409|add_library(quarn_planted_everything INTERFACE)\ntarget_link_libraries(quarn_planted_everything INTERFACE quarn_app_wiring)|target quarn_planted_everything (in no layer) links quarn_app_wiring (gui/app)|a target in no layer may link no target of the tree"
  "platform/xml|target_link_libraries(quarn_xml PRIVATE quarn_planted_everything)||")

set(expected)
foreach(case IN LISTS files links)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 where)
  list(GET case 1 text)
  list(GET case 2 names)
  list(GET case 3 says)
  if(names)
    list(APPEND expected "${names}|${says}")
  endif()
endforeach()
foreach(case ${files})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 where)
  list(GET case 1 text)
  if(where MATCHES "^new:(.+)$")
    set(where ${CMAKE_MATCH_1})
    if(EXISTS ${copy}/${where})
      message(FATAL_ERROR "${where}: the file to plant is there already")
    endif()
  elseif(NOT EXISTS ${copy}/${where})
    message(FATAL_ERROR "${where}: no such file to plant in")
  endif()
  file(APPEND ${copy}/${where} "${text}\n")
endforeach()
foreach(case ${links})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 where)
  list(GET case 1 text)
  if(NOT EXISTS ${copy}/${where}/CMakeLists.txt)
    message(FATAL_ERROR "${where}: no CMakeLists.txt to plant in")
  endif()
  file(APPEND ${copy}/${where}/CMakeLists.txt "${text}\n")
endforeach()

# The planted copy configured: its configure step writes its list of targets. The generate
# step that follows may refuse the cycles that upward links make: only the configure step must
# succeed.
set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${copy_build} -G ${GENERATOR} ${make_program}
                        -DQUARN_BUILD_GUI=ON -DQUARN_BUILD_GUI_TESTS=OFF -DQUARN_BUILD_BENCH=OFF
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "-- Configuring done" done)
if(done LESS 0 OR NOT EXISTS ${copy_build}/LayerTargets.txt)
  message(FATAL_ERROR "the planted copy does not configure:\n${out}${err}")
endif()

# One run over the copy with every plant: it must fail, name each of them, and name nothing
# else (a use named under another target than the one that holds it is a miss and a stray).
run_check(${copy_build}/LayerTargets.txt)
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed over the planted copy")
endif()
set(named_lines)
foreach(pair ${expected})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 what)
  list(GET pair 1 says)
  set(named FALSE)
  foreach(line ${output})
    string(FIND "${line}" "${what}" at_what)
    string(FIND "${line}" "${says}" at_says)
    if(at_what GREATER_EQUAL 0 AND at_says GREATER_EQUAL 0)
      set(named TRUE)
      list(APPEND named_lines "${line}")
    endif()
  endforeach()
  if(NOT named)
    list(APPEND failures "not named: ${what} ${says}")
  endif()
endforeach()
# The fault lines are those the check indents below its summary.
foreach(line ${output})
  if(line MATCHES "^    [^ ]" AND NOT line IN_LIST named_lines)
    list(APPEND failures "named, though not planted: ${line}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  list(JOIN output "\n" all)
  message(FATAL_ERROR "the layer check missed planted uses:\n  ${text}\nIts output:\n${all}")
endif()
list(LENGTH expected planted)
message(STATUS "the layer check named each of ${planted} planted uses and nothing else")
