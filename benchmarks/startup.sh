#!/usr/bin/env bash
# Times the driver's start-up: `quarn --version` and `quarn explain`, N runs each.
set -euo pipefail
quarn=${1:-build/src/quarn_cli/quarn}
n=${2:-500}
for args in "--version" "explain QRN5602" "explain QRN5602 --json" "help"; do
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$quarn" $args >/dev/null; done
  end=$(date +%s%N)
  echo "quarn $args: $(( (end - start) / n / 1000 )) us per run (mean of $n)"
done
