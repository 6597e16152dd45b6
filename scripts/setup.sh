#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent:
# a second run installs nothing and needs no network. Runs as root, or
# through sudo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
installed_any=0

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$root/scripts/packages.txt" | awk '{print $1}')
# One query for all of them; a package dpkg has never heard of is simply
# absent from the answer.
declare -A have=()
while read -r pkg status; do
  [ "$status" = "installed" ] && have["${pkg%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${have[$pkg]:-}" ] || missing+=("$pkg")
done
# A package marked "no-recommends" in the list comes without the packages it
# only recommends (Emacs would bring a mail server).
declare -A bare=()
while read -r pkg mark; do bare["$pkg"]=1; done < <(grep -E '^\S+\s+no-recommends\b' "$root/scripts/packages.txt")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  plain=() lean=()
  for pkg in "${missing[@]}"; do
    if [ -n "${bare[$pkg]:-}" ]; then lean+=("$pkg"); else plain+=("$pkg"); fi
  done
  [ ${#plain[@]} -eq 0 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${plain[@]}"
  [ ${#lean[@]} -eq 0 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${lean[@]}"
  installed_any=1
fi

# Node.js may come from elsewhere than Debian; install Debian's only when none is there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm
  installed_any=1
fi

# npm packages of a folder, from its committed lock file. A stamp holding the
# hash of the lock file and the Node version (native modules are built for
# one) is written after a successful install, so an unchanged folder installs
# nothing. A failed install (no registry, say) puts the previous
# node_modules back instead of leaving an empty one.
npm_install() {
  local dir="$1"
  local stamp="$dir/node_modules/.solvari-installed"
  local want
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1) node-$(node -v)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  echo "setup: installing npm packages in ${dir#"$root"/}"
  local kept=""
  if [ -d "$dir/node_modules" ]; then
    kept="$dir/node_modules.previous"
    rm -rf "$kept"
    mv "$dir/node_modules" "$kept"
  fi
  # Native modules build against this Node's own headers; nothing is
  # fetched from outside the npm registry. The choice to build from source
  # is the modules' own install step's (prebuild-install reads it as
  # npm_config_build_from_source), not npm's, which has no such setting and
  # warns about one: npm starts the packages' scripts through a shell that
  # sets it for them alone.
  local prefix script_shell
  prefix="$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")"
  script_shell="$(mktemp -d)/sh"
  printf '#!/bin/sh\nexport npm_config_build_from_source=true\nexec /bin/sh "$@"\n' >"$script_shell"
  chmod 755 "$script_shell"
  local ok=0
  (cd "$dir" && npm_config_nodedir="$prefix" npm_config_script_shell="$script_shell" \
      npm ci --no-audit --no-fund --no-update-notifier) && ok=1
  rm -rf "$(dirname "$script_shell")"
  if [ "$ok" -eq 1 ]; then
    printf '%s\n' "$want" >"$stamp"
    [ -n "$kept" ] && rm -rf "$kept"
    installed_any=1
  else
    echo "setup: npm ci failed in ${dir#"$root"/}" >&2
    rm -rf "$dir/node_modules"
    [ -n "$kept" ] && mv "$kept" "$dir/node_modules" && echo "setup: kept the previous packages" >&2
    return 1
  fi
}

npm_install "$root/web"
npm_install "$root/tools/standin"

[ "$installed_any" -eq 1 ] || echo "setup: nothing to install"
