# The resource lookup on fake install layouts, and the Debian package built,
# checked with lintian and the software-centre and menu validators, unpacked
# and run from a temporary root.
kb_test(unit_resource_lookup SOURCES package/test_resource_lookup.cpp LABELS unit)

if(KB_SANITIZE)
  return()  # the package is built from the release configuration
endif()
add_test(NAME package_deb
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/package/check_package.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# Packing, unpacking and starting the program: minutes on a loaded machine.
set_tests_properties(package_deb PROPERTIES LABELS "integration;package" TIMEOUT 600)
