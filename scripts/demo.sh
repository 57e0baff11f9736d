#!/usr/bin/env bash
# The main jobs on this machine, against local services started here:
# ferrule's update road with its analytics (the update service and the
# analytics collector), then a qrlens session in its stand-in meeting
# application against the check-domain service.
set -uo pipefail
here=$(dirname "$0")
bash "$here/demo-events.sh" "$@"
ferrule_code=$?
echo
bash "$here/demo-qrlens.sh"
qrlens_code=$?
[ "$ferrule_code" -eq 0 ] && [ "$qrlens_code" -eq 0 ]
