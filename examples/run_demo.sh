#!/usr/bin/env bash
# Runs the sample application against the stand-in server of an
# installation tree, with a scratch registry and data directory that are
# removed afterwards:
#   run_demo.sh DIST pipe   the client starts the server through the pipe
#   run_demo.sh DIST tcp    the server listens on a loopback port
set -euo pipefail
dist=$(cd "$1" && pwd)
form=${2:-pipe}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvrdemo.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 700 "$scratch"
mkdir -m 700 "$scratch/registry" "$scratch/data"
export QVR_REGISTRY="$scratch/registry"
reg() { "$dist/bin/qvrreg" "$@" >/dev/null; }
entry=Software/Quorvant/SqlHosts/demo
case "$form" in
  pipe)
    # The pipe driver starts lib/qvrserv.exe of the tree on this host.
    export QVRSERV_DATA="$scratch/data"
    reg set "$entry" HOST "$(hostname -s 2>/dev/null || hostname)"
    reg set "$entry" SERVICE qvrserv
    reg set "$entry" PROTOCOL vtipcpip
    ;;
  tcp)
    "$dist/bin/qvrserv" --listen 127.0.0.1:0 --data "$scratch/data" > "$scratch/port" &
    server_pid=$!
    for _ in $(seq 1 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
    port=$(head -n 1 "$scratch/port" | tr -dc '0-9')
    [ -n "$port" ] || { echo "run_demo.sh: the server did not start" >&2; exit 1; }
    reg set "$entry" HOST 127.0.0.1
    reg set "$entry" SERVICE "$port"
    reg set "$entry" PROTOCOL vtsoctcp
    ;;
  *) echo "run_demo.sh: pipe or tcp" >&2; exit 2 ;;
esac
# The default server (the login lists its DBPATH) and the tree whose lib/
# holds the authentication module.
reg --hive HKCU set Software/Quorvant/ENVIRONMENT QUORVANTSERVER demo
reg --hive HKCU set Software/Quorvant/ENVIRONMENT QUORVANTDIR "$dist"
echo "Server directory entry 'demo' ($form) written to the scratch registry $QVR_REGISTRY"
"$dist/bin/qvrdemo" demo
