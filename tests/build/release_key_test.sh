#!/usr/bin/env bash
# The release preset against the demo key: configures throw-away trees of this source tree
# (without the window and the tests, which the check does not concern) and checks which
# configures are refused, the cache of a tree that once took the demo key included.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo=05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=
other=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=
failures=0

# configure TREE EXPECTED ARGS...: EXPECTED is "ok" or "refused".
configure() {
  local tree=$1 expected=$2 outcome
  shift 2
  if (cd "$source_dir" && cmake --preset release -B "$work/$tree" -DZR_BUILD_SHELL=OFF \
        -DZR_BUILD_TESTS=OFF "$@") > "$work/$tree.log" 2>&1; then
    outcome=ok
  elif grep -q "refuses the demo key" "$work/$tree.log"; then
    outcome=refused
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

configure demo-key        refused -DZR_RELEASE_PUBLIC_KEY=$demo
configure demo-key        refused            # again: the key now comes from the cache
configure other-key       ok      -DZR_RELEASE_PUBLIC_KEY=$other
configure allowed-once    ok      -DZR_RELEASE_PUBLIC_KEY=$demo -DZR_ALLOW_DEMO_KEY=ON
configure allowed-once    refused            # the permission is not kept in the cache
configure allowed-once    ok      -DZR_RELEASE_PUBLIC_KEY=$other
exit $((failures > 0))
