# The compilers of the fuzz build: clang, whose libFuzzer it needs. The plain
# clang++ where there is one, else the newest clang++-N found (Debian 12 has
# clang++-14); -DKB_CLANGXX=/path/to/clang++ picks another. The C compiler is
# the clang beside it.
set(KB_CLANG_NAMES clang++)
foreach(version RANGE 20 14 -1)
  list(APPEND KB_CLANG_NAMES clang++-${version})
endforeach()
find_program(KB_CLANGXX NAMES ${KB_CLANG_NAMES} REQUIRED DOC "The C++ compiler of the fuzz build")
set(CMAKE_CXX_COMPILER ${KB_CLANGXX})
get_filename_component(KB_CLANG_DIR ${KB_CLANGXX} DIRECTORY)
get_filename_component(KB_CLANG_NAME ${KB_CLANGXX} NAME)
string(REPLACE "clang++" "clang" KB_CLANG_NAME ${KB_CLANG_NAME})
if(EXISTS ${KB_CLANG_DIR}/${KB_CLANG_NAME})
  set(CMAKE_C_COMPILER ${KB_CLANG_DIR}/${KB_CLANG_NAME})
endif()
