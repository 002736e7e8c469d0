# Shared by the Bazel tests, sourced after ../shell_checks.sh: a remote
# cache served on this machine, Bazel's execution logs read with jq, and an
# action replayed as a remote executor runs it. Needs $nginx, $jq, $bwrap
# and $libc_root.

# start_cache DIR: nginx serving DIR/cas as an HTTP remote cache (GET, and
# PUT through WebDAV) on 127.0.0.1, at the first free port it finds; sets
# cache_url. One process of the test's own user (no master, no workers),
# stopped by stop_cache. Returns 1 when no port takes it.
start_cache() {
  cache=$1
  mkdir -p "$cache/cas" "$cache/tmp"
  port=$((20000 + $$ % 20000))
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    cat >"$cache/nginx.conf" <<EOF
master_process off;
pid "$cache/nginx.pid";
error_log "$cache/error.log";
events {
  worker_connections 64;
}
http {
  access_log off;
  client_body_temp_path "$cache/tmp";
  server {
    listen 127.0.0.1:$port;
    root "$cache/cas";
    location / {
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }
  }
}
EOF
    # It listens before it returns; its process writes the pid file just
    # after.
    if "$nginx" -p "$cache" -e "$cache/error.log" -c "$cache/nginx.conf" 2>"$cache/start.err"; then
      for wait in 1 2 3 4 5 6 7 8 9 10; do
        [ -s "$cache/nginx.pid" ] && break
        sleep 0.2
      done
      [ -s "$cache/nginx.pid" ] || { fail "nginx wrote no pid file"; return 1; }
      cache_url="http://127.0.0.1:$port"
      return 0
    fi
    grep -q "Address already in use" "$cache/start.err" || break
    port=$((port + 997))
  done
  cat "$cache/start.err"
  fail "nginx did not start"
  return 1
}

cache=
stop_cache() {
  [ -n "$cache" ] && [ -s "$cache/nginx.pid" ] || return 0
  kill "$(cat "$cache/nginx.pid")"
  rm -f "$cache/nginx.pid"
}

# spawns LOG FILTER: the actions of Bazel's execution log LOG (a JSON
# stream) that the jq expression FILTER selects, one per line.
spawns() {
  "$jq" -c "select($2)" "$1"
}

# Which actions the tests look at: compiles, archives (run by zor-ar) and
# links (zor-cc making an image).
compile='.mnemonic == "CppCompile"'
archive='(.mnemonic == "CppLink" and (.commandArgs[0] | endswith("/zor-ar")))'
link='(.mnemonic == "CppLink" and (.commandArgs[0] | endswith("/zor-cc")))'
built="$compile or $archive or $link"

# summary LOG: Bazel's process summary in its output LOG, such as
# "24 processes: 9 internal, 15 linux-sandbox."
summary() {
  sed -n 's/^INFO: \([0-9]* process\(es\)\{0,1\}: .*\)/\1/p' "$1" | tail -n 1
}

# replay SPAWN EXECROOT DIR [LEFT_OUT]: the action SPAWN (one line of
# spawns) run as a remote executor runs it: its declared inputs, but
# LEFT_OUT, copied from EXECROOT as plain files into the empty folder DIR,
# the folders of its outputs made, and its command run there with its
# environment alone, in a sandbox (bwrap) whose root holds nothing of this
# machine but the files of the C library's package, in $libc_root. Fails
# when the command fails; its output goes to DIR.log.
replay() {
  spawn=$1 execroot=$2 dir=$3 left_out=${4:-}
  mkdir "$dir" || return 1
  printf '%s\n' "$spawn" | "$jq" -r '.inputs[].path' >"$dir.inputs"
  while IFS= read -r path; do
    [ "$path" != "$left_out" ] || continue
    mkdir -p "$dir/$(dirname "$path")" && cp -L "$execroot/$path" "$dir/$path" ||
      { fail "replay: cannot copy $path"; return 1; }
  done <"$dir.inputs"
  printf '%s\n' "$spawn" | "$jq" -r '.listedOutputs[]' >"$dir.outputs"
  while IFS= read -r path; do
    mkdir -p "$dir/$(dirname "$path")"
  done <"$dir.outputs"
  printf '%s\n' "$spawn" |
    "$jq" -r '(.environmentVariables[] | "--setenv", .name, .value), "--", .commandArgs[]' >"$dir.command"
  set --
  for d in "$libc_root"/*; do
    set -- "$@" --ro-bind "$d" "/${d##*/}"
  done
  while IFS= read -r word; do
    set -- "$@" "$word"
  done <"$dir.command"
  "$bwrap" --die-with-parent --unshare-all --clearenv --proc /proc --tmpfs /tmp \
    --bind "$dir" "$dir" --chdir "$dir" "$@" >"$dir.log" 2>&1
}
