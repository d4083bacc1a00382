#!/usr/bin/env bash
# A private PulseAudio server for the audio tests: no hardware, two null sinks
# and a virtual microphone, its own runtime folder and socket, never exiting
# on its own. It does not touch the user's own audio server.
#
#   scripts/test-audio-server.sh start|stop|kill|status|address
#
# start and stop are idempotent. kill ends the server with SIGKILL (for tests
# of a crashing server). The folder is $QUILLMERE_TEST_PULSE_DIR, by default
# /tmp/quillmere-test-pulse-<uid>; clients reach the server at
# unix:<folder>/native (what `address` prints).
#
# The server's devices:
#   quillmere_test_speakers   null sink, 48 kHz stereo, the default output
#   quillmere_test_mic_feed   null sink, 48 kHz mono; what is played to it ...
#   quillmere_test_mic        ... comes out of this virtual microphone, the default input
set -euo pipefail

dir="${QUILLMERE_TEST_PULSE_DIR:-/tmp/quillmere-test-pulse-$(id -u)}"
socket="$dir/native"
address="unix:$socket"
pidfile="$dir/pulseaudio.pid"

reachable() {
  PULSE_SERVER="$address" timeout 5 pactl info >/dev/null 2>&1
}

server_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  # Only our server counts (the pid may have been reused); for a moment after
  # the start it is still the env or setsid that becomes it.
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    pulseaudio|env|setsid) ;;
    *) return 1 ;;
  esac
  echo "$pid"
}

start() {
  command -v pulseaudio >/dev/null || { echo "test-audio-server: pulseaudio is not installed" >&2; exit 1; }
  command -v pactl >/dev/null || { echo "test-audio-server: pactl (pulseaudio-utils) is not installed" >&2; exit 1; }
  if server_pid >/dev/null && reachable; then
    echo "test-audio-server: running at $address"
    return 0
  fi
  stop_with TERM quiet
  mkdir -p "$dir/home/.config" "$dir/runtime" "$dir/state"
  chmod 700 "$dir" "$dir/runtime"
  rm -f "$socket"
  cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=quillmere_test_speakers rate=48000 channels=2 sink_properties=device.description="Quillmere\ Test\ Speakers"
load-module module-null-sink sink_name=quillmere_test_mic_feed rate=48000 channels=1 sink_properties=device.description="Quillmere\ Test\ Microphone\ Feed"
load-module module-remap-source master=quillmere_test_mic_feed.monitor source_name=quillmere_test_mic source_properties=device.description="Quillmere\ Test\ Microphone"
set-default-sink quillmere_test_speakers
set-default-source quillmere_test_mic
PA
  # As root PulseAudio warns but runs as a per-user server, which is what we
  # want: --system would ask for a dedicated user and refuse module loading.
  # The environment keeps it away from the user's configuration, runtime
  # folder and session bus.
  env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-session-bus" \
    setsid pulseaudio -n --file="$dir/server.pa" --daemonize=no --system=no --use-pid-file=no \
      --exit-idle-time=-1 --disallow-exit=no --disallow-module-loading=no \
      --realtime=no --high-priority=no --log-target=stderr --log-level=notice \
      </dev/null >"$dir/server.log" 2>&1 &
  echo $! > "$pidfile"
  for _ in $(seq 1 100); do
    if reachable; then
      keep_sinks_running
      echo "test-audio-server: running at $address"
      return 0
    fi
    server_pid >/dev/null || break
    sleep 0.1
  done
  echo "test-audio-server: the server did not come up; its log:" >&2
  cat "$dir/server.log" >&2 || true
  stop_with KILL quiet
  exit 1
}

# An idle null sink renders in 2 s steps and only notices a new low-latency
# stream at its next step, so a capture would start up to 2 s late (real
# devices start at once). A small reader on each sink's monitor keeps both
# rendering in short steps. They record monitors, never the default input.
keep_sinks_running() {
  local sink
  for sink in quillmere_test_speakers quillmere_test_mic_feed; do
    PULSE_SERVER="$address" setsid parec --device="$sink.monitor" --latency-msec=10 --raw \
      </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/keepalive-$sink.pid"
  done
  # Returns once the sinks run in short steps: the microphone delivers at once.
  PULSE_SERVER="$address" timeout 5 parec --device=quillmere_test_mic --latency-msec=10 --raw 2>/dev/null \
    | head -c 4096 >/dev/null || true
}

stop_keepalives() {
  local file pid
  for file in "$dir"/keepalive-*.pid; do
    [ -f "$file" ] || continue
    pid="$(cat "$file")"
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = parec ]; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
  done
}

stop_with() {
  local signal="$1" quiet="${2:-}"
  local pid
  [ "$signal" = KILL ] || stop_keepalives
  if pid="$(server_pid)"; then
    kill "-$signal" "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile" "$socket"
  # After a crash the readers end by themselves; reap the files either way.
  [ "$signal" != KILL ] || stop_keepalives
  [ -n "$quiet" ] || echo "test-audio-server: stopped"
}

case "${1:-}" in
  start) start ;;
  stop) stop_with TERM ;;
  kill) stop_with KILL ;;
  status) if server_pid >/dev/null && reachable; then echo "running at $address"; else echo "not running"; exit 1; fi ;;
  address) echo "$address" ;;
  *) echo "usage: $0 start|stop|kill|status|address" >&2; exit 2 ;;
esac
