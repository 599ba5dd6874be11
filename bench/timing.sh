# shellcheck shell=bash
# What the shell benchmarks share, sourced by them: one timed run of a program and the median of figures.

# timed REPORT COMMAND...: "seconds kib", the wall time and peak memory of one run of the command, as
# /usr/bin/time -v writes them into the file REPORT. The command's output is dropped; when it fails, what it said
# is shown and the benchmark stops, as its figures would be those of an error. The peak memory is that of the
# largest process of the run (the rusage of a process waited for), not a sum over them.
timed() {
    local report=$1
    shift
    if ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$report.err"; then
        echo "failed: $*" >&2
        cat "$report.err" >&2
        exit 1
    fi
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
    echo "$wall $rss"
}

# median: the median of the numbers on standard input, one a line (the upper one of an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
