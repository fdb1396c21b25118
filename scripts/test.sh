#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Arguments go to ctest (for example -R route).
set -euo pipefail
export ROVADEL_EXTRA_PACKAGES="xvfb xauth appstream desktop-file-utils lintian ${ROVADEL_EXTRA_PACKAGES:-}"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
