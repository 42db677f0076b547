# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 Orrinvale Software
#
# The Debian package, built from this tree and checked as a distribution would check it.
# Packages are built from normal builds only, never from a sanitized one.
if(TARGET sablewick AND NOT SABLEWICK_SANITIZE)
  add_test(NAME package
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_package.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package)
  # lintian alone takes a minute on a busy machine.
  set_tests_properties(package PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
