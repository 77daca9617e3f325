#!/usr/bin/env bash
# Sets up what is missing, builds the three programs (not the tests) into build-run/ and starts
# mxc_ibm. Without MXC_COM1 it talks to the built-in simulator. The build says nothing unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --programs build-run >&2
export MXC_COM1=${MXC_COM1:-sim}
exec build-run/mxc_ibm "$@"
