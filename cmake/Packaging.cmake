# Debian package: cpack -G DEB in the build tree. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a package that installs where Debian expects; the
# package installs under the same prefix the program was built for, so the data folder
# compiled into it is the one the package fills.
set(SABLEWICK_PACKAGE_CONTACT "Orrinvale Software <packages@orrinvale.example>"
  CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sablewick)
set(CPACK_PACKAGE_VENDOR "Orrinvale Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Sablewick hides a short text message or a whole file inside an image, a WAVE sound, a text file or any other file, and reads it back. With a passphrase, what is hidden is sealed (Argon2id and XChaCha20-Poly1305).")
set(CPACK_PACKAGE_CONTACT "${SABLEWICK_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SABLEWICK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from dpkg-shlibdeps; these are loaded at run time, not linked:
# TIFF and WebP codecs, and fonts for the window's monospace text and symbols.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, fonts-noto-color-emoji, fonts-liberation2")

include(CPack)
