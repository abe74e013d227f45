# What `make install` (cmake --install) lays out and `make package` packs: the
# three programs into bin/, their manual pages gzipped into share/man/man1/, the
# README, the changelog, the copyright file and the sample ledger into
# share/doc/glqv/, and lintian's note on the sample ledger's code page.
# Included from the top CMakeLists.txt after the programs.
include(GNUInstallDirs)

find_program(GLQV_GZIP gzip REQUIRED)

# The manual pages carry the project's version; each is gzipped as Debian wants
# it (-9n: no name or time stamp, so the same page gives the same bytes).
set(GLQV_MANPAGES glqv glqv-ledger glqv-convert)
set(GLQV_GZIPPED)
foreach(page ${GLQV_MANPAGES})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GLQV_GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND GLQV_GZIPPED ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${GLQV_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/docs/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/changelog VERBATIM)
add_custom_target(glqvdocs ALL DEPENDS ${GLQV_GZIPPED} ${CMAKE_BINARY_DIR}/doc/changelog.gz)

# glqv-convert, and its page, where libzip let it be built.
set(GLQV_PROGRAMS glqv glqv-ledger)
if(TARGET glqv-convert)
  list(APPEND GLQV_PROGRAMS glqv-convert)
endif()
list(TRANSFORM GLQV_PROGRAMS PREPEND ${CMAKE_BINARY_DIR}/man/ OUTPUT_VARIABLE GLQV_PAGES)
list(TRANSFORM GLQV_PAGES APPEND .1.gz)
install(TARGETS ${GLQV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${GLQV_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/template.png docs/template-year.png docs/summary.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/ledger.csv examples/GLACCT.DAT examples/GLATREE.DAT DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES docs/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME glqv)

# The Debian package (`make package`): build/glqv_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glqv)
set(CPACK_PACKAGE_VENDOR "glqv developers")
set(CPACK_PACKAGE_CONTACT "glqv developers <glqv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "General Ledger to spreadsheet interface program")
set(CPACK_PACKAGE_DESCRIPTION "glqv reads the account files of a General Ledger (GLACCT.DAT and
GLATREE.DAT) and turns them into spreadsheet files (.QV): an account
spreadsheet of the accounts chosen, account names, amounts and budgets
extracted into an existing spreadsheet, or a twelve-month budget template
with its formulas. It is an interactive console program that also runs
from a script.

glqv-ledger builds the two ledger files from a CSV chart of accounts, and
glqv-convert turns a .QV file into an OpenDocument spreadsheet or an Excel
workbook with live formulas.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")

# A package without the converter, or with one that refuses .xlsx, is no
# package of the whole program: packing stops with the reason.
set(GLQV_PACKAGE_MISSING)
if(NOT TARGET glqv-convert)
  list(APPEND GLQV_PACKAGE_MISSING "libzip (Debian: libzip-dev)")
endif()
if(NOT TARGET glqvxlsx)
  list(APPEND GLQV_PACKAGE_MISSING "libxlsxwriter (Debian: libxlsxwriter-dev)")
endif()
if(GLQV_PACKAGE_MISSING)
  list(JOIN GLQV_PACKAGE_MISSING " and " missing)
  file(WRITE ${CMAKE_BINARY_DIR}/package-check.cmake
    "message(FATAL_ERROR \"The package needs glqv-convert with .xlsx output, and this build lacks ${missing}: "
    "install what is missing (sudo apt-get install libzip-dev libxlsxwriter-dev, or run tools/setup-deps.sh as root) and run make package again.\")\n")
else()
  file(WRITE ${CMAKE_BINARY_DIR}/package-check.cmake "# glqv-convert is built with .xlsx output.\n")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package-check.cmake)
include(CPack)
