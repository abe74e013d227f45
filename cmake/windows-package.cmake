# Makes the Windows archive (cmake -P, from the windows-package target):
#   -DSOURCE= the source tree  -DBUILD= the Windows build  -DNAME= glqv-VERSION-windows-x64
#   -DLIBS= the converter's libraries (tools/windows-libs.sh's install directory)
#   -DSTRIP= the target's strip (the programs go without their debugging data)
# The archive holds one folder, NAME: the three programs, the README as README.txt,
# the sample ledger, and in licences/ the licence texts of every library linked
# into the programs, all texts with CR LF line ends.
set(stage ${BUILD}/package/${NAME})
file(REMOVE_RECURSE ${BUILD}/package)
file(MAKE_DIRECTORY ${stage}/licences)

# A text file with CR LF line ends.
function(crlf from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

foreach(exe glqv glqv-ledger glqv-convert)
  file(COPY ${BUILD}/${exe}.exe DESTINATION ${stage})
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-debug ${stage}/${exe}.exe RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "windows-package: ${exe}.exe could not be stripped")
    endif()
  endif()
endforeach()
crlf(${SOURCE}/README.md ${stage}/README.txt)
foreach(f GLACCT.DAT GLATREE.DAT)
  file(COPY ${SOURCE}/examples/${f} DESTINATION ${stage})
endforeach()
crlf(${SOURCE}/examples/ledger.csv ${stage}/ledger.csv)

# The licences: the libraries built from Debian's sources (with what libxlsxwriter
# bundles, in its Debian copyright file), zlib, MinGW-w64's runtime with
# winpthreads, GCC's runtime, and the full text of the MPL-2.0 (tmpfileplus).
set(texts
  ${LIBS}/licences/libzip.txt libzip.txt
  ${LIBS}/licences/libzip-debian-copyright.txt libzip-debian-copyright.txt
  ${LIBS}/licences/libxlsxwriter.txt libxlsxwriter.txt
  ${LIBS}/licences/libxlsxwriter-debian-copyright.txt libxlsxwriter-minizip-md5-tmpfileplus.txt
  ${LIBS}/licences/sources.txt sources.txt
  /usr/share/doc/libz-mingw-w64-dev/copyright zlib.txt
  /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw-w64-runtime-and-winpthreads.txt
  /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime.txt
  /usr/share/common-licenses/MPL-2.0 MPL-2.0.txt)
list(LENGTH texts n)
math(EXPR last "${n} - 1")
foreach(k RANGE 0 ${last} 2)
  math(EXPR k1 "${k} + 1")
  list(GET texts ${k} from)
  list(GET texts ${k1} to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "windows-package: ${from} is missing, so the archive would lack a licence text")
  endif()
  crlf(${from} ${stage}/licences/${to})
endforeach()

file(REMOVE ${BUILD}/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${BUILD}/${NAME}.zip --format=zip ${NAME}
                WORKING_DIRECTORY ${BUILD}/package RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows-package: the archive could not be made")
endif()
message(STATUS "windows-package: ${BUILD}/${NAME}.zip")
