#!/usr/bin/env bash
# Builds the converter's libraries for the Windows cross build, once:
#   tools/windows-libs.sh DIR TOOLCHAIN
# libzip and libxlsxwriter come from Debian's own source packages, of the versions
# that the Linux build uses (those of the installed libzip-dev and
# libxlsxwriter-dev; else the archive's current ones), fetched by apt-get source
# with a sources list and state of their own under DIR/apt: the machine's `deb`
# entries as `deb-src` ones, so its own apt configuration is left as it is (the
# packages' checksums are checked against the archive's signed index). They are
# built with CMake for MinGW-w64 (static, against Debian's libz-mingw-w64-dev;
# libxlsxwriter with its own bundled minizip, md5 and tmpfileplus) and installed
# into DIR/install, with their licence texts in DIR/install/licences.
#
# A second run with the same versions does nothing. Prints what it does; on
# failure the last line says what is missing, and the status is 1.
set -u
if [ $# -ne 2 ]; then
  echo "usage: windows-libs.sh DIR TOOLCHAIN" >&2
  exit 2
fi
dir=$1
toolchain=$2
mkdir -p "$dir" || exit 1
dir=$(cd "$dir" && pwd)
jobs=${GLQV_JOBS:-$(nproc 2>/dev/null || echo 2)}
mingw=/usr/x86_64-w64-mingw32
log=$dir/build.log

fail() {
  echo "windows-libs: $*"
  exit 1
}

# The source version of the installed Linux package, "" when it is not installed.
linuxversion() {
  dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}\n' "$1" 2>/dev/null | awk '$1 == "ii" { print $2 }'
}

want_zip=$(linuxversion libzip-dev)
want_xlsx=$(linuxversion libxlsxwriter-dev)
stamp=$dir/install/versions
if [ -n "$want_zip" ] && [ -n "$want_xlsx" ] && [ -f "$stamp" ] &&
   [ "$(cat "$stamp")" = "libzip=$want_zip libxlsxwriter=$want_xlsx" ]; then
  exit 0
fi

command -v apt-get >/dev/null 2>&1 || fail "apt-get is not installed, so Debian's sources of libzip and libxlsxwriter cannot be fetched"
command -v dpkg-source >/dev/null 2>&1 || fail "dpkg-source is not installed (Debian: apt-get install dpkg-dev)"
[ -f $mingw/lib/libz.a ] && [ -f $mingw/include/zlib.h ] ||
  fail "zlib for MinGW-w64 is not installed (Debian: apt-get install libz-mingw-w64-dev)"

# The machine's binary entries as source entries: one-line lists and deb822 files.
apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/sources" "$apt/state/lists/partial" "$apt/cache/archives/partial" || exit 1
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
done >"$apt/sources/machine.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       {
         keep = 0; enabled = 1; out = ""
         n = split($0, lines, "\n")
         for (i = 1; i <= n; i++) {
           line = lines[i]
           if (line ~ /^Types:/) {
             if (line ~ /[[:space:]]deb([[:space:]]|$)/ || line ~ /deb-src/) keep = 1
             line = "Types: deb-src"
           }
           if (line ~ /^Enabled:[[:space:]]*[Nn]o/) enabled = 0
           out = out line "\n"
         }
         if (keep && enabled) print out
       }' "$f" >"$apt/sources/$(basename "$f")"
done
cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources/machine.list";
Dir::Etc::SourceParts "$apt/sources";
Dir::State "$apt/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt/cache";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG=$apt/apt.conf
echo "windows-libs: reading Debian's source index (apt-get update, under $apt)"
apt-get update -q >>"$log" 2>&1 || echo "windows-libs: some source entries could not be read (see $log)"

src=$dir/src
rm -rf "$src"
mkdir -p "$src" || exit 1
for spec in "libzip=$want_zip" "libxlsxwriter=$want_xlsx"; do
  [ "${spec#*=}" = "" ] && spec=${spec%=}
  echo "windows-libs: apt-get source $spec"
  (cd "$src" && apt-get source -q --download-only "$spec") >>"$log" 2>&1 ||
    fail "Debian's source package $spec could not be fetched (see $log)"
done
for dsc in "$src"/*.dsc; do
  (cd "$src" && dpkg-source -x "$(basename "$dsc")") >>"$log" 2>&1 || fail "$(basename "$dsc") could not be unpacked (see $log)"
done
zipsrc=$(ls -d "$src"/libzip-*/ 2>/dev/null | head -n 1)
xlsxsrc=$(ls -d "$src"/libxlsxwriter-*/ 2>/dev/null | head -n 1)
[ -n "$zipsrc" ] && [ -n "$xlsxsrc" ] || fail "the unpacked sources of libzip and libxlsxwriter are not there (see $log)"
got_zip=$(dpkg-parsechangelog -l "$zipsrc/debian/changelog" -S Version 2>/dev/null)
got_xlsx=$(dpkg-parsechangelog -l "$xlsxsrc/debian/changelog" -S Version 2>/dev/null)

# Both built static, for the target only, with nothing else looked for.
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
        -DCMAKE_INSTALL_PREFIX="$dir/install" -DZLIB_LIBRARY=$mingw/lib/libz.a -DZLIB_INCLUDE_DIR=$mingw/include
        -DCMAKE_C_FLAGS="-D__USE_MINGW_ANSI_STDIO=1")
build() {
  local name=$1 source=$2
  shift 2
  echo "windows-libs: building $name for MinGW-w64"
  rm -rf "$dir/build-$name"
  { cmake -S "$source" -B "$dir/build-$name" "${common[@]}" "$@" &&
    cmake --build "$dir/build-$name" -j "$jobs" &&
    cmake --install "$dir/build-$name"; } >>"$log" 2>&1 || fail "the cross build of $name failed (see $log)"
}
rm -rf "$dir/install"
build libzip "$zipsrc" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
build libxlsxwriter "$xlsxsrc" -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_STANDARD_TMPFILE=OFF \
  -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF

# The licence texts of what the converter links in.
lic=$dir/install/licences
mkdir -p "$lic" || exit 1
cp "$zipsrc/LICENSE" "$lic/libzip.txt" &&
cp "$xlsxsrc/License.txt" "$lic/libxlsxwriter.txt" &&
cp "$xlsxsrc/debian/copyright" "$lic/libxlsxwriter-debian-copyright.txt" &&
cp "$zipsrc/debian/copyright" "$lic/libzip-debian-copyright.txt" || fail "the licence texts are not in the sources"
cat >"$lic/sources.txt" <<EOF
The converter glqv-convert.exe is linked with these libraries, built unchanged
from Debian's source packages:

  libzip $got_zip            (apt-get source libzip=$got_zip)
  libxlsxwriter $got_xlsx     (apt-get source libxlsxwriter=$got_xlsx)

libxlsxwriter brings its own minizip (zlib licence, third_party/minizip), MD5 code
(public domain, third_party/md5) and tmpfileplus (Mozilla Public License 2.0,
third_party/tmpfileplus): the source of tmpfileplus, as it is built into
glqv-convert.exe, is that directory of the libxlsxwriter source package above.
EOF
echo "libzip=$got_zip libxlsxwriter=$got_xlsx" >"$stamp"
echo "windows-libs: libzip $got_zip and libxlsxwriter $got_xlsx are in $dir/install"
