#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (or in the lists named as
# arguments, relative to scripts/) that are missing. Idempotent.
#   scripts/deps.sh [--list] [LIST...]
# --list prints the packages of the lists, one a line, and installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi
lists=("${@:-packages.txt}")
mapfile -t wanted < <(cd "$here" && grep -hvE '^\s*(#|$)' "${lists[@]}" | sort -u)
if $list_only; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
