# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 Orrinvale Software
#
# Debian package: cpack -G DEB in the build tree. The package always installs under /usr,
# whatever prefix the build tree was configured with: the program finds its data files
# through share/sablewick beside its own bin/ folder, so the same build also serves a
# hand install (cmake --install build --prefix /usr/local).
set(SABLEWICK_PACKAGE_CONTACT "Orrinvale Software <packages@orrinvale.example>"
  CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sablewick)
set(CPACK_PACKAGE_VENDOR "Orrinvale Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SABLEWICK_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SABLEWICK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The synopsis, then the long description: lines of at most 80 columns that cpack indents
# by one space, with " ." for the empty lines between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide messages and files inside ordinary files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sablewick hides a short text message, or a whole file, inside an image
(PNG, BMP, TIFF, WebP, GIF, JPEG), a WAVE sound, a text file or any other
file, and reads it back. The carrier's extension chooses the method: the
least significant bits of pixels or samples, invisible zero-width
characters, or a trailer behind the end of the file.

With a passphrase the message or file is sealed (Argon2id and
XChaCha20-Poly1305); without one it is stored in the clear. Before an
encode the program says what the output would lose, and a failed write
never damages the file that was there.

The package holds the desktop program, sablewick, and the same engine for
terminals and scripts, sablewick-cli.")
# Library dependencies come from dpkg-shlibdeps; these are loaded at run time, not linked:
# TIFF and WebP codecs, and fonts for the window's monospace text and symbols.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, fonts-noto-color-emoji, fonts-liberation2")

include(CPack)
