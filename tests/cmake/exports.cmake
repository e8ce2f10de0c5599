# The build-time check that the program exports what the modules it loads use
# (cmake/check_module_imports.py), on two small modules: one that uses only
# exported functions, one that calls kb::log::warning(), which the
# program has but keeps hidden. Should that function ever be exported, the
# second test fails; give it another unexported function then. Without the
# desktop the program exports nothing.
if(NOT KB_BUILD_DESKTOP)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(kind exported hidden)
  add_library(test_imports_${kind} MODULE exports/imports_${kind}.cpp)
  target_link_libraries(test_imports_${kind} PRIVATE service_headers)
  set_target_properties(test_imports_${kind} PROPERTIES PREFIX "")
  add_dependencies(test_imports_${kind} kelvoro-bridge)
endforeach()
set(check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_module_imports.py --nm ${CMAKE_NM}
          --program $<TARGET_FILE:kelvoro-bridge>)
add_test(NAME ModuleImports.exported COMMAND ${check} $<TARGET_FILE:test_imports_exported>)
add_test(NAME ModuleImports.hidden COMMAND ${check} $<TARGET_FILE:test_imports_hidden>)
set_tests_properties(ModuleImports.exported ModuleImports.hidden PROPERTIES LABELS unit)
# The line is printed only when the check fails.
set_tests_properties(ModuleImports.hidden PROPERTIES
                     PASS_REGULAR_EXPRESSION "does not export[^\n]*\n  kb::log::warning\\(")
