#!/usr/bin/env bash
# Updates on the built program under a private X display: a download-server
# stand-in over HTTPS (a certificate authority made for the run, which the
# program trusts as its certificate store through SSL_CERT_FILE) on the
# address the settings name. The hand-over to an installer needs a package
# signed with the key the program trusts, so that test runs a build of its
# own made with the test key's settings (build/update-e2e beside the default
# tree; later runs only rebuild what changed). node --test prints the summary.
set -uo pipefail
# The stand-in listens on the fixed address the settings name: the suite runs
# in a network namespace of its own, so that a run beside it never meets it
# on that port.
if [ -z "${SOLVARI_SUITE_NETNS:-}" ]; then
    exec unshare -n env SOLVARI_SUITE_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/../../scripts/lib/suite.sh"
export SOLVARI_BIN="${SOLVARI_BIN:-$build/bin/solvari}"
suite_require "$SOLVARI_BIN" minisign openssl tesseract xdotool xwininfo import node
suite_display
cd "$root"

test_build="$(dirname "$build")/update-e2e"
mkdir -p "$test_build"
# The program's settings with the test key's public key in place of the
# release key, and a version one patch above the release's, so that a part of
# the program that kept a version of its own would show.
node -e '
const fs = require("fs");
const [config, pub, out] = process.argv.slice(1);
const settings = JSON.parse(fs.readFileSync(config, "utf8"));
settings.updatePubkey = fs.readFileSync(pub).toString("base64");
settings.appVersion = settings.appVersion.replace(/^(\d+)\.(\d+)\.(\d+).*/, (m, a, b, c) => `${a}.${b}.${Number(c) + 1}`);
const text = JSON.stringify(settings, null, 2) + "\n";
if (!fs.existsSync(out) || fs.readFileSync(out, "utf8") !== text) fs.writeFileSync(out, text);
' config/solvari.json tests/e2e/update/fixtures/release-test.pub "$test_build/settings.json"
if ! { cmake -S "$root" -B "$test_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVARI_CONFIG="$test_build/settings.json" >/dev/null &&
       cmake --build "$test_build" --target solvari -j "${SOLVARI_BUILD_JOBS:-$(nproc)}" >/dev/null; }; then
    echo "the build with the test key failed"
    echo "0 passed, 1 failed"
    exit 1
fi

status=0
timeout 1200 node --test --test-reporter=spec tests/e2e/update/update.test.mjs || status=1
SOLVARI_BIN="$test_build/bin/solvari" SOLVARI_SETTINGS="$test_build/settings.json" timeout 1200 node --test --test-reporter=spec tests/e2e/update/handover.test.mjs || status=1
exit $status
