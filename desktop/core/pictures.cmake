# The toolkit-free pictures of the windowed mode, for every front-end and the
# headless program; no Qt and no system header, so the Windows build has them
# too.
#   qr_code           the QR encoder and its rendering as terminal text;
#   desktop_pictures  RGBA pictures: the pairing QR code, the tray picture,
#                     Lanczos resampling.
set(KB_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(qr_code STATIC ${KB_CORE_DIR}/qr_code.cpp ${KB_CORE_DIR}/qr_code.h
                           ${KB_CORE_DIR}/qr_terminal.cpp ${KB_CORE_DIR}/qr_terminal.h)
kb_add_warnings(qr_code)
add_library(desktop_pictures STATIC ${KB_CORE_DIR}/pictures.cpp ${KB_CORE_DIR}/pictures.h
                                    ${KB_CORE_DIR}/lanczos.cpp ${KB_CORE_DIR}/lanczos.h
                                    ${KB_CORE_DIR}/rgba_image.h)
kb_add_warnings(desktop_pictures)
foreach(lib qr_code desktop_pictures)
  # The desktop module, a shared object, links them too.
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
endforeach()
target_link_libraries(desktop_pictures PUBLIC qr_code)
