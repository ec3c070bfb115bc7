#!/usr/bin/env bash
# Checks the release packages in DIR (made by scripts/package.sh): unpacks each into a
# scratch folder, checks the files it holds, and runs the mirevolt inside it on a copy of
# examples/sample.pak (extract, then update from the extracted tree). Its lines, exit
# statuses and files must equal those of REFERENCE, a freshly built native mirevolt.
#
#   scripts/check-packages.sh DIR VERSION REFERENCE WORK
#
# The zip's mirevolt.exe runs under Wine (in WINEPREFIX) and must import only system DLLs
# and carry the version resource and manifest; the .deb is unpacked with dpkg -x and lintian
# must find no error in it. A package whose binary can't be run here gets one "skipped" line,
# unless MIREVOLT_REQUIRE_ALL=1, which makes that a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ $# -eq 4 ] || {
    echo "usage: scripts/check-packages.sh DIR VERSION REFERENCE WORK" >&2
    exit 2
}
dir=$1 version=$2 reference=$3 work=$4
require_all=${MIREVOLT_REQUIRE_ALL:-0}
failures=0

fail() {
    echo "Package $1 FAILED: $2"
    failures=$((failures + 1))
}

skipped() {
    if [ "$require_all" = 1 ]; then
        fail "$1" "$2"
    else
        echo "Package $1 skipped: $2"
    fi
}

# run_sample RUN_DIR COMMAND...: "COMMAND x" and then "COMMAND u" on a copy of the sample,
# from RUN_DIR/tree; standard output and exit statuses are kept in RUN_DIR.
run_sample() {
    local run=$1 word status
    shift
    rm -rf "$run" "$run.stderr"
    mkdir -p "$run/tree"
    cp "$root/examples/sample.pak" "$run/"
    for word in x u; do
        status=0
        (cd "$run/tree" && "$@" "$word" ../sample.pak >"../$word.out" 2>>"$run.stderr") ||
            status=$?
        echo "$word: exit status $status" >>"$run/status"
    done
}

# same_as_reference PACKAGE RUN_DIR: the record of what x wrote stamps each file with its
# times and identity, which differ from run to run, so it is left out.
same_as_reference() {
    if diff -r -x mirevolt-index.txt "$work/reference" "$2" >"$2.diff" 2>&1; then
        return 0
    fi
    fail "$1" "not the lines and files of $reference:"
    head -n 40 "$2.diff"
    return 1
}

# guides DOC: the guides that the README links and their pictures, below the doc folder DOC.
guides() {
    local page
    for page in user-guide modding building code-map; do echo "$1/docs/$page.md"; done
    echo "$1/docs/images/view-tree.png" "$1/docs/images/view-pack.png" \
        "$1/docs/images/view-compare.png"
}

# holds PACKAGE UNPACKED_DIR FILE...: the unpacked package has exactly these files.
holds() {
    local package=$1 unpacked=$2
    shift 2
    if ! diff <(printf '%s\n' "$@" | sort) <(cd "$unpacked" && find . -type f | cut -c3- | sort) \
        >"$unpacked.files.diff"; then
        fail "$package" "unexpected contents (< missing, > extra):"
        cat "$unpacked.files.diff"
        return 1
    fi
}

check_zip() {
    local name=mirevolt-$version-windows-x64 package unpacked exe runner imports resources
    package=$name.zip unpacked=$work/zip
    [ -f "$dir/$package" ] || {
        skipped "$package" "not made, as no mirevolt.exe was built"
        return 0
    }
    rm -rf "$unpacked"
    unzip -q "$dir/$package" -d "$unpacked"
    holds "$package" "$unpacked" "$name/LICENSE.txt" "$name/README.txt" "$name/mirevolt.exe" \
        "$name/sample.pak" ||
        return 0
    # Every line of the user's guide ends in CR LF, so Notepad of any age shows its lines.
    if grep -qv $'\r$' "$unpacked/$name/README.txt"; then
        fail "$package" "README.txt has a line that doesn't end in CR LF"
        return 0
    fi
    exe=$unpacked/$name/mirevolt.exe
    if command -v x86_64-w64-mingw32-objdump >/dev/null; then
        imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
            grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|bcrypt)\.dll$' || true)
        [ -z "$imports" ] || {
            fail "$package" "mirevolt.exe needs DLLs that Windows doesn't have: $imports"
            return 0
        }
        resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
        for wanted in "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
            'level=""asInvoker""' '<longPathAware' 'MIT License'; do
            grep -qF -- "$wanted" <<<"$resources" || {
                fail "$package" "mirevolt.exe's resources lack $wanted"
                return 0
            }
        done
    fi
    runner=$(command -v wine64 || command -v wine || true)
    [ -n "$runner" ] || {
        skipped "$package" "Wine is not installed, mirevolt.exe was not run"
        return 0
    }
    export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$WINEPREFIX"
    wineserver -p10
    if ! "$runner" wineboot --init >"$work/wineboot.log" 2>&1; then
        wineserver -k 2>/dev/null || true
        skipped "$package" "Wine could not set up its prefix in $WINEPREFIX"
        return 0
    fi
    run_sample "$work/run-zip" "$runner" "$exe"
    wineserver -k 2>/dev/null || true
    if same_as_reference "$package" "$work/run-zip"; then
        echo "Package $package: mirevolt.exe under Wine gives the same lines and files"
    fi
}

check_deb() {
    local package=mirevolt_${version}_amd64.deb unpacked=$work/deb doc=usr/share/doc/mirevolt
    [ -f "$dir/$package" ] || {
        fail "$package" "missing"
        return 0
    }
    rm -rf "$unpacked"
    dpkg -x "$dir/$package" "$unpacked"
    holds "$package" "$unpacked" usr/bin/mirevolt usr/share/man/man1/mirevolt.1.gz \
        "$doc/LICENSE" "$doc/README.md" "$doc/changelog.gz" "$doc/copyright" \
        $(guides "$doc") || return 0
    [ "$(dpkg-deb -f "$dir/$package" Version)" = "$version" ] || {
        fail "$package" "its Version field is not $version"
        return 0
    }
    run_sample "$work/run-deb" "$unpacked/usr/bin/mirevolt"
    same_as_reference "$package" "$work/run-deb" || return 0
    # Lintian warns about running as root; that line is left out.
    local status=0
    lintian --fail-on error "$dir/$package" >"$work/lintian.log" 2>&1 || status=$?
    grep -v 'running with root privileges' "$work/lintian.log" >"$work/lintian.txt" || true
    if [ $status -ne 0 ]; then
        fail "$package" "lintian reports errors:"
        cat "$work/lintian.txt"
        return 0
    fi
    echo "Package $package: dpkg -x gives the same lines and files; lintian: no errors"
    [ ! -s "$work/lintian.txt" ] || sed 's/^/  lintian: /' "$work/lintian.txt"
}

check_tarball() {
    local name=mirevolt-$version-linux-x64 package unpacked
    package=$name.tar.gz unpacked=$work/tarball
    [ -f "$dir/$package" ] || {
        fail "$package" "missing"
        return 0
    }
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    tar -xzf "$dir/$package" -C "$unpacked"
    holds "$package" "$unpacked" "$name/bin/mirevolt" "$name/share/man/man1/mirevolt.1" \
        "$name/share/doc/mirevolt/LICENSE" "$name/share/doc/mirevolt/README.md" \
        $(guides "$name/share/doc/mirevolt") || return 0
    run_sample "$work/run-tarball" "$unpacked/$name/bin/mirevolt"
    if same_as_reference "$package" "$work/run-tarball"; then
        echo "Package $package: its bin/mirevolt gives the same lines and files"
    fi
}

mkdir -p "$work"
work=$(realpath "$work") dir=$(realpath "$dir")
: "${WINEPREFIX:=$work/wine-prefix}"
run_sample "$work/reference" "$(realpath "$reference")"
check_zip
check_deb
check_tarball
[ $failures -eq 0 ] || {
    echo "$failures package check(s) failed" >&2
    exit 1
}
