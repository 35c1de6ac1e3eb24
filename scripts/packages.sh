#!/usr/bin/env bash
# The Debian packages of the two commands, installed when any is missing; and a quiet way to
# run a long step. Sourced by start.sh and test.sh.

# What building and running the program need (start.sh).
quillon_run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins qt6-translations-l10n
  libsodium-dev libfontconfig-dev libgmime-3.0-dev libssl-dev
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-freefont-ttf
  xdg-utils
)

# What the test command adds: the peers and clients of the tests (the real POP3 clients of
# scripts/real-clients.py and of the README's settings too), the gates of lint.sh, the
# packaging tools, the X server and the accessibility bus, and the README's examples (nc).
quillon_test_packages=(
  git python3 file curl netcat-openbsd openssl dovecot-pop3d
  fetchmail mpop getmail6 neomutt
  clang libclang-rt-14-dev clang-format clang-tidy
  desktop-file-utils appstream man-db dpkg-dev lintian
  xvfb dbus-daemon dbus-bin at-spi2-core python3-pyatspi
)

quillon_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Installs those of the given packages that are missing, its output in build/packages.log.
quillon_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    quillon_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
    echo "Installing ${#missing[@]} Debian packages needs root: sudo asks for your password."
    sudo -v
  fi
  local new_dovecot=1
  quillon_installed dovecot-core && new_dovecot=0
  # shellcheck disable=SC2016 # expanded by the inner shell
  quillon_quietly "Installing ${#missing[@]} Debian packages" build/packages.log \
    $sudo sh -c 'apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o APT::Status-Fd=1 "$@"' sh "${missing[@]}"
  # Dovecot's package starts a system Dovecot and enables it at every boot; the tests start
  # their own. One that this step brought in is stopped and disabled again; one the machine
  # had before is left as it was.
  if [ "$new_dovecot" -eq 1 ] && quillon_installed dovecot-core; then
    # The init script's links and systemd's units, its socket too (which would start the
    # service again on the next connection); systemctl changes the links without a running
    # systemd as well.
    {
      $sudo update-rc.d dovecot disable
      if command -v systemctl >/dev/null; then
        $sudo systemctl disable dovecot.socket dovecot.service
      fi
      if [ -d /run/systemd/system ]; then
        $sudo systemctl stop dovecot.socket dovecot.service
      else
        $sudo invoke-rc.d dovecot stop
      fi
    } >>build/packages.log 2>&1 || true
    echo "The system Dovecot that came with dovecot-pop3d is stopped and not started at boot."
  fi
}

# Runs a long step with its output appended to LOG and shows one line for it instead: LABEL
# and, on a terminal, how far it is where the output tells (ninja's "[n/N]", apt's status
# lines). When the step fails, the end of the log is shown and the step's status returned.
# Usage: quillon_quietly LABEL LOG COMMAND...
quillon_quietly() {
  local label=$1 log=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  local started=$SECONDS
  local status=0
  if "$@" </dev/null 2>&1 | quillon_show_progress "$label" "$log"; then
    :
  else
    local codes=("${PIPESTATUS[@]}")
    status=${codes[0]}
    [ "$status" -eq 0 ] && status=1
  fi
  if [ -t 1 ]; then
    printf '\r\033[K'
  fi
  if [ "$status" -ne 0 ]; then
    echo "$label: failed (exit status $status). The last lines of $log:"
    tail -n 40 "$log"
    return "$status"
  fi
  echo "$label: done in $((SECONDS - started)) s."
}

quillon_show_progress() {
  local label=$1 log=$2 line shown=""
  local terminal=0
  [ -t 1 ] && terminal=1
  [ "$terminal" -eq 1 ] && printf '%s...' "$label"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [ "$terminal" -eq 1 ] || continue
    local now=""
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      now="${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
    elif [[ $line =~ ^(dl|pm)status:[^:]*:([0-9]+) ]]; then
      now="${BASH_REMATCH[2]} %"
      [ "${BASH_REMATCH[1]}" = dl ] && now="downloading, $now"
    fi
    if [ -n "$now" ] && [ "$now" != "$shown" ]; then
      printf '\r\033[K%s... %s' "$label" "$now"
      shown=$now
    fi
  done
}
