#!/usr/bin/env bash
# Translation time per guest shader over the SM4 corpus, beside a timing
# baseline: vkd3d-compiler (Debian package, installed here when missing and
# used for nothing else) compiling the same shaders' containers to SPIR-V.
#
#   scripts/bench-shaders.sh [CORPUS_DIR] [ROUNDS]
#
# Ours is timed in process by the Google Benchmark sm4trans_bench. The
# baseline is a program, so each of its compiles is timed as one process
# run; a run on an empty input (start, read, refuse) is timed the same way
# and taken off,
# leaving the compile itself; shadercc (our tool, on the release core) is
# timed the same way, one process per shader. Each figure is the fastest of ROUNDS runs per
# shader (default 5), summed over the shaders it compiles.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$RJ_ROOT"

corpus=${1:-$RJ_ROOT/../shared/corpus/sm4}
rounds=${2:-5}
if [ ! -f "$corpus/MANIFEST" ]; then
  echo "bench-shaders: no corpus at $corpus" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

if ! command -v vkd3d-compiler >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench-shaders: install the baseline with: sudo apt-get install -y vkd3d-compiler" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq vkd3d-compiler ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq vkd3d-compiler; }
fi

rj_build build
bench_json=$(mktemp)
# The whole path into SPIR-V when the build has it, else into ZNGI.
steps="validate + parse + ZNGI + SPIR-V"
RJ_SM4_CORPUS=$corpus build/bin/sm4trans_bench --benchmark_filter=BM_CorpusToSpirv \
  --benchmark_min_time=1 --benchmark_format=json >"$bench_json" 2>/dev/null || true
ours_us=$(sed -n 's/.*"per_shader": \([0-9.e+-]*\).*/\1/p' "$bench_json" | head -1)
if [ -z "$ours_us" ]; then
  steps="validate + parse + ZNGI"
  RJ_SM4_CORPUS=$corpus build/bin/sm4trans_bench --benchmark_filter=BM_CorpusToZNGI \
    --benchmark_min_time=1 --benchmark_format=json >"$bench_json"
  ours_us=$(sed -n 's/.*"per_shader": \([0-9.e+-]*\).*/\1/p' "$bench_json" | head -1)
fi
rm -f "$bench_json"

# Each process run is timed by the processor time it used (user + system,
# from the kernel's accounting of children), which a loaded machine
# disturbs far less than the wall clock; the least of $rounds runs counts.
python3 - "$corpus" "$rounds" "$ours_us" "$RJ_ROOT/build/bin/shadercc" "$steps" <<'PY'
import os, resource, subprocess, sys, tempfile

corpus, rounds, ours, shadercc = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]) * 1e6, sys.argv[4]
steps = sys.argv[5]

def cpu_us(cmd):
    best = None
    for _ in range(rounds):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1e6
        best = t if best is None else min(best, t)
    return best

compiler = ["vkd3d-compiler", "-x", "dxbc-tpf", "-b", "spirv-binary", "-o", os.devnull]
empty = tempfile.NamedTemporaryFile(delete=False)
empty.close()
n = refused = 0
run = idle = tool = 0.0
for name in sorted(os.listdir(corpus)):
    if not name.endswith(".dxbc"):
        continue
    path = os.path.join(corpus, name)
    if subprocess.run(compiler + [path], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        refused += 1
        continue
    n += 1
    run += cpu_us(compiler + [path])
    idle += cpu_us(compiler + [empty.name])
    tool += cpu_us([shadercc, "-o", os.devnull, path[:-5] + ".bin"])
os.unlink(empty.name)
run, idle, tool = run / n, idle / n, tool / n
print("renderjail  %s, in process: %8.1f us per shader" % (steps, ours))
print("renderjail  shadercc, one process per shader:      %8.1f us" % tool)
print("baseline    one process per shader:                %8.1f us (%d shaders; it refuses %d)" % (run, n, refused))
print("baseline    one process on an empty input:         %8.1f us" % idle)
print("baseline    compile (the two above apart):         %8.1f us per shader" % (run - idle))
print("ratio       process per shader, baseline / ours:   %8.2f" % (run / tool))
if run > idle:
    print("ratio       compile, baseline / ours in process:   %8.2f" % ((run - idle) / ours))
PY
