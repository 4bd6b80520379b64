#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building and testing hexconv needs
# and this machine lacks. Extra package names may be given as arguments; a
# name ending in :i386 first adds that architecture to the package system.
# Where HEXCONV_APT_UPDATED names a file, the package lists are read again
# only where that file is missing, and it is made after, so that several
# calls in one run read them once.
set -euo pipefail

wanted=(cmake g++ make libgtest-dev "$@")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
update=1
[ -n "${HEXCONV_APT_UPDATED:-}" ] && [ -e "$HEXCONV_APT_UPDATED" ] && update=
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
  update=1
fi
if [ -n "$update" ]; then
  "${sudo[@]}" apt-get update -qq
  [ -z "${HEXCONV_APT_UPDATED:-}" ] || touch "$HEXCONV_APT_UPDATED"
fi
# Waits for dpkg's lock, which an install left running by an earlier run may hold.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 \
  "${missing[@]}" >/dev/null
