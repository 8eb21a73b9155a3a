#!/usr/bin/env bash
# Installs the npm packages the benchmarks use as anchors into the build tree (never into the source tree):
# DuckDB's Node client, @duckdb/node-api, into build/bench/node_modules. Usage: tools/install-bench-npm.sh [DIR]
# Exits 0 with a message, installing nothing, where npm or the registry cannot be reached: the benchmarks then skip
# the DuckDB side and say so.
set -uo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build/bench}
if [[ -d $prefix/node_modules/@duckdb/node-api ]]; then
  exit 0
fi
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  echo "install-bench-npm: no node/npm; the DuckDB anchor will be skipped" >&2
  exit 0
fi
mkdir -p "$prefix"
if ! timeout 300 npm install --prefix "$prefix" --no-save --no-audit --no-fund --fetch-retries=1 \
    --fetch-timeout=30000 @duckdb/node-api >/dev/null 2>"$prefix/npm-install.log"; then
  echo "install-bench-npm: npm install of @duckdb/node-api failed (see $prefix/npm-install.log); the DuckDB anchor will be skipped" >&2
fi
exit 0
