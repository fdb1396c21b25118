#!/usr/bin/env bash
# Sets up, builds and starts Rovadel from the build folder. Arguments go to the program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# The web engine refuses to start as root with its sandbox on; users other than root keep it.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/bin/rovadel "$@"
