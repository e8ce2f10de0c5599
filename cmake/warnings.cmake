# The warnings of our code, per target: each target that compiles code calls
# kb_add_warnings(target) beside its definition. They are linked PRIVATE, so
# they never reach a target of somebody else's through a link.
add_library(kb_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # GCC 12 counts a member left out of a designated initializer as missing
  # unless the member has a default initializer of its own: structs meant for
  # designated initializers give every member one.
  target_compile_options(kb_warnings INTERFACE -Wall -Wextra -Wshadow)
endif()

function(kb_add_warnings target)
  target_link_libraries(${target} PRIVATE kb_warnings)
endfunction()
