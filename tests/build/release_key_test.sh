#!/usr/bin/env bash
# The release presets (Linux and Windows) against a missing key, the demo key and keys that no
# signature verifies under: configures throw-away trees of this source tree (without the window
# and the tests, which the check does not concern) and checks which configures are refused, the
# cache of a tree that once took the demo key included.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo=05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=
other=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=
# Keys of the right form that no signature verifies under: one with a small-order part
# ("Taming the many EdDSAs", vector 3), one of order L whose y is 26 (a coordinate on which
# libgcrypt ends the process), one whose y names no point, and the identity.
mixed_order=zbJnzkDFzUUwb6XS8pcxRZOH2/nrkzt71a7Zp2W4jU0=
small_y=GgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=
no_point=fzqGokS50CaENzjetI0D7TA074WQ5NJjma7CvQQq+CA=
identity=AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=
failures=0

# configure PRESET TREE EXPECTED ARGS...: EXPECTED is "ok", "refused" (the demo key), "no-key"
# or "invalid" (no key that the installer verifies under).
configure() {
  local preset=$1 tree=$2 expected=$3 outcome
  shift 3
  if (cd "$source_dir" && cmake --preset $preset -B "$work/$tree" -DZR_BUILD_SHELL=OFF \
        -DZR_BUILD_TESTS=OFF "$@") > "$work/$tree.log" 2>&1; then
    outcome=ok
  elif grep -q "refuses the demo key" "$work/$tree.log"; then
    outcome=refused
  elif grep -q "needs the publisher's key" "$work/$tree.log"; then
    outcome=no-key
  elif grep -q "is no Ed25519 key that the installer verifies under" "$work/$tree.log"; then
    outcome=invalid
  else
    outcome="failed otherwise"
  fi
  if [ "$outcome" != "$expected" ]; then
    echo "FAIL: $tree $*: expected $expected, got $outcome"
    cat "$work/$tree.log"
    failures=$((failures + 1))
  else
    echo "ok: $tree $*: $outcome"
  fi
}

configure release         no-key       no-key
configure release         demo-key     refused -DZR_RELEASE_PUBLIC_KEY=$demo
configure release         demo-key     refused            # again: the key now comes from the cache
configure release         other-key    ok      -DZR_RELEASE_PUBLIC_KEY=$other
configure release         allowed-once ok      -DZR_RELEASE_PUBLIC_KEY=$demo -DZR_ALLOW_DEMO_KEY=ON
configure release         allowed-once refused            # the permission is not kept in the cache
configure release         allowed-once ok      -DZR_RELEASE_PUBLIC_KEY=$other
configure release         mixed-order  invalid -DZR_RELEASE_PUBLIC_KEY=$mixed_order
configure release         mixed-order  invalid            # again: the key now comes from the cache
configure release         small-y      invalid -DZR_RELEASE_PUBLIC_KEY=$small_y
configure release         no-point     invalid -DZR_RELEASE_PUBLIC_KEY=$no_point
configure release         identity     invalid -DZR_RELEASE_PUBLIC_KEY=$identity
configure windows-release win-no-key   no-key
configure windows-release win-demo-key refused -DZR_RELEASE_PUBLIC_KEY=$demo
configure windows-release win-other    ok      -DZR_RELEASE_PUBLIC_KEY=$other
configure windows-release win-mixed    invalid -DZR_RELEASE_PUBLIC_KEY=$mixed_order
configure windows-release win-small-y  invalid -DZR_RELEASE_PUBLIC_KEY=$small_y
exit $((failures > 0))
