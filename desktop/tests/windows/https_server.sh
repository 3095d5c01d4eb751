#!/bin/sh
# The local HTTPS test server of the update tests (../mise_a_jour/serveur_https.py) for the Windows
# tests, started and stopped by CTest around them, on this machine's side of Wine.
# Usage: https_server.sh start|stop FOLDER
# FOLDER receives certificate.pem (for localhost), routes.json, journal, port and pid.
set -eu
action=$1
folder=$2
here=$(cd "$(dirname "$0")" && pwd)
case "$action" in
  start)
    if [ -f "$folder/pid" ]; then kill "$(cat "$folder/pid")" 2>/dev/null || true; fi
    rm -rf "$folder"
    mkdir -p "$folder"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
      -addext subjectAltName=DNS:localhost -keyout "$folder/key.pem" -out "$folder/certificate.pem" 2>/dev/null
    echo '{}' >"$folder/routes.json"
    : >"$folder/journal"
    setsid python3 "$here/../mise_a_jour/serveur_https.py" "$folder/certificate.pem" "$folder/key.pem" \
      "$folder/routes.json" "$folder/journal" >"$folder/port" 2>/dev/null </dev/null &
    echo $! >"$folder/pid"
    tries=0
    until [ -s "$folder/port" ]; do
      tries=$((tries + 1))
      [ $tries -gt 100 ] && { echo "the test server did not start" >&2; exit 1; }
      sleep 0.1
    done
    echo "test server on port $(cat "$folder/port")"
    ;;
  stop)
    [ -f "$folder/pid" ] && kill "$(cat "$folder/pid")" 2>/dev/null
    rm -f "$folder/pid"
    ;;
esac
