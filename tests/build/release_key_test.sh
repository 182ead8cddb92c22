#!/usr/bin/env bash
# The release presets (Linux and Windows) against a missing key and the demo key: configures
# throw-away trees of this source tree (without the window and the tests, which the check does
# not concern) and checks which configures are refused, the cache of a tree that once took the
# demo key included.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo=05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=
other=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=
failures=0

# configure PRESET TREE EXPECTED ARGS...: EXPECTED is "ok", "refused" (the demo key) or
# "no-key".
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
configure windows-release win-no-key   no-key
configure windows-release win-demo-key refused -DZR_RELEASE_PUBLIC_KEY=$demo
configure windows-release win-other    ok      -DZR_RELEASE_PUBLIC_KEY=$other
exit $((failures > 0))
