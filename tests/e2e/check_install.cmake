# Installs the build tree with DESTDIR into STAGE and checks the files a user's system gets.
# Arguments: BUILD_DIR, STAGE, BINDIR and DATADIR (absolute install folders), WITH_GUI.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

set(app_id com.orrinvale.Sablewick)
set(expected ${STAGE}${BINDIR}/sablewick-cli)
if(WITH_GUI)
  list(APPEND expected
    ${STAGE}${BINDIR}/sablewick
    ${STAGE}${DATADIR}/sablewick/splash.png
    ${STAGE}${DATADIR}/sablewick/icon.png
    ${STAGE}${DATADIR}/sablewick/icon.ico
    ${STAGE}${DATADIR}/applications/${app_id}.desktop
    ${STAGE}${DATADIR}/metainfo/${app_id}.metainfo.xml
    ${STAGE}${DATADIR}/man/man1/sablewick.1.gz
    ${STAGE}${DATADIR}/icons/hicolor/scalable/apps/${app_id}.svg)
  foreach(side 16 32 48 64 128 256)
    list(APPEND expected ${STAGE}${DATADIR}/icons/hicolor/${side}x${side}/apps/${app_id}.png)
  endforeach()
endif()
list(APPEND expected
  ${STAGE}${DATADIR}/man/man1/sablewick-cli.1.gz
  ${STAGE}${DATADIR}/bash-completion/completions/sablewick-cli
  ${STAGE}${DATADIR}/doc/sablewick/copyright
  ${STAGE}${DATADIR}/doc/sablewick/changelog.gz)
set(missing)
foreach(f IN LISTS expected)
  if(NOT EXISTS ${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "not installed:\n  ${missing}\ninstall log:\n${out}")
endif()

foreach(program sablewick-cli sablewick)
  set(f ${STAGE}${BINDIR}/${program})
  if(EXISTS ${f})
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${f} RESOLVED_DEPENDENCIES_VAR deps
      UNRESOLVED_DEPENDENCIES_VAR unresolved)
    if(unresolved)
      message(FATAL_ERROR "${program}: unresolved libraries ${unresolved}")
    endif()
  endif()
endforeach()

if(WITH_GUI)
  # The desktop entry must start the installed program and name the installed icon.
  file(STRINGS ${STAGE}${DATADIR}/applications/${app_id}.desktop entry)
  foreach(line "Type=Application" "Exec=sablewick" "Icon=${app_id}")
    if(NOT line IN_LIST entry)
      message(FATAL_ERROR "${app_id}.desktop lacks \"${line}\"")
    endif()
  endforeach()
  # Qt picks the icon reader by content, so the file must really be an icon container.
  file(READ ${STAGE}${DATADIR}/sablewick/icon.ico head LIMIT 6 HEX)
  if(NOT head MATCHES "^00000100")
    message(FATAL_ERROR "icon.ico is not an icon file (header ${head})")
  endif()
  find_program(VALIDATE desktop-file-validate)
  if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} ${STAGE}${DATADIR}/applications/${app_id}.desktop
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "desktop-file-validate:\n${out}")
    endif()
  endif()
endif()
message(STATUS "installed layout in ${STAGE} is complete")
