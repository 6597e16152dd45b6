#!/usr/bin/env bash
# The install as a stock Debian 12 machine makes it. In a minimal Debian 12
# root whose only Node is Debian's own (nodejs 18, npm 9), setup fetches the
# project's Node; the web build, the web unit tests, the local service's
# install (its native module built there) and its unit tests then run under
# it, and a package folder that lost its platform package is installed again
# at the next setup. A lock file that needs another Node than the pinned one
# fails here (engine-strict), not on a new user's machine. Before that, the
# checks of tests/toolchain/ (the version named alike everywhere, the package
# check's cases).
#
# The root (mmdebstrap, about 100 MB of Debian packages) and the npm
# downloads are kept in $SOLVARI_CACHE (default /var/cache/solvari) from one
# run to the next. The root part needs root; it is skipped otherwise.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
cd "$root"
passed=0 failed=0
result() {
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); echo "ok - $2"
  else failed=$((failed + 1)); echo "not ok - $2"; fi
}
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }

SOLVARI_EXPECT_PINNED=1 timeout 600 node --test tests/toolchain/*.test.mjs
result $? "tests/toolchain"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the stock Debian 12 root (needs root)"
  finish
fi
suite_require mmdebstrap unshare chroot git

cache="${SOLVARI_CACHE:-/var/cache/solvari}/debian12-node"
mkdir -p "$cache/npm"
# Debian's Node and npm, what its npm needs to build a native module, and
# the audio decoder the local service's tests use.
recipe="bookworm --variant=apt --include=nodejs,npm,build-essential,python3,ffmpeg,ca-certificates"
if [ ! -f "$cache/root.tar" ] || [ "$(cat "$cache/recipe" 2>/dev/null)" != "$recipe" ]; then
  echo "making the Debian 12 root ($recipe)"
  # shellcheck disable=SC2086 # the recipe is the list of mmdebstrap's words
  if ! timeout 1800 mmdebstrap --quiet --format=tar $recipe "$cache/root.tar.new"; then
    result 1 "a Debian 12 root made with mmdebstrap"
    finish
  fi
  mv "$cache/root.tar.new" "$cache/root.tar"
  printf '%s\n' "$recipe" >"$cache/recipe"
fi

work="$(mktemp -d /var/tmp/solvari-debian-node.XXXXXX)"
trap 'rm -rf "$work"' EXIT
deb="$work/root"
mkdir -p "$deb"
if ! tar -xf "$cache/root.tar" -C "$deb"; then
  result 1 "the Debian 12 root unpacked from $cache/root.tar"
  finish
fi
# The tree as it is, without what setup made in it. Run by root in a clone
# of another user, git refuses the repository ("dubious ownership") unless
# told it is safe; a git that fails stops the suite with its reason.
mkdir -p "$deb/src"
if ! git -c safe.directory="$root" ls-files -z --cached --others --exclude-standard >"$work/files"; then
  result 1 "the tree's files listed by git (the line above says why)"
  finish
fi
if ! grep -zv '^\.toolchain/' "$work/files" >"$work/tree" ||
   ! tar --null -T "$work/tree" -cf - | tar -xf - -C "$deb/src"; then
  result 1 "the tree copied into the Debian 12 root"
  finish
fi
cp /etc/resolv.conf "$deb/etc/resolv.conf"
# The machine's way out as a user's machine has it: the authorities its
# administrator added to the system's store (a TLS-inspecting proxy's among
# them), added to the root's store the same way, and its proxy settings.
# Nothing else: no NODE_EXTRA_CA_CERTS, no npm settings of the machine.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$deb/usr/local/share/ca-certificates/"
fi
# npm refuses one file as both.
: >"$deb/etc/npmrc.global-empty"
: >"$deb/etc/npmrc.user-empty"
passenv=(npm_config_globalconfig=/etc/npmrc.global-empty npm_config_userconfig=/etc/npmrc.user-empty)
for var in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY; do
  [ -n "${!var:-}" ] && passenv+=("$var=${!var}")
done

cat >"$deb/steps.sh" <<'EOF'
# Each step's output in /out/NAME.log and its exit status in /out/NAME.rc.
step() { local name="$1"; shift; "$@" >"/out/$name.log" 2>&1; echo $? >"/out/$name.rc"; }
mkdir -p /out
cd /src
step certificates /usr/sbin/update-ca-certificates
step debian-node node -v
step setup bash scripts/setup.sh --node-only
source scripts/lib/toolchain.sh
step pinned-node node -v
step pinned-fetch node -e 'fetch("https://registry.npmjs.org/").then((r) => console.log(r.status), (e) => { console.log(e.cause?.code ?? e); process.exit(1); })'
step web-build bash -c 'cd web && node node_modules/vite/bin/vite.js build --outDir /tmp/dist --emptyOutDir --logLevel warn && test -f /tmp/dist/index.html'
step web-unit bash -c 'cd web && npx vitest run'
step service-unit bash -c 'node --test tools/standin/*.test.mjs'
rm -rf web/node_modules/@rolldown/binding-*
step setup-again bash scripts/setup.sh --node-only
step setup-third bash scripts/setup.sh --node-only
EOF
unshare --mount --fork bash -c '
  deb="$1" cache="$2"
  mkdir -p "$deb/root/.npm"
  mount -t proc proc "$deb/proc" && mount --rbind /dev "$deb/dev" && mount --bind "$cache/npm" "$deb/root/.npm" || exit 1
  shift 2
  exec timeout 3600 chroot "$deb" env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@" bash /steps.sh
' bash "$deb" "$cache" ${passenv[@]+"${passenv[@]}"}

out="$deb/out"
# Where the root could not be entered, no step ran: one failure with the
# reason unshare or mount gave above, not one empty log per step. (unshare
# makes the mounts private, which needs the machine's / to be a mount point:
# inside a chroot, bind-mount its directory onto itself first.)
if [ ! -d "$out" ]; then
  result 1 "the steps ran in the Debian 12 root (it could not be entered; the line above says why)"
  finish
fi
ran() { [ "$(cat "$out/$1.rc" 2>/dev/null)" = 0 ]; }
show() { echo "--- $1:"; tail -n 30 "$out/$1.log" 2>/dev/null; }
check() { # check NAME DESCRIPTION CONDITION...
  local name="$1" what="$2"; shift 2
  if "$@"; then result 0 "$what"; else show "$name"; result 1 "$what"; fi
}
no_npm_warning() { ! grep -qiE 'npm warn|EBADENGINE|npm ERR' "$out/$1.log"; }

pinned="$(awk '$1 == "node" { print $2 }' scripts/node-version.txt)"
check certificates "the machine's own authorities added to the root's system store" ran certificates
check debian-node "the root's own Node is Debian's 18" grep -q '^v18\.' "$out/debian-node.log"
check setup "setup from Debian's npm installs the project's Node and the packages, with no npm warning" \
  bash -c "grep -q 'installing Node.js $pinned' '$out/setup.log' && [ \"\$(cat '$out/setup.rc')\" = 0 ]" \
  && no_npm_warning setup
check pinned-node "the scripts' node is the pinned $pinned" grep -qx "v$pinned" "$out/pinned-node.log"
check pinned-fetch "the pinned Node reaches the registry through the system's store alone" ran pinned-fetch
check web-build "the web build" ran web-build
check web-unit "the web unit tests" ran web-unit
check service-unit "the local service's unit tests (its native module)" ran service-unit
check setup-again "a removed platform package is reported and installed again" \
  bash -c "grep -q '^setup: web: @rolldown/binding-[^ ]* is missing' '$out/setup-again.log' &&
    grep -q 'installing npm packages in web' '$out/setup-again.log' &&
    ! grep -q 'nothing to install' '$out/setup-again.log' && [ \"\$(cat '$out/setup-again.rc')\" = 0 ]"
check setup-third "then setup has nothing to install" grep -qx 'setup: nothing to install' "$out/setup-third.log"
finish
