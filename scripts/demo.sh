#!/usr/bin/env bash
# ferrule's main job on this machine, against local services started here.
exec bash "$(dirname "$0")/demo-update-road.sh" "$@"
