# ---- Generated dispatch tables, apartments and proxies -------------------------------------
# The test classes are described once in TestObjects.idl; the generated code is built once
# and linked into both the test program and the module the tests load through the registry.
add_library(quarn_com_testobjects STATIC)
quarn_idl(quarn_com_testobjects ${CMAKE_CURRENT_SOURCE_DIR}/TestObjects.idl)
target_include_directories(quarn_com_testobjects PUBLIC ${PROJECT_SOURCE_DIR})
add_dependencies(quarn_com_testobjects quarn_com)
target_include_directories(quarn_com_testobjects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/idlmodule)
quarn_target_defaults(quarn_com_testobjects)

add_library(quarn_com_idlmodule MODULE ${CMAKE_CURRENT_SOURCE_DIR}/idlmodule/CalculatorModule.cpp)
target_link_libraries(quarn_com_idlmodule PRIVATE quarn_com_testobjects quarn_com)
set_target_properties(quarn_com_idlmodule PROPERTIES PREFIX "")
quarn_target_defaults(quarn_com_idlmodule)

target_link_libraries(test_platform_com PRIVATE quarn_com_testobjects)
target_compile_definitions(test_platform_com PRIVATE
  QUARN_COM_IDL_MODULE="$<TARGET_FILE:quarn_com_idlmodule>")
add_dependencies(test_platform_com quarn_com_idlmodule)
