#!/usr/bin/env bash
# ferrule's main job on this machine, against local services started here:
# the update service and the analytics collector.
exec bash "$(dirname "$0")/demo-events.sh" "$@"
