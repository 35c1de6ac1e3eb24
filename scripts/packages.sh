#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if any is missing.
# Sourced by start.sh and test.sh.
quillon_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libsodium-dev libfontconfig-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  xdg-utils curl dovecot-pop3d openssl
  clang libclang-rt-14-dev clang-format clang-tidy
  desktop-file-utils appstream man-db dpkg-dev
  qt6-base-private-dev xvfb dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  libgmime-3.0-dev libssl-dev
)

quillon_install_packages() {
  local missing=()
  local p
  for p in "${quillon_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # The distribution's service scripts are not wanted: tests start their own servers.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
