#!/usr/bin/env bash
# Set-up of the 32-bit ARM (armhf) cross build: Debian's cross compiler, qemu-user to run
# the target's programs, and the target's libraries through multiarch.
#
# libyaml-cpp-dev is the one -dev package that Debian does not let two architectures
# share: installing its armhf build removes the native one. Its armhf files (CMake
# package, headers) are therefore unpacked under build/armhf-sysroot instead, next to the
# armhf run-time library, which installs beside the native one as usual.
#
#   bash cmake/armhf-setup.sh [SYSROOT]      (default: build/armhf-sysroot)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=cmake/packages.sh
. cmake/packages.sh

SYSROOT=${1:-build/armhf-sysroot}
TRIPLE=arm-linux-gnueabihf

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "adding the armhf architecture to dpkg" >&2
  $sudo dpkg --add-architecture armhf
  $sudo apt-get update -qq
fi

install_packages g++-$TRIPLE binutils-$TRIPLE qemu-user \
  libc6:armhf libstdc++6:armhf \
  libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf \
  libgtest-dev:armhf libgmock-dev:armhf libmodbus-dev:armhf libyaml-cpp0.7:armhf \
  libcli11-dev libmicrohttpd-dev:armhf zlib1g-dev:armhf libsqlite3-dev:armhf

if [ ! -f "$SYSROOT/usr/lib/$TRIPLE/cmake/yaml-cpp/yaml-cpp-config.cmake" ]; then
  echo "unpacking libyaml-cpp-dev:armhf into $SYSROOT" >&2
  download=$(mktemp -d)
  chmod 777 "$download"   # apt-get download runs as _apt where it can
  (cd "$download" && apt-get download -q libyaml-cpp-dev:armhf >/dev/null 2>&1) || {
    $sudo apt-get update -qq
    (cd "$download" && apt-get download -q libyaml-cpp-dev:armhf >/dev/null)
  }
  mkdir -p "$SYSROOT"
  dpkg-deb -x "$download"/libyaml-cpp-dev_*_armhf.deb "$SYSROOT"
  rm -rf "$download"
fi
# The CMake package names the library beside itself; the library is the installed one.
for lib in /usr/lib/$TRIPLE/libyaml-cpp.so.*; do
  ln -sfn "$lib" "$SYSROOT/usr/lib/$TRIPLE/$(basename "$lib")"
done
