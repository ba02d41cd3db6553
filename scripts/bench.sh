#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build-run/ as the run command does) and runs every
# one, each measuring Orvel beside its reference in rounds that take turns between the two, then
# prints one table: benchmark, Orvel's figure, the reference's, the ratio's min/median/max over
# the rounds, the goal and whether it was met. Exits 1 when a goal was missed or a benchmark
# failed. Never part of the test command.
#
#   bash scripts/bench.sh [name...]    only the named benchmarks (e.g. diff_vs_gnu editor_typing)
#
# The PostgreSQL peer is started for the benchmarks that query it and stopped at the end; the
# SFTP and terminal benchmarks start their own sshd peer (they need root). The highlighter's and
# the terminal's references are installed when missing, as bench/highlight_reference.sh and
# bench/terminal_reference.sh do (xterm and kitty). ORVEL_BUILD_JOBS sets the build's parallel
# jobs (all cores).
set -uo pipefail
orvel_build_folder=build-run
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/setup.sh" --test || exit 1

all=(diff_vs_gnu compare_long_line git_diff_compare git_status_compare git_log_compare git_blame_compare folder_compare sql_check line_tokenizer grid_paint editor_typing editor_open sql_highlight
     query_reply_bench query_round_trip sftp_throughput_bench http_download many_connections
     highlight_bench terminal_throughput reply_bench reply_record app_start)
chosen=("$@")
[ ${#chosen[@]} -eq 0 ] && chosen=("${all[@]}")
for name in "${chosen[@]}"; do
  [[ " ${all[*]} " == *" $name "* ]] || { echo "no benchmark named $name (there are: ${all[*]})" >&2; exit 2; }
done

cmake -S "$root" -B "$build_dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCH=ON >/dev/null || exit 1
cmake --build "$build_dir" --parallel "${ORVEL_BUILD_JOBS:-$(nproc)}" --target "${chosen[@]}" peak_rss || exit 1

logs="$build_dir/bench-logs"
state=$(mktemp -d /tmp/orvel-bench.XXXXXX)
rm -rf "$logs" && mkdir -p "$logs"
rows="$logs/rows.tsv"
: > "$rows"
pg_started=0
cleanup() {
  [ $pg_started -eq 1 ] && bash "$root/tests/peers/postgres.sh" stop "$state/postgres" >/dev/null 2>&1
  rm -rf "$state"
}
trap cleanup EXIT

needs_postgres() { [ "$1" = query_reply_bench ] || [ "$1" = query_round_trip ]; }
for name in "${chosen[@]}"; do
  if needs_postgres "$name" && [ $pg_started -eq 0 ]; then
    bash "$root/tests/peers/postgres.sh" start "$state/postgres" >"$logs/postgres.log" 2>&1 || {
      echo "the PostgreSQL peer did not start (see $logs/postgres.log)" >&2; exit 1; }
    pg_started=1
    export ORVEL_PG_ENV="$state/postgres/env"
  fi
done

# Every benchmark and reference on a private HOME and XDG folders, as the tests run: what the
# app writes (history, defaults, logs) stays out of the person's home, and their settings stay
# out of the figures.
export HOME="$state/home"
for var in XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
  mkdir -p -m 0700 "$HOME/$var"
  export "$var=$HOME/$var"
done
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
failed=0
for name in "${chosen[@]}"; do
  echo "== $name"
  log="$logs/$name.log"
  case "$name" in
    highlight_bench) cmd=(bash "$root/bench/highlight_reference.sh" "$build_dir") ;;
    terminal_throughput) cmd=(env -u QT_QPA_PLATFORM bash "$root/bench/terminal_reference.sh" "$build_dir") ;;
    reply_bench) cmd=("$build_dir/bench/reply_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
                      --benchmark_format=csv) ;;
    *) cmd=("$build_dir/bench/$name") ;;
  esac
  timeout "${ORVEL_BENCH_TIMEOUT:-3600}" "${cmd[@]}" >"$log" 2>&1
  rc=$?
  grep -v '^TABLE' "$log"
  if [ "$name" = reply_bench ]; then
    # Google Benchmark's own rows: the median of five repetitions, no reference and no goal.
    awk -F, '$1 ~ /_median"?$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1);
      printf "TABLE\treply_bench %s\t%.4g %s\t-\t-\t-\t-\t-\t-\n", $1, $3, $5 }' "$log" >> "$rows"
  else
    grep '^TABLE' "$log" >> "$rows"
  fi
  if [ $rc -ne 0 ]; then
    failed=1
    if ! grep -q '^TABLE' "$log" || ! grep '^TABLE' "$log" | grep -q $'\tMISSED$'; then
      printf 'TABLE\t%s\tfailed (exit %d), see %s\t-\t-\t-\t-\t-\tMISSED\n' "$name" "$rc" "$log" >> "$rows"
    fi
  fi
done

table="$logs/table.txt"
{
  printf 'benchmark\torvel\treference\tratio min\tmedian\tmax\tgoal\tmet?\n'
  cut -f2- "$rows"
} | column -t -s $'\t' > "$table"
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
cat "$table"
echo "(the table is also in $table, each benchmark's output in $logs/)"
grep -q $'\tMISSED$' "$rows" && failed=1
exit $failed
