#!/usr/bin/env bash
# Sets everything up, builds, and starts mxc_ibm. Without MXC_COM1 it talks to the built-in simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >&2
export MXC_COM1=${MXC_COM1:-sim}
exec build/mxc_ibm "$@"
