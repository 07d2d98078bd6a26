#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
  qt6-base-private-dev  # the accessibility walk switches Qt's accessibility on
  libxcb1-dev  # pelmon and hushbank ask whether an X display answers before Qt starts
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  libzip-dev
  libicu-dev
  libical-dev libxml2-dev
  khal radicale apache2-utils curl
  # CalDAV servers of the tests' own, and clients nobody here wrote that read them back
  xandikos cyrus-imapd cyrus-caldav sasl2-bin libsasl2-modules openssl
  sogo postgresql php-cli php-sqlite3 php-sabre-dav
  calypso python3-caldav vdirsyncer
  apache2-bin  # bench_caldav's https case: Apache serves TLS and keeps connections before Radicale
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-format clang-tidy  # scripts/format.sh and scripts/tidy.sh
  chromium fonts-dejavu-core  # the reference walks read the PC section in a real browser
  systemd  # systemd-analyze verifies the update timer's unit files
  locales-all  # the short-date tests read en_US, en_GB, de_DE, sv_SE and ja_JP
  # desktop-file-validate checks the launcher's desktop entry; gio (GLib's
  # launcher, as a desktop runs it) reads its command back, and python3-gi
  # GLib's desktop-entry parser its name; xdg-user-dir names the desktop
  # folder the launcher goes on
  desktop-file-utils libglib2.0-bin python3-gi xdg-user-dirs
  qt6ct  # the larger-font walk sets the desktop's font as a Qt desktop user does
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
