# Boost for the Windows build, from the build machine's headers. Only that
# folder is visible to the compiler, through a folder of links, so that no
# glibc header can be picked up.
set(KB_HOST_INCLUDE /usr/include CACHE PATH "Where the Boost headers are")
set(KB_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/windows-deps/include)
file(MAKE_DIRECTORY ${KB_DEPS_INCLUDE})
foreach(dir boost)
  if(NOT EXISTS ${KB_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "The Windows build needs the ${dir} headers in ${KB_HOST_INCLUDE}")
  endif()
  if(NOT EXISTS ${KB_DEPS_INCLUDE}/${dir})
    file(CREATE_LINK ${KB_HOST_INCLUDE}/${dir} ${KB_DEPS_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KB_DEPS_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${KB_DEPS_INCLUDE}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Boost.JSON in one translation unit of its own.
add_library(kb_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
kb_add_warnings(kb_boost_json)
target_link_libraries(kb_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS kb_boost_json)
