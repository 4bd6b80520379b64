#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building and testing hexconv needs
# and this machine lacks. Extra package names may be given as arguments; a
# name ending in :i386 first adds that architecture to the package system.
#
#   bash scripts/install-deps.sh [PKG ...]                  install what is missing
#   bash scripts/install-deps.sh --upgrade-first [PKG ...]  only upgrade, now, the
#        installed packages that installing the missing ones would upgrade
#   bash scripts/install-deps.sh --no-upgrade [PKG ...]     install what is missing,
#        and fail instead where that would upgrade an installed package
#
# A build links the C and C++ libraries of the moment (statically): an
# upgrade while builds are done would leave them linked from two versions.
# So a test run upgrades first, in the foreground, and installs the rest in
# the background with --no-upgrade.
# Where HEXCONV_APT_UPDATED names a file, the package lists are read again
# only where that file is missing, and it is made after, so that several
# calls in one run read them once.
set -euo pipefail

mode=install
case ${1:-} in
--upgrade-first | --no-upgrade)
  mode=${1#--}
  shift
  ;;
esac

started=$SECONDS
wanted=(cmake g++ make libgtest-dev python3 "$@")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$mode" != upgrade-first ] || echo "upgraded first: nothing ($((SECONDS - started)) s, nothing to install)"
  exit 0
fi

[ "$mode" = upgrade-first ] || echo "installing: ${missing[*]}"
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

# The installed packages that installing the missing ones would change:
# apt's plan names each upgraded one with its version now in brackets, and
# each removed one on a line of its own.
changed_by_install() {
  local plan
  plan=$(apt-get -s install --no-install-recommends "${missing[@]}") || {
    echo "$plan" >&2
    return 1
  }
  awk '($1 == "Inst" && $3 ~ /^\[/) || $1 == "Remv" { printf "%s ", $2 }' <<<"$plan"
}

# Waits for dpkg's lock, which an install left running by an earlier run may hold.
apt_install() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "$@" >/dev/null
}

upgrades=()
if [ "$mode" != install ]; then
  list=$(changed_by_install)
  read -r -a upgrades <<<"$list"
fi
case $mode in
upgrade-first)
  if [ ${#upgrades[@]} -gt 0 ]; then
    # Upgraded as what they were: an automatic install stays automatic.
    mapfile -t automatic < <(apt-mark showauto "${upgrades[@]}")
    apt_install --only-upgrade "${upgrades[@]}"
    [ ${#automatic[@]} -eq 0 ] || "${sudo[@]}" apt-mark auto "${automatic[@]}" >/dev/null
  fi
  echo "upgraded first: ${upgrades[*]:-nothing} ($((SECONDS - started)) s)"
  ;;
no-upgrade)
  if [ ${#upgrades[@]} -gt 0 ]; then
    echo "installing ${missing[*]} would upgrade or remove ${upgrades[*]}, which builds may" \
      "have linked already: run with --upgrade-first before the first build"
    exit 1
  fi
  apt_install "${missing[@]}"
  ;;
install)
  apt_install "${missing[@]}"
  ;;
esac
