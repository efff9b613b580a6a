# Shared by the main job's scripts (sourced): waiting for the helper to listen,
# checking its answers, calling the broker's bridge and numbering the pictures
# of the screen. The sourcing script defines `client_send OP_ID VERB_JSON`,
# which sends one signed request and prints the client's output, and, before
# it takes pictures, `take_picture FILE`, which takes one.

failures=0

# shellcheck source=system-python.sh
source "$(dirname "${BASH_SOURCE[0]}")/system-python.sh"

# build_flavour FLAVOUR [BUILD ARGS...]: scripts/build.sh, saying what it
# builds and how far it is (a first build takes minutes): ninja's count at
# every tenth of the way, the compiler's messages and failures as they come.
build_flavour() {
  echo "building build/$1 (a first build takes several minutes)"
  "$(dirname "${BASH_SOURCE[0]}")/build.sh" "$@" | awk '
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2), n, "/")
      tenth = int(10 * n[1] / n[2])
      if (tenth > shown) { shown = tenth; printf "  %d of %d build steps done\n", n[1], n[2]; fflush() }
      next
    }
    /^ninja: no work to do/ { print "  nothing to rebuild"; next }
    { print; fflush() }'
  echo "built build/$1"
}

# wait_listening PID ERR_FILE TRIES: waits until the helper says it listens
# (checked every 50 ms); ends the job when it does not.
wait_listening() {
  local pid=$1 err=$2 tries=$3
  for _ in $(seq 1 "$tries"); do
    grep -q 'listening on' "$err" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q 'listening on' "$err"; then
    echo "the helper did not start:" >&2
    cat "$err" >&2
    exit 1
  fi
}

# send OP_ID VERB_JSON EXPECTED: prints the request and its answer; the answer
# must hold EXPECTED.
send() {
  local out
  echo
  out=$(client_send "$1" "$2") || true
  echo "$out"
  if [[ "$out" != *"answer: "*"$3"* ]]; then
    echo "UNEXPECTED: the answer should hold $3" >&2
    failures=$((failures + 1))
  fi
}

# report_answers: the job's verdict once the helper has stopped; fails the
# job when any answer was not the expected one.
report_answers() {
  echo
  echo "helper stopped"
  if ((failures > 0)); then
    echo "$failures answer(s) not as expected" >&2
    exit 1
  fi
  echo "all answers as expected"
}

# bridge METHOD PATH [BODY]: the bridge at $bind; the answer body, the status
# on the last line. The body, which holds the token, goes to curl on standard
# input from printf, a builtin: no process's command line, which every
# account may read, ever holds the token.
# shellcheck disable=SC2154 # $bind is the sourcing script's
bridge() {
  if [[ -n "${3:-}" ]]; then
    printf '%s' "$3" | curl -s -o - -w '\n%{http_code}' -X "$1" "http://$bind$2" --data-binary @-
  else
    curl -s -o - -w '\n%{http_code}' -X "$1" "http://$bind$2"
  fi
}

# picture NAME: the next picture of the screen, numbered in the order taken,
# as $pictures/${picture_prefix}page-<number>-NAME.bmp.
shot=0
# shellcheck disable=SC2154 # $pictures is the sourcing script's
picture() {
  shot=$((shot + 1))
  take_picture "$pictures/${picture_prefix:-}page-$shot-$1.bmp"
}
