# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 Orrinvale Software
#
# What a user's system gets besides the programs: the manual pages and, in the
# documentation folder, the copyright file and the changelog. Man pages and changelog are
# compressed as Debian keeps them (gzip -9n: no name or time stamp, so the same source
# gives the same bytes); man and dpkg read them that way in every prefix.
set(SABLEWICK_MAN_PAGES sablewick-cli.1)
if(TARGET sablewick)
  list(APPEND SABLEWICK_MAN_PAGES sablewick.1)
endif()
set(SABLEWICK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sablewick)

find_program(SABLEWICK_GZIP gzip)
set(compressed)
function(sablewick_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${SABLEWICK_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

foreach(page IN LISTS SABLEWICK_MAN_PAGES)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page})
  if(SABLEWICK_GZIP)
    sablewick_gzip(${source} ${CMAKE_BINARY_DIR}/man/${page}.gz)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

set(changelog ${CMAKE_SOURCE_DIR}/cmake/deb/changelog)
if(SABLEWICK_GZIP)
  sablewick_gzip(${changelog} ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${SABLEWICK_DOC_DIR})
else()
  install(FILES ${changelog} DESTINATION ${SABLEWICK_DOC_DIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/copyright DESTINATION ${SABLEWICK_DOC_DIR})

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc)
add_custom_target(sablewick_docs ALL DEPENDS ${compressed})
