# Sourced by the scripts: paths and the ccache set-up shared by every build.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kavelo-vumo-ccache}"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
JOBS="${JOBS:-$(nproc)}"

# Runs each argument as a shell command, at most $JOBS at a time. Each one's output is kept apart
# and printed whole, in the order given, once all have ended; fails if any failed.
# Waits only for its own commands: the caller may have other work running in the background.
run_parallel() {
  local dir i p n
  local -a started=()
  dir="$(mktemp -d)"
  for ((i = 1; i <= $#; i++)); do
    while :; do
      n=0
      for p in "${started[@]}"; do [ -e "$dir/$p.end" ] || n=$((n + 1)); done
      [ "$n" -lt "$JOBS" ] && break
      sleep 0.2
    done
    (
      set +e
      (eval "${!i}") >"$dir/$i.log" 2>&1
      echo $? >"$dir/$i.rc"
      touch "$dir/$i.end"
    ) &
    started+=("$i")
  done
  for ((i = 1; i <= $#; i++)); do
    while [ ! -e "$dir/$i.end" ]; do sleep 0.2; done
  done
  local failed=0
  for ((i = 1; i <= $#; i++)); do
    cat "$dir/$i.log"
    if [ "$(cat "$dir/$i.rc")" != 0 ]; then
      echo "FAILED: ${!i}"
      failed=1
    fi
  done
  rm -rf "$dir"
  return "$failed"
}
