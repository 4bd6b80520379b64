#!/usr/bin/env bash
# g++ as on a system without the static C and C++ libraries (Fedora, RHEL
# and others install them only on request): any static link fails there.
for arg in "$@"; do
  case $arg in
  -static | -static-pie)
    echo "cxx-without-static: no static C or C++ libraries on this system" >&2
    exit 1
    ;;
  esac
done
exec g++ "$@"
