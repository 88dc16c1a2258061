#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> <build-type> [cmake options...]
# QUORL_BUILD_JOBS caps the parallel jobs (default: every core);
# QUORL_BUILD_TARGETS, when set, names the targets to build (default: all).
# Compiles through ccache where it is installed: the cache is keyed on paths
# relative to the checkout, so a fresh clone (CI) and every build tree of the
# same sources share it.
set -euo pipefail
dir=$1; type=$2; shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
targets=()
if [ -n "${QUORL_BUILD_TARGETS:-}" ]; then
  read -r -a names <<< "$QUORL_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$root/$dir" --parallel "${QUORL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
