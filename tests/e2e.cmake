# The installed layout, and the real program in a real X server.

# DESTDIR install of this build tree into a private folder, then a look at what landed.
add_test(NAME install_layout
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/install-layout
    -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR}
    -DDATADIR=${CMAKE_INSTALL_FULL_DATADIR}
    -DWITH_GUI=$<TARGET_EXISTS:sablewick>
    -P ${CMAKE_CURRENT_SOURCE_DIR}/e2e/check_install.cmake)
set_tests_properties(install_layout PROPERTIES TIMEOUT 120)

if(TARGET sablewick)
  # Xvfb + openbox; exit code 77 when those tools are missing (scripts/install-deps).
  add_test(NAME e2e_window
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_e2e.sh $<TARGET_FILE:sablewick> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e_window PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
