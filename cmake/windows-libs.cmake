# The converter's libraries for the Windows cross build: libzip and libxlsxwriter
# built once from Debian's source packages by tools/windows-libs.sh into
# build-windows/windows-libs/ (a second configure finds them there at once), with
# zlib from Debian's libz-mingw-w64-dev. Sets GLQV_ZIP and GLQV_XLSX to the
# targets to link with; where the libraries cannot be had they stay empty and
# GLQV_CONVERT_MISSING says why, which the converter's tests give as their reason
# to skip.
set(GLQV_WINLIBS ${CMAKE_BINARY_DIR}/windows-libs)
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows-libs.sh ${GLQV_WINLIBS} ${CMAKE_TOOLCHAIN_FILE}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(STRIP "${said}" said)
if(NOT status EQUAL 0)
  string(REGEX REPLACE ".*\n" "" why "${said}")
  string(REGEX REPLACE "^windows-libs: " "" why "${why}")
  string(REPLACE ";" "," why "${why}")
  set(GLQV_CONVERT_MISSING "glqv-convert.exe is not built: ${why}")
  message(WARNING "${GLQV_CONVERT_MISSING}")
  return()
endif()
if(said)
  message(STATUS "${said}")
endif()
set(root ${GLQV_WINLIBS}/install)
set(zlib ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
add_library(glqv_winzip INTERFACE)
target_include_directories(glqv_winzip SYSTEM INTERFACE ${root}/include)
target_link_libraries(glqv_winzip INTERFACE ${root}/lib/libzip.a ${zlib} advapi32)
add_library(glqv_winxlsx INTERFACE)
target_include_directories(glqv_winxlsx SYSTEM INTERFACE ${root}/include)
target_link_libraries(glqv_winxlsx INTERFACE ${root}/lib/libxlsxwriter.a ${zlib})
set(GLQV_ZIP glqv_winzip)
set(GLQV_XLSX glqv_winxlsx)
