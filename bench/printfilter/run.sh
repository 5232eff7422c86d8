#!/usr/bin/env bash
# Builds the default preset and runs the print filter benchmark on the shipped sample page.
# The filter inherits the environment: VELMORA_JBF_ENCODER=jbigkit times it with the
# jbigkit-based reference plane encoder instead of our own.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
cmake -S "$here" --preset default >/dev/null
cmake --build "$here/build/default" -j 6 >/dev/null
b="$here/build/default"
exec "$b/bench/printfilter/printfilter-bench" "$b/stage/cups/filter/rastertokwprn" "$b/stage/root" \
  "$b/stage/cups/model/velmora/Corvano-K305fw.ppd" "$here/filters/print/samples/sample-page.ps" "${1:-5}"
