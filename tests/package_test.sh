#!/usr/bin/env bash
# Builds and checks what hexconv ships, from build folders already built:
#   bash tests/package_test.sh install BUILD   cmake --install, with a prefix and with DESTDIR
#   bash tests/package_test.sh consumer BUILD  programs of another project built against
#                                              the installed library, and its symbols
#   bash tests/package_test.sh deb BUILD       the Debian packages (a Linux Release build)
#   bash tests/package_test.sh zip BUILD       the Windows zips (a MinGW build)
#   bash tests/package_test.sh same BUILD AGAIN   the packages of two builds of
#                                                 the same source are identical
# Nothing is installed into this machine: packages are unpacked into a
# temporary folder.
set -euo pipefail
what=$1
build=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
source=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
programs=(hexconv unhexconv)

fail() { echo "FAIL: $*"; exit 1; }

# The files and links under a folder, one relative path a line, sorted.
files() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# The functions hexconv.h declares, one a line, sorted: the library's API.
api() { grep -o '^HEXCONV_API [^(]*(' "$source/lib/include/hexconv.h" | sed 's/.*\(hexconv_[a-z_]*\)($/\1/' | sort; }

# The library's folder under the prefix: lib/ and the multiarch triplet
# where the build has one.
libdir=$(sed -n 's/^HEXCONV_LIBDIR:INTERNAL=//p' "$build/CMakeCache.txt")

# What an installation holds under PREFIX, the path each line starts with
# (bin and share, or usr/bin and usr/share), and the suffix of its manuals
# and changelog (.gz in the Debian packages), in the parts named after them
# (all three when none is): the programs, every manual in doc/, the
# copyright file and the changelog; the shared library; and the header, the
# static library, the shared library's link, the CMake package, hexconv.pc
# and the library's manual.
installed() {
  local prefix=$1 suffix=$2 program manual part doc=${4:-hexconv}
  local parts=${3:-programs library development}
  {
    for part in $parts; do
      case $part in
      programs)
        for program in "${programs[@]}"; do echo "${prefix}bin/$program"; done
        for manual in "$source"/doc/*.1; do
          echo "${prefix}share/man/man1/$(basename "$manual")$suffix"
        done
        ;;
      library)
        echo "${prefix}$libdir/libhexconv.so.1"
        echo "${prefix}$libdir/libhexconv.so.$version"
        ;;
      development)
        echo "${prefix}include/hexconv.h"
        echo "${prefix}$libdir/libhexconv.a"
        echo "${prefix}$libdir/libhexconv.so"
        for file in hexconvConfig.cmake hexconvConfigVersion.cmake hexconvTargets.cmake \
          hexconvTargets-release.cmake; do
          echo "${prefix}$libdir/cmake/hexconv/$file"
        done
        echo "${prefix}$libdir/pkgconfig/hexconv.pc"
        echo "${prefix}share/man/man3/libhexconv.3$suffix"
        ;;
      esac
    done
    echo "${prefix}share/doc/$doc/changelog$suffix"
    echo "${prefix}share/doc/$doc/copyright"
  } | sort
}

# Converts 31 bytes with hexconv in the folder BIN and checks the text byte
# for byte, then turns it back with unhexconv.
converts() {
  printf 'abcdefghijklmnopqrstuvwxyz01234' > "$tmp/in.bin"
  printf '%s\n%s' 6162636465666768696A6B6C6D6E6F707172737475767778797A30313233 34 \
    > "$tmp/expected.hex"
  "$1/hexconv" "$tmp/in.bin" "$tmp/out.hex" || fail "$1/hexconv exited with $?"
  cmp "$tmp/out.hex" "$tmp/expected.hex" || fail "$1/hexconv wrote $(od -c "$tmp/out.hex")"
  "$1/unhexconv" "$tmp/out.hex" "$tmp/back.bin" || fail "$1/unhexconv exited with $?"
  cmp "$tmp/back.bin" "$tmp/in.bin" || fail "$1/unhexconv wrote $(od -c "$tmp/back.bin")"
}

# The Debian source package and version of the package holding ARCHIVE, the
# one that the build's compiler links: "glibc (= 2.36-9+deb12u15)".
source_of() {
  local cxx path owner
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  path=$(realpath "$("$cxx" -print-file-name="$1")")
  owner=$(dpkg-query -S "$path") || fail "no package holds $path"
  dpkg-query -W -f='${source:Package} (= ${source:Version})' "${owner%%: *}"
}

# The time stamps in a .deb, in seconds since 1970, one a line, each once:
# its ar members' and those of every entry of its control and data archives.
deb_times() {
  python3 - "$1" <<'PYTHON'
import io, sys, tarfile
deb = open(sys.argv[1], "rb").read()
if deb[:8] != b"!<arch>\n":
    sys.exit(f"{sys.argv[1]}: not an ar archive")
times, at = set(), 8
while at < len(deb):
    header = deb[at:at + 60]
    size = int(header[48:58])
    times.add(int(header[16:28]))
    if header[:16].decode().startswith(("control.tar", "data.tar")):
        with tarfile.open(fileobj=io.BytesIO(deb[at + 60:at + 60 + size])) as archive:
            times.update(int(entry.mtime) for entry in archive)
    at += 60 + size + size % 2
print("\n".join(str(t) for t in sorted(times)))
PYTHON
}

# The time every stamp in the packages of BUILD must be, and whose it is:
# SOURCE_DATE_EPOCH where that is set, else the last commit's of the source
# it was configured from, or, where that has no .git (a git archive export),
# the date of its changelog's newest entry.
package_date() {
  local origin entry
  origin=$(sed -n 's/^hexconv_SOURCE_DIR:STATIC=//p' "$1/CMakeCache.txt")
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH SOURCE_DATE_EPOCH"
  elif [ -e "$origin/.git" ]; then
    echo "$(git -C "$origin" log -1 --format=%ct) the last commit's time"
  else
    entry=$(sed -n 's/^ -- .*  //p' "$origin/doc/changelog.in" | head -n 1)
    echo "$(date -d "$entry" +%s) the changelog's newest entry"
  fi
}

case $what in
install)
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  [ "$(files "$tmp/prefix")" = "$(installed "" "")" ] || fail "installed: $(files "$tmp/prefix")"
  converts "$tmp/prefix/bin"
  DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local >/dev/null
  [ "$(files "$tmp/root")" = "$(installed usr/local/ "")" ] ||
    fail "installed with DESTDIR: $(files "$tmp/root")"
  echo "install: ${programs[*]}, their manuals, copyright and changelog; hexconv.h, the static" \
    "and shared libraries, the CMake package, hexconv.pc and libhexconv.3; with --prefix and" \
    "with DESTDIR"
  ;;
consumer)
  # The shared library exports exactly the API, and needs no C++ runtime.
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  lib=$prefix/$libdir
  so=$lib/libhexconv.so.1
  exported=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort)
  [ "$exported" = "$(api)" ] || fail "libhexconv.so.1 exports $(paste -sd ' ' <<<"$exported")," \
    "not the API: $(api | paste -sd ' ')"
  [ "$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libhexconv.so.1 ] ||
    fail "no SONAME libhexconv.so.1"
  # (__cxa_finalize and __cxa_atexit are the C library's.)
  cxx_runtime='@(GLIBCXX|CXXABI)|^_Z|__gxx_personality|__cxa_(guard|throw|allocate|begin_catch|pure)|_Unwind_'
  ! nm -D --undefined-only "$so" | awk '{print $NF}' | grep -E "$cxx_runtime" ||
    fail "libhexconv.so.1 needs the C++ runtime"
  ! readelf -d "$so" | grep -E 'NEEDED.*(stdc\+\+|libgcc_s)' || fail "libhexconv.so.1 needs the C++ runtime"
  # Programs of another project, in C and C++, built against the installed
  # tree through its CMake package and through pkg-config, each linked with
  # the shared and with the static library; each converts a buffer and
  # checks it, and the C programs are linked by cc alone.
  cmake -S "$source/tests/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "find_package(hexconv 1.5) from $prefix"
  cmake --build "$tmp/consumer" >/dev/null || fail "building against the CMake package"
  # And with hexconv's tree as its subdirectory, which then builds no tests.
  cmake -S "$source/tests/consumer" -B "$tmp/subdirectory" -DHEXCONV_SOURCE_DIR="$source" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "add_subdirectory of $source"
  ! cmake --build "$tmp/subdirectory" --target help | grep -E 'cli_test|_test$' ||
    fail "hexconv's tests are built as another project's subdirectory"
  cmake --build "$tmp/subdirectory" -j 4 --target c-shared c-static cxx-shared cxx-static \
    >/dev/null || fail "building with hexconv as a subdirectory"
  export PKG_CONFIG_PATH=$lib/pkgconfig
  [ "$(pkg-config --modversion hexconv)" = "$version" ] || fail "pkg-config's version"
  mkdir -p "$tmp/pc"
  for language in c cxx; do
    compiler=cc file=consumer.c
    [ $language = c ] || compiler=c++ file=consumer.cc
    # shellcheck disable=SC2046
    "$compiler" -o "$tmp/pc/$language-shared" "$source/tests/consumer/$file" \
      $(pkg-config --cflags --libs hexconv) || fail "$compiler with pkg-config"
    # shellcheck disable=SC2046
    "$compiler" -o "$tmp/pc/$language-static" "$source/tests/consumer/$file" \
      $(pkg-config --cflags hexconv) -Wl,-Bstatic $(pkg-config --static --libs hexconv) \
      -Wl,-Bdynamic || fail "$compiler with pkg-config --static"
  done
  for program in "$tmp"/{consumer,subdirectory,pc}/{c,cxx}-{shared,static}; do
    got=$(LD_LIBRARY_PATH=$lib "$program") || fail "$program: $got"
    [[ $got == *" ok" ]] || fail "$program printed $got"
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
    case $program in
    *-shared) [[ " $needed " == *" libhexconv.so.1 "* ]] || fail "$program needs $needed" ;;
    *-static) [[ $needed != *hexconv* ]] || fail "$program needs $needed" ;;
    esac
    case $program in
    */c-*) [[ $needed != *stdc++* ]] || fail "$program, a C program, needs $needed" ;;
    esac
  done
  echo "consumer: libhexconv.so.1 exports the $(api | wc -l) functions of hexconv.h and nothing" \
    "else, and needs no C++ runtime; a C and a C++ program, built through find_package, through" \
    "pkg-config and with the tree as a subdirectory (no tests built), linked with each library," \
    "convert and check a buffer ($got)"
  ;;
deb)
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/hexconv_"$version"_*.deb)
  dpkg-deb -c "$deb"
  dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends Built-Using Description
  [ "$(dpkg-deb -f "$deb" Package)" = hexconv ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
  maintainer=$(sed -n 's/^set(HEXCONV_MAINTAINER "\(.*\)")$/\1/p' "$source/CMakeLists.txt")
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "maintainer is not '$maintainer'"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description"
  dpkg-deb -x "$deb" "$tmp/root"
  [ "$(files "$tmp/root")" = "$( (installed usr/ .gz programs; echo usr/share/lintian/overrides/hexconv) |
    sort)" ] || fail "packaged: $(files "$tmp/root")"
  # The library's two packages: the shared library, with its symbols, shlibs
  # and ldconfig trigger; and what a program built against it needs.
  library=libhexconv1
  lib_deb=$build/${library}_${version}_$(dpkg --print-architecture).deb
  dev_deb=$build/libhexconv-dev_${version}_$(dpkg --print-architecture).deb
  for package in "$lib_deb" "$dev_deb"; do
    [ -e "$package" ] || fail "no $(basename "$package")"
    dpkg-deb -c "$package"
    dpkg-deb -f "$package" Package Version Section Depends Description
    [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$(basename "$package"): version"
    [ "$(dpkg-deb -f "$package" Maintainer)" = "$maintainer" ] || fail "$(basename "$package"): maintainer"
  done
  [ "$(dpkg-deb -f "$lib_deb" Section)" = libs ] || fail "$library: section"
  [ "$(dpkg-deb -f "$dev_deb" Section)" = libdevel ] || fail "libhexconv-dev: section"
  [[ $(dpkg-deb -f "$lib_deb" Depends) == libc6* ]] || fail "$library: depends on $(dpkg-deb -f "$lib_deb" Depends)"
  [ "$(dpkg-deb -f "$dev_deb" Depends)" = "$library (= $version)" ] || fail "libhexconv-dev: depends"
  dpkg-deb -x "$lib_deb" "$tmp/lib"
  [ "$(files "$tmp/lib")" = "$( (installed usr/ .gz library $library
    echo usr/share/lintian/overrides/$library) | sort)" ] || fail "$library: $(files "$tmp/lib")"
  dpkg-deb -x "$dev_deb" "$tmp/dev"
  [ "$(files "$tmp/dev")" = "$(installed usr/ .gz development libhexconv-dev)" ] ||
    fail "libhexconv-dev: $(files "$tmp/dev")"
  [ "$(readlink "$tmp/dev/usr/$libdir/libhexconv.so")" = libhexconv.so.1 ] || fail "the .so link"
  dpkg-deb -e "$lib_deb" "$tmp/lib-control"
  [ "$(sed -n 's/^ \(hexconv_[a-z_]*\)@Base .*/\1/p' "$tmp/lib-control/symbols" | sort)" = "$(api)" ] ||
    fail "$library: the symbols file is not the API: $(cat "$tmp/lib-control/symbols")"
  [ "$(cat "$tmp/lib-control/shlibs")" = "libhexconv 1 $library (>= $version)" ] ||
    fail "$library: shlibs $(cat "$tmp/lib-control/shlibs")"
  grep -qx 'activate-noawait ldconfig' "$tmp/lib-control/triggers" || fail "$library: no ldconfig trigger"
  nm -D --defined-only "$tmp/lib/usr/$libdir/libhexconv.so.$version" | awk '{print $NF}' | sort |
    cmp -s - <(api) || fail "$library: the packed library exports more than the API"
  readelf -l "$tmp/lib/usr/$libdir/libhexconv.so.$version" | grep -q GNU_RELRO ||
    fail "$library: no read-only relocations"
  readelf -d "$tmp/lib/usr/$libdir/libhexconv.so.$version" | grep -q 'BIND_NOW\|Flags:.* NOW' ||
    fail "$library: no immediate binding"
  copyright=$tmp/root/usr/share/doc/hexconv/copyright
  built_using=$(dpkg-deb -f "$deb" Built-Using)
  # A static build needs nothing, and names the C library and C++ runtime
  # that it holds: their source packages as dpkg reports them, and their
  # licences. A dynamic one must name what it links to.
  if file -L "$build/hexconv" | grep -qE 'statically linked|static-pie linked'; then
    [ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "a static binary with dependencies"
    for archive in libc.a libstdc++.a; do
      expected=$(source_of $archive) || fail "$expected"
      [[ ", $built_using, " == *", $expected, "* ]] ||
        fail "Built-Using '$built_using' does not name $expected, whose package holds $archive"
    done
    # What each program was linked from, as its link recorded it, is what
    # the field names; a package whose programs were linked from other
    # versions is refused, with the versions.
    for program in "${programs[@]}"; do
      record=$build/$program.built-using
      [ "$(cat "$record")" = "$built_using" ] ||
        fail "Built-Using '$built_using', but $program was linked from '$(cat "$record")'"
    done
    cp "$build/hexconv.built-using" "$tmp/record"
    echo 'glibc (= 0.1)' >"$build/hexconv.built-using"
    refusal=$(cd "$build" && cpack -G DEB -B "$tmp/stale" 2>&1) && refused= || refused=1
    cp "$tmp/record" "$build/hexconv.built-using"
    [ -n "$refused" ] || fail "packed programs linked from other versions than Built-Using names"
    [[ $(tr -s ' \n' ' ' <<<"$refusal") == *"hexconv was linked from glibc (= 0.1), but the package would say Built-Using: $built_using."* ]] ||
      fail "no clear refusal of programs linked from other versions: $refusal"
    for licence in LGPL-2.1 GPL-3; do
      grep -q "^License: $licence+" "$copyright" || fail "copyright: no $licence+ paragraph"
      grep -q "/usr/share/common-licenses/$licence\.$" "$copyright" ||
        fail "copyright: no reference to /usr/share/common-licenses/$licence"
    done
    grep -qx 'License: GPL-3+ with GCC-exception-3.1' "$copyright" ||
      fail "copyright: no GCC Runtime Library Exception"
  else
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "a dynamic binary without libc6"
    [ -z "$built_using" ] || fail "a dynamic binary with Built-Using: $built_using"
  fi
  converts "$tmp/root/usr/bin"
  for manual in "$tmp"/root/usr/share/man/man1/*.gz; do
    lint=$(zcat "$manual" | mandoc -Tlint -W warning 2>&1) || true
    [ -z "$lint" ] || fail "packaged manual $(basename "$manual"): $lint"
  done
  fortified_calls=()
  for program in "${programs[@]}"; do
    # Hardened: position independent, relocations read-only and bound at
    # start, and calls fortified, as the build's unstripped binary shows
    # (__printf_chk for printf); the memory functions' checking entries come
    # with any static C library, fortified or not.
    bin=$tmp/root/usr/bin/$program
    readelf -h "$bin" | grep -q 'Type: *DYN' || fail "$program not a PIE: $(readelf -h "$bin" | grep Type)"
    readelf -l "$bin" | grep -q GNU_RELRO || fail "$program: no read-only relocations"
    readelf -d "$bin" | grep -q 'BIND_NOW\|Flags:.* NOW' || fail "$program: no immediate binding"
    calls=$(nm "$build/$program" | awk '{print $NF}' | grep -E '^__[a-z][a-z0-9_]*_chk(@|$)' |
      grep -vE '^__mem(cpy|move|pcpy|set)_chk') || true
    [ -n "$calls" ] || fail "$program: no fortified call in $build/$program"
    fortified_calls+=($calls)
  done
  fortified=$(printf '%s\n' "${fortified_calls[@]%%@*}" | sort -u | paste -sd ' ')
  # A source without its history (a git archive export) is dated by the
  # changelog's newest entry: this changelog's, and entries above an older
  # one whose dates try the arithmetic (leap days, January and February,
  # offsets either way).
  mkdir -p "$tmp/export/doc"
  echo "include($source/cmake/package-date.cmake)" > "$tmp/date.cmake"
  echo 'message("$ENV{SOURCE_DATE_EPOCH}")' >> "$tmp/date.cmake"
  newest=$(sed -n 's/^ -- .*  //p' "$source/doc/changelog.in" | head -n 1)
  [ -n "$newest" ] || fail "no dated entry in doc/changelog.in"
  for date in "$newest" 'Thu, 01 Jan 1970 00:00:00 +0000' 'Sat, 29 Feb 2020 23:59:59 -0830' \
    'Wed, 1 Mar 2000 12:00:00 +0000' 'Tue, 28 Feb 2100 10:00:00 +1400' \
    'Sun, 31 Jan 2038 08:09:07 -0000'; do
    if [ "$date" = "$newest" ]; then
      cp "$source/doc/changelog.in" "$tmp/export/doc/"
    else
      printf 'hexconv (%s) unstable; urgency=low\n\n  * A test.\n\n -- A <a@b.invalid>  %s\n\n' \
        0.2 "$date" 0.1 'Mon, 14 Dec 2026 00:00:00 +0000' > "$tmp/export/doc/changelog.in"
    fi
    got=$(env -u SOURCE_DATE_EPOCH cmake -DCPACK_HEXCONV_SOURCE_DIR="$tmp/export" \
      -P "$tmp/date.cmake" 2>&1) || true
    [ "$got" = "$(date -d "$date" +%s)" ] || fail "a changelog entry of $date dates the package $got"
  done
  # Every time stamp in the package is the one package_date names; packed
  # again with SOURCE_DATE_EPOCH set, the package holds that time alone.
  read -r dated how <<<"$(package_date "$build")"
  epoch=1000000000
  [ "$dated" != $epoch ] || epoch=1000000001
  (cd "$build" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB -B "$tmp/epoch" >/dev/null)
  for package in "$deb" "$lib_deb" "$dev_deb"; do
    [ "$(deb_times "$package" | paste -sd ' ')" = "$dated" ] ||
      fail "$(basename "$package") is not dated $dated ($how) throughout:" \
        "$(deb_times "$package" | paste -sd ' ')"
    [ "$(deb_times "$tmp/epoch/$(basename "$package")" | paste -sd ' ')" = $epoch ] ||
      fail "packed with SOURCE_DATE_EPOCH=$epoch, $(basename "$package") holds the times" \
        "$(deb_times "$tmp/epoch/$(basename "$package")" | paste -sd ' ')"
  done
  lintian --fail-on error,warning "$deb" "$lib_deb" "$dev_deb" || fail "lintian"
  echo "deb: $(basename "$deb") holds ${programs[*]} (hardened PIEs, which convert; fortified:" \
    "$fortified), their gzipped manuals, the changelog and copyright file; Built-Using:" \
    "${built_using:-none}; $(basename "$lib_deb") the shared library, its symbols, shlibs and" \
    "ldconfig trigger; $(basename "$dev_deb") the header, the static library, the .so link," \
    "the CMake package, hexconv.pc and libhexconv.3; all dated by $how, and by" \
    "SOURCE_DATE_EPOCH where set; lintian finds no error or warning in the three"
  ;;
zip)
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/hexconv-"$version"-win*.zip)
  # The library's zip: the header and the static library, in the programs'
  # folder, so that both zips unpack into one tree; a C program links it
  # with the C compiler alone.
  lib_zip=$build/lib$(basename "$zip")
  [ -e "$lib_zip" ] || fail "no $(basename "$lib_zip")"
  unzip -l "$lib_zip"
  unzip -q "$lib_zip" -d "$tmp/lib-zip"
  name=$(basename "$zip" .zip)
  [ "$(files "$tmp/lib-zip")" = "$name/LICENSE.txt"$'\n'"$name/include/hexconv.h"$'\n'"$name/lib/libhexconv.a" ] ||
    fail "$(basename "$lib_zip") holds $(files "$tmp/lib-zip")"
  # The C compiler beside the one cmake/mingw-*.cmake names.
  case $name in
  *-win32) cc=i686-w64-mingw32-gcc-posix ;;
  *) cc=x86_64-w64-mingw32-gcc-posix ;;
  esac
  "$cc" -o "$tmp/consumer.exe" "$source/tests/consumer/consumer.c" -I"$tmp/lib-zip/$name/include" \
    "$tmp/lib-zip/$name/lib/libhexconv.a" || fail "$cc cannot link a C program with libhexconv.a"
  case $name in
  *-win32) file "$tmp/consumer.exe" | grep -q 'PE32 executable.*Intel 80386' || fail "$(file "$tmp/consumer.exe")" ;;
  *-win64) file "$tmp/consumer.exe" | grep -q 'PE32+ executable.*x86-64' || fail "$(file "$tmp/consumer.exe")" ;;
  esac
  name=$(basename "$zip" .zip)
  unzip -l "$zip"
  unzip -q "$zip" -d "$tmp/zip"
  expected="$name/LICENSE.txt"$'\n'"$name/README.md"
  for program in "${programs[@]}"; do expected+=$'\n'"$name/$program.exe"; done
  [ "$(files "$tmp/zip")" = "$expected" ] || fail "zipped: $(files "$tmp/zip")"
  for program in "${programs[@]}"; do
    exe=$tmp/zip/$name/$program.exe
    case $name in
    *-win32) file "$exe" | grep -q 'PE32 executable.*Intel 80386' || fail "$(file "$exe")" ;;
    *-win64) file "$exe" | grep -q 'PE32+ executable.*x86-64' || fail "$(file "$exe")" ;;
    esac
    # The version resource: its strings are UTF-16.
    strings -el "$exe" > "$tmp/strings"
    for key in FileVersion ProductVersion ProductName FileDescription; do
      grep -qx "$key" "$tmp/strings" || fail "$program: no $key in the version resource"
    done
    grep -A1 -x FileVersion "$tmp/strings" | grep -qx "$version" ||
      fail "$program: file version is not $version"
    grep -A1 -x ProductName "$tmp/strings" | grep -qx hexconv || fail "$program: product name"
    grep -A1 -x OriginalFilename "$tmp/strings" | grep -qx "$program.exe" ||
      fail "$program: original file name"
    # The application manifest, as plain text in the resources.
    for word in longPathAware asInvoker 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
      grep -q "$word" "$exe" || fail "$program: no $word in the manifest"
    done
  done
  grep -q 'Permission is hereby granted' "$tmp/zip/$name/LICENSE.txt" || fail "LICENSE.txt"
  echo "zip: $name.zip holds ${programs[*]/%/.exe} (version resource $version, long-path" \
    "manifest), README.md and LICENSE.txt; lib$name.zip hexconv.h, libhexconv.a (which a C" \
    "program links with $(basename "$cc") alone) and LICENSE.txt"
  ;;
same)
  again=$(cd "$3" && pwd)
  count=0
  for package in "$build"/*hexconv*[-_]"$version"[-_]*.deb "$build"/*hexconv-"$version"-*.zip; do
    [ -e "$package" ] || continue
    cmp "$package" "$again/$(basename "$package")" || fail "$(basename "$package") differs"
    count=$((count + 1))
  done
  [ $count -gt 0 ] || fail "no package in $build"
  # Each .deb's time stamps, all one (a build from a git archive export has
  # them from its changelog).
  read -r dated how <<<"$(package_date "$build")"
  note=
  for package in "$build"/*hexconv*_"$version"_*.deb; do
    [ -e "$package" ] || continue
    [ "$(deb_times "$package" | paste -sd ' ')" = "$dated" ] ||
      fail "$(basename "$package") is not dated $dated ($how) throughout:" \
        "$(deb_times "$package" | paste -sd ' ')"
    note=" (the .deb dated by $how)"
  done
  echo "same: $(cd "$build" && ls ./*hexconv*[-_]"$version"[-_]*.{deb,zip} 2>/dev/null | paste -sd ' ') identical in $build and" \
    "$again$note"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
