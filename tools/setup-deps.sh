#!/usr/bin/env bash
# Installs the Debian packages that the tests and tools need and a machine lacks,
# when run as root with apt; otherwise says what to install. The tests that need
# a missing package skip with that message.
set -u
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in libgtest-dev libbenchmark-dev libzip-dev libxlsxwriter-dev pkg-config time libreoffice-calc-nogui \
           strace gnumeric python3-openpyxl poppler-utils fonts-liberation2 g++-mingw-w64-x86-64-posix wine64 \
           dpkg-dev libz-mingw-w64-dev groff-base lintian; do
  have "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"; } >/tmp/glqv-setup.log 2>&1 \
    || echo "setup: could not install ${need[*]} (see /tmp/glqv-setup.log); the tests that need them will skip"
else
  echo "setup: please install: ${need[*]} (sudo apt-get install ${need[*]}); the tests that need them will skip"
fi
exit 0
