#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64) from Debian's own qtbase source,
# as small as the program needs, and installs it into a cache folder outside
# the repository that later runs reuse:
#   /var/cache/kirakira/qt-<version>-mingw64-<key>
# <key> is a short hash of the Qt version, the configure options and this
# script's version, so a change of any of them builds a new prefix.
#
# Safe to interrupt and to run twice at once: one build at a time (a lock),
# the build folder is kept (keyed the same way) so a new run resumes it, and
# the prefix is installed beside its final place, moved there, and only then
# marked complete with a stamp file. A prefix without the stamp is never used.
#
# Prints the prefix on its last line. Options:
#   --print-prefix   print where the prefix is (or would be) and exit
#   --check          exit 0 when a complete prefix is there, 1 when not
# Environment: KIRAKIRA_CACHE (default /var/cache/kirakira), JOBS (default: the
# number of processors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
script_version=1
qt_version=6.4.2
cache=${KIRAKIRA_CACHE:-/var/cache/kirakira}
jobs=${JOBS:-$(nproc)}
toolchain=$here/cmake/mingw-w64-x86_64.cmake

# Not needed by the program: SQL, network, D-Bus, printing, Concurrent, XML;
# the Direct2D platform plugin; FreeType (Windows draws text with its own font
# engines); JPEG, GIF and ICO image plugins (the program draws its icons).
# Without Direct2D, Gui leaves out the DirectWrite font database that the
# Windows platform plugin of 6.4.2 still refers to: see the patch below. The
# plugin's default font database (GDI) is the one the program uses.
# Tablet events: Debian's +dfsg source lacks the wintab header they need.
# OpenGL stays on: the Windows platform plugin does not build without it.
features=(sql network dbus printsupport concurrent xml tabletevent direct2d freetype jpeg gif ico)
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release
         -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
         -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo
         -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)
for f in "${features[@]}"; do options+=("-DFEATURE_$f=OFF"); done

key=$({ echo "$qt_version" "$script_version"; printf '%s\n' "${options[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-10)
name=qt-$qt_version-mingw64-$key
prefix=$cache/$name
stamp=$prefix/.kirakira-complete
work=$cache/build/$name

case "${1:-}" in
  --print-prefix) echo "$prefix"; exit 0 ;;
  --check) [ -f "$stamp" ]; exit $? ;;
esac

t0=$(date +%s); ts=$t0
stage() { local now; now=$(date +%s); echo "== [$(date -u +%H:%M:%S)] $* (previous stage $((now - ts)) s)"; ts=$now; }

if [ -f "$stamp" ]; then
  echo "Qt for Windows: using $prefix"
  echo "$prefix"; exit 0
fi

mkdir -p "$cache/build" "$work"
exec 9>"$cache/build/$name.lock"
stage "waiting for the lock of $name"
flock 9
if [ -f "$stamp" ]; then   # another run finished it meanwhile
  echo "$prefix"; exit 0
fi
echo "Qt $qt_version for Windows, key $key, -j$jobs; options: ${options[*]}"


# apt is shared with other jobs: wait for its lock rather than fail.
apt_retry() {
  local i
  for i in $(seq 1 60); do
    if "$@"; then return 0; fi
    echo "apt busy or failed; retrying in 20 s ($i)" >&2; sleep 20
  done
  return 1
}

src_dir=$work/qtbase-everywhere-src-$qt_version
if [ ! -f "$work/source.stamp" ]; then
  stage "source: deb-src entry and apt-get source"
  # The deb-src entry names the mirror, release and key of the deb entry:
  # deb822 (.sources, Debian's default) or one-line (sources.list, what
  # debootstrap writes).
  release=$( . /etc/os-release; echo "$VERSION_CODENAME")
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    sources=$(grep -lsE '^URIs:' /etc/apt/sources.list.d/*.sources | head -n 1 || true)
    if [ -n "$sources" ]; then
      uri=$(awk '/^URIs:/ {print $2; exit}' "$sources")
      keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$sources")
      { printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$release"
        [ -z "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"; } > /etc/apt/sources.list.d/kirakira-deb-src.sources
    else
      # deb [options] URI SUITE COMPONENTS...
      line=$(grep -hsE '^deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | head -n 1 || true)
      [ -n "$line" ] || { echo "build-qt-windows: no deb entry in /etc/apt to take the mirror from" >&2; exit 1; }
      options=$(sed -nE 's/^deb[[:space:]]+(\[[^]]*\]).*/\1/p' <<<"$line")
      uri=$(sed -E 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//' <<<"$line" | awk '{print $1}')
      echo "deb-src ${options:+$options }$uri $release main" > /etc/apt/sources.list.d/kirakira-deb-src.list
    fi
  fi
  # The package lists of this run are its own (apt's lock on the system's
  # lists is often held by an install running meanwhile).
  rm -rf "$work/apt" && mkdir -p "$work/apt/lists/partial"
  aptopts=(-o Dir::State::Lists="$work/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  apt_retry apt-get "${aptopts[@]}" update -qq
  # apt verifies the files against the signed release's checksums.
  (cd "$work/apt" && apt_retry apt-get "${aptopts[@]}" source --download-only -qq "qt6-base")
  orig=$(ls "$work"/apt/qt6-base_"$qt_version"*.orig.tar.xz 2>/dev/null | head -n 1)
  [ -n "$orig" ] || { echo "build-qt-windows: apt did not bring qt6-base $qt_version:" >&2; ls "$work/apt" >&2; exit 1; }
  stage "unpacking $(basename "$orig")"
  rm -rf "$src_dir"
  tar -C "$work" -xf "$orig"
  [ -d "$src_dir" ] || { echo "build-qt-windows: $src_dir missing after unpacking" >&2; exit 1; }
  rm -f "$work/patch.stamp"
  touch "$work/source.stamp"
fi

if [ ! -f "$work/patch.stamp" ]; then
  stage "patching: the DirectWrite font database only where Gui has it (Direct2D on)"
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$src_dir/src/plugins/platforms/windows/qwindowsintegration.cpp"
  [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$src_dir/src/plugins/platforms/windows/qwindowsintegration.cpp")" = 2 ] \
    || { echo "build-qt-windows: the patch did not apply" >&2; exit 1; }
  touch "$work/patch.stamp"
fi

build=$work/build
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres ninja /usr/lib/qt6/libexec/moc; do
  command -v "$tool" >/dev/null || { echo "build-qt-windows: $tool missing: run scripts/deps.sh test" >&2; exit 1; }
done
if [ ! -f "$work/configure.stamp" ]; then
  stage "configuring"
  rm -rf "$build"
  cmake -S "$src_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" \
    > "$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
  grep -E '^(  )?(Build type|Using OpenGL|Qt Widgets|ICU|FreeType)' "$work/configure.log" || true
  touch "$work/configure.stamp"
fi

stage "building ($(ninja -C "$build" -n 2>/dev/null | grep -c '^\[' || true) steps to do, -j$jobs)"
cmake --build "$build" -j"$jobs"

stage "installing beside $prefix"
staging=$cache/$name.partial
rm -rf "$staging" "$prefix"
DESTDIR=$staging cmake --install "$build" > "$work/install.log"
mv "$staging$prefix" "$prefix"
rm -rf "$staging"
echo "qt $qt_version key $key built $(date -u +%FT%TZ)" > "$stamp"
stage "done; total $(( $(date +%s) - t0 )) s, prefix $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
