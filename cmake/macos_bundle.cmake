# The macOS app bundle, laid out by `cmake --install` (and so by
# `cpack -G DragNDrop`, which packs the install tree into a .dmg):
#
# KelvoroBridge.app/Contents/Info.plist                  from packaging/macos/Info.plist.in
# KelvoroBridge.app/Contents/MacOS/KelvoroBridge         the program (headless with --no-gui)
# KelvoroBridge.app/Contents/MacOS/kelvoro-bridge-gui    the window program it starts, beside it
# KelvoroBridge.app/Contents/Resources/KelvoroBridge.icns  made from Logo@2x.png with png2icns
# KelvoroBridge.app/Contents/Resources/Logo.ico, Logo@2x.png
#
# and then signed ad hoc (codesign --force --sign - --deep), so that the
# Accessibility grant belongs to the app rather than to the terminal that
# started it. The bundle tests build this layout on Linux with stand-in
# programs; on a Mac the program is a MACOSX_BUNDLE target, which CMake
# installs as the whole KelvoroBridge.app.

set(KB_MACOS_MINIMUM_SYSTEM 10.15)  # CGPreflightPostEventAccess
set(KB_BUNDLE_IDENTIFIER "example.kelvoro.KelvoroBridge" CACHE STRING "CFBundleIdentifier of the macOS app")
set(KB_BUNDLE_NAME KelvoroBridge)

# kb_macos_bundle(MAIN <target> WINDOW <target> VERSION <x.y.z> RESOURCES <files...>
#                 [SIGN_WITH <codesign>])
# MAIN gets the bundle's name as its file name; its Info.plist and icon are
# written into the build tree (the icon needs png2icns).
function(kb_macos_bundle)
  cmake_parse_arguments(B "" "MAIN;WINDOW;VERSION;SIGN_WITH" "RESOURCES" ${ARGN})
  set(contents ${KB_BUNDLE_NAME}.app/Contents)
  set(dir ${CMAKE_BINARY_DIR}/macos-bundle)

  set(KB_BUNDLE_EXECUTABLE ${KB_BUNDLE_NAME})
  set(KB_BUNDLE_ICON ${KB_BUNDLE_NAME}.icns)
  set(KB_BUNDLE_VERSION ${B_VERSION})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/macos/Info.plist.in ${dir}/Info.plist @ONLY)

  find_program(KB_PNG2ICNS png2icns)
  if(NOT KB_PNG2ICNS)
    message(FATAL_ERROR "The app bundle's icon is made with png2icns (Debian: icnsutils, Homebrew: libicns)")
  endif()
  set(logo ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/Logo@2x.png)
  add_custom_command(OUTPUT ${dir}/${KB_BUNDLE_ICON}
    COMMAND ${KB_PNG2ICNS} ${dir}/${KB_BUNDLE_ICON} ${logo}
    DEPENDS ${logo}
    COMMENT "Making the app bundle's icon from Logo@2x.png"
    VERBATIM)
  add_custom_target(kb_bundle_icon ALL DEPENDS ${dir}/${KB_BUNDLE_ICON})

  set_target_properties(${B_MAIN} PROPERTIES OUTPUT_NAME ${KB_BUNDLE_NAME})
  if(APPLE)
    set_target_properties(${B_MAIN} PROPERTIES MACOSX_BUNDLE TRUE MACOSX_BUNDLE_INFO_PLIST ${dir}/Info.plist)
    # The build tree's app has its icon and files too.
    target_sources(${B_MAIN} PRIVATE ${dir}/${KB_BUNDLE_ICON} ${B_RESOURCES})
    set_source_files_properties(${dir}/${KB_BUNDLE_ICON} ${B_RESOURCES} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    # Built inside the bundle's MacOS folder too, where the program looks for it.
    set_target_properties(${B_WINDOW} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${contents}/MacOS)
  endif()
  add_dependencies(${B_MAIN} kb_bundle_icon)
  install(TARGETS ${B_MAIN} BUNDLE DESTINATION . RUNTIME DESTINATION ${contents}/MacOS)
  install(TARGETS ${B_WINDOW} RUNTIME DESTINATION ${contents}/MacOS)
  install(FILES ${dir}/Info.plist DESTINATION ${contents})
  install(FILES ${dir}/${KB_BUNDLE_ICON} ${B_RESOURCES} DESTINATION ${contents}/Resources)
  if(B_SIGN_WITH)
    # Last, once every file is in place: a signature covers the files it found.
    install(CODE "execute_process(COMMAND \"${B_SIGN_WITH}\" --force --sign - --deep
                                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KB_BUNDLE_NAME}.app\"
                                  COMMAND_ERROR_IS_FATAL ANY)")
  endif()
endfunction()
