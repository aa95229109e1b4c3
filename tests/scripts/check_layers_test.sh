#!/usr/bin/env bash
# The layer check passes on the tree, and fails on a copy of it with one
# include planted against the layers (upward, or into a directory with no layer).
set -euo pipefail
src=${1:?usage: check_layers_test.sh SOURCE_DIR}
check="$src/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" --root "$src" || { echo "FAIL: the tree itself does not pass"; exit 1; }

plant() {  # plant NAME FILE LINE: copy the tree's app/, add LINE to FILE, expect a failure naming FILE
  local name=$1 file=$2 line=$3 tree="$work/$1"
  mkdir -p "$tree"
  cp -r "$src/app" "$tree/app"
  printf '%s\n' "$line" >>"$tree/$file"
  if "$check" --root "$tree" 2>"$tree/err"; then
    echo "FAIL ($name): a planted include passed"; exit 1
  fi
  grep -q "^$file:" "$tree/err" || { echo "FAIL ($name): the error does not name $file"; cat "$tree/err"; exit 1; }
}

plant foundation-to-core app/state/async/clock.h '#include "app/core/controller/core_controller.h"'
plant platform-to-ui app/platform/spawn.cpp '#include "app/ui/navigation/navigator.h"'
plant domain-to-root app/core/controller/core_controller.cpp '#include "app/shell/init/app_initializer.h"'
plant header-to-private app/network/assets/asset_bundle.h '#include "app/state/models/app_state.h"'
plant no-layer app/state/async/clock.h '#include "app/nowhere/file.h"'
echo "check-layers: all planted includes fail"
