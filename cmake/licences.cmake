# The licences of what the programs contain, kept in one place: the
# machine-readable copyright parts in packaging/, from which the build makes
# the Debian package's copyright file and the Windows download's
# THIRD-PARTY-NOTICES.txt (packaging/licences.py).
#
# The libraries of the encrypted browser sessions (libgcrypt, the @noble
# JavaScript libraries) have their paragraphs in a part of their own, taken in
# when the build holds them.
option(KB_NOTICES_ENCRYPTED_SESSIONS "List libgcrypt and the @noble libraries in the copyright file and notices" OFF)
set(KB_COPYRIGHT_PARTS ${CMAKE_SOURCE_DIR}/packaging/copyright)
if(KB_NOTICES_ENCRYPTED_SESSIONS)
  list(APPEND KB_COPYRIGHT_PARTS ${CMAKE_SOURCE_DIR}/packaging/copyright-encrypted-sessions)
endif()
find_program(KB_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)

# kb_licence_file(copyright|notices OUTPUT): OUTPUT made from the parts, by target kb_<copyright|notices>.
function(kb_licence_file kind output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${KB_PYTHON3} ${CMAKE_SOURCE_DIR}/packaging/licences.py --${kind} ${output}
                             ${KB_COPYRIGHT_PARTS}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/licences.py ${KB_COPYRIGHT_PARTS}
                     COMMENT "Writing ${output}" VERBATIM)
  add_custom_target(kb_${kind} ALL DEPENDS ${output})
endfunction()
