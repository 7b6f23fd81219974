#!/bin/bash
# The graph runner against onnxruntime (npm onnxruntime-node, CPU) on the same model file and
# the same inputs: bench-graph's three measures (one window on one thread, one window on N
# threads, N windows at once on one thread each) and the same three with onnxruntime, whose
# windows at once run in N worker threads with one session each (one intra-op thread). The two
# sides take turns, ROUNDS times, so a change of the machine's load hits both; each turn times
# one run of every measure after a first one. Printed: the onnxruntime version, the load at each
# turn, the best and the median of the rounds for both sides, and the ratios of the best and of
# the medians (runner / onnxruntime; below 1 the runner is faster or smaller).
#
#   bench/graph_onnxruntime.sh [--profile] MODEL [THREADS] [ROUNDS] [BUILD_DIR]
#
# --profile times every step of one window on one thread and on THREADS instead, both sides:
# bench-graph's own step times, and onnxruntime's profiler (enableProfiling) summed per op type
# and per node.
#
# With no MODEL (""), the full-size separator is generated first (Debian's python3-torch and
# python3-onnx) into a cached folder, with torch's outputs and the float64 reference beside it.
# onnxruntime-node, at the version ORT_VERSION (default below), is installed with --ignore-scripts
# into a cached folder outside the repository. Pin the whole run with taskset on a loaded machine:
#   taskset -c 4-7 bench/graph_onnxruntime.sh "" 4 3
# Both engines' threads spin a while at the end of each parallel piece of work before they sleep;
# on a machine busy with other work that spinning costs more than it saves. SPIN=0 turns it off on
# both sides (OMP_WAIT_POLICY=passive for the runner's OpenMP, allow_spinning 0 for onnxruntime).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
profile=0
if [ "${1:-}" = "--profile" ]; then
  profile=1
  shift
fi
model=${1:-}
threads=${2:-4}
rounds=${3:-3}
build=${4:-$root/build}
ort_version=${ORT_VERSION:-1.31.1}
bench="$build/bench/bench-graph"
[ -x "$bench" ] || { echo "build bench-graph first: cmake --build $build --target bench-graph" >&2; exit 1; }
cache=${TAMRIX_BENCH_MODELS:-${XDG_CACHE_HOME:-$HOME/.cache}/tamrix-bench}
mkdir -p "$cache"

if [ -z "$model" ]; then
  model="$cache/separator_full_straight.onnx"
  if [ ! -f "$model" ]; then
    echo "writing the full-size separator to $model" >&2
    /usr/bin/python3 "$root/tools/separator_models/make_separator.py" --size full --form straight \
      --out "$model" --reference --double-reference
  fi
fi
model=$(realpath "$model")

ort_dir="$cache/onnxruntime-node-$ort_version"
if [ ! -f "$ort_dir/node_modules/onnxruntime-node/package.json" ]; then
  echo "installing onnxruntime-node@$ort_version into $ort_dir" >&2
  mkdir -p "$ort_dir"
  [ -f "$ort_dir/package.json" ] || echo '{"private": true}' >"$ort_dir/package.json"
  (cd "$ort_dir" && npm install --ignore-scripts --no-audit --no-fund --silent "onnxruntime-node@$ort_version" >/dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stem="${model%.onnx}"
reference=()
[ -f "${stem}_spec_out.f32" ] && reference=(--reference "$stem")
mkdir -p "$work/in"
if [ -f "${stem}_mix.f32" ] && [ -f "${stem}_spec.f32" ]; then
  cp "${stem}_mix.f32" "$work/in/mix.f32"
  cp "${stem}_spec.f32" "$work/in/spec.f32"
  inputs=(--inputs "$work/in")
else
  # bench-graph's seeded noise, written by its first turn for both sides.
  inputs=(--write-inputs "$work/in")
fi

cat >"$work/ort.js" <<'EOF'
// onnxruntime's side: the measures named in argv, as "result" lines like bench-graph's.
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const fs = require('fs');
const ort = require(process.env.ORT_MODULE);

const floats = (p) => { const b = fs.readFileSync(p); return new Float32Array(b.buffer, b.byteOffset, b.length / 4); };
const feedsFrom = (dir) => {
  const mix = floats(dir + '/mix.f32');
  const spec = floats(dir + '/spec.f32');
  return {
    mix: new ort.Tensor('float32', mix, [1, 2, mix.length / 2]),
    spec: new ort.Tensor('float32', spec, [1, 4, 2048, spec.length / 4 / 2048]),
  };
};
const spin = process.env.SPIN === '0' ? { extra: { session: { intra_op: { allow_spinning: '0' } } } } : {};
const options = (n, extra = {}) => ({
  intraOpNumThreads: n, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all', ...spin, ...extra,
});
const seconds = async (f) => { const t = process.hrtime.bigint(); await f(); return Number(process.hrtime.bigint() - t) / 1e9; };

if (!isMainThread) {
  // One window's worker: its own session with one intra-op thread; runs when told.
  (async () => {
    const feeds = feedsFrom(workerData.dir);
    const session = await ort.InferenceSession.create(workerData.model, options(1));
    parentPort.on('message', async (m) => {
      if (m === 'stop') { await session.release(); parentPort.close(); return; }
      await session.run(feeds);
      parentPort.postMessage('done');
    });
    parentPort.postMessage('ready');
  })().catch((e) => { console.error(e); process.exit(1); });
  return;
}

const [model, dir, threads, what, reference] = [process.argv[2], process.argv[3], +process.argv[4], process.argv[5], process.argv[6] || ''];
const resident = () => {
  const s = fs.readFileSync('/proc/self/status', 'utf8');
  const kb = (k) => +s.match(new RegExp(k + ':\\s+(\\d+)'))[1];
  return { now: kb('VmRSS') * 1024, peak: kb('VmHWM') * 1024 };
};

// With torch's outputs beside the model, the relative L2 of onnxruntime's outputs against them.
const relativeL2 = async (s, feeds, suffix) => {
  const out = await s.run(feeds);
  s.outputNames.slice(0, 2).forEach((name, k) => {
    const path = `${reference}${suffix}_${name}.f32`;
    if (!reference || !fs.existsSync(path)) return;
    const want = floats(path), got = out[name].data;
    if (want.length !== got.length) return console.log(`reference ${name}: ${want.length} values, ${got.length} computed`);
    let diff = 0, norm = 0;
    for (let i = 0; i < want.length; ++i) { const d = got[i] - want[i]; diff += d * d; norm += want[i] * want[i]; }
    console.log(`result relative_l2${suffix}_output_${k} ${Math.sqrt(diff / Math.max(norm, 1e-300)).toPrecision(3)}`);
  });
};

// Per op type and per node, the seconds of onnxruntime's own profile of `runs` timed runs.
const printProfile = (file, runs, n) => {
  const events = JSON.parse(fs.readFileSync(file, 'utf8'));
  const kinds = new Map(), nodes = [];
  let total = 0;
  for (const e of events) {
    if (e.cat !== 'Node' || !e.name.endsWith('_kernel_time')) continue;
    const s = e.dur / 1e6 / runs;
    const kind = e.args.op_name;
    const k = kinds.get(kind) || { s: 0, count: 0 };
    k.s += s; k.count += 1 / runs; kinds.set(kind, k);
    nodes.push({ name: e.name.replace(/_kernel_time$/, ''), kind, s, shape: JSON.stringify(e.args.output_type_shape || '') });
    total += s;
  }
  console.log(`profile ${n} thread(s): ${total.toFixed(3)} s per window in ${Math.round(nodes.length / runs)} nodes`);
  console.log('profile   per op type');
  for (const [kind, k] of [...kinds].sort((a, b) => b[1].s - a[1].s))
    if (k.s >= 0.0005 * total)
      console.log(`profile     ${k.s.toFixed(4).padStart(8)} s ${(100 * k.s / total).toFixed(1).padStart(5)} % ${String(Math.round(k.count)).padStart(4)} x  ${kind}`);
  const byNode = new Map();
  for (const x of nodes) { const v = byNode.get(x.name) || { ...x, s: 0 }; v.s += x.s; byNode.set(x.name, v); }
  console.log('profile   costliest nodes');
  for (const x of [...byNode.values()].sort((a, b) => b.s - a.s).slice(0, 30))
    console.log(`profile     ${x.s.toFixed(4).padStart(8)} s  ${x.kind} ${x.name} ${x.shape}`);
};

(async () => {
  const feeds = feedsFrom(dir);
  if (what === 'profile') {
    for (const n of [1, threads]) {
      const prefix = `${dir}/../ort_profile_${n}`;
      const s = await ort.InferenceSession.create(model, options(n));
      await s.run(feeds);
      await s.release();
      const p = await ort.InferenceSession.create(model, options(n, { enableProfiling: true, profileFilePrefix: prefix }));
      const runs = 2;
      for (let r = 0; r <= runs; ++r) await p.run(feeds);
      p.endProfiling();
      await p.release();
      const file = fs.readdirSync(`${dir}/..`).filter((f) => f.startsWith(`ort_profile_${n}`)).map((f) => `${dir}/../${f}`)[0];
      // The first run of the profiled session is left out: its node events are the first third.
      const events = JSON.parse(fs.readFileSync(file, 'utf8'));
      const runsAt = events.filter((e) => e.cat === 'Session' && e.name === 'model_run').map((e) => e.ts);
      const kept = events.filter((e) => e.cat !== 'Node' || e.ts >= runsAt[1]);
      fs.writeFileSync(file, JSON.stringify(kept));
      printProfile(file, runs, n);
    }
    return;
  }
  let s = await ort.InferenceSession.create(model, options(1));
  // The float64 reference was computed from the same inputs as torch's outputs.
  if (reference) { await relativeL2(s, feeds, ''); await relativeL2(s, feeds, '_f64'); }
  await s.run(feeds);
  console.log('result one_thread_s ' + (await seconds(() => s.run(feeds))).toFixed(3));
  await s.release();
  s = await ort.InferenceSession.create(model, options(threads));
  await s.run(feeds);
  console.log(`result threads_${threads}_one_window_s ` + (await seconds(() => s.run(feeds))).toFixed(3));
  await s.release();
  s = null;
  if (global.gc) global.gc();
  const before = resident().now;
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const workers = [];
  for (let w = 0; w < threads; ++w) {
    const worker = new Worker(__filename, { workerData: { model, dir } });
    await new Promise((ok, fail) => { worker.once('message', ok); worker.once('error', fail); });
    workers.push(worker);
  }
  const all = () => Promise.all(workers.map((w) => new Promise((ok) => { w.once('message', ok); w.postMessage('go'); })));
  await all();
  const t = await seconds(all);
  console.log(`result windows_${threads}_at_once_s_per_window ` + (t / threads).toFixed(3));
  console.log('result peak_resident_growth_per_run_state_mb ' + ((resident().peak - before) / threads / 1e6).toFixed(1));
  for (const w of workers) w.postMessage('stop');
})().catch((e) => { console.error(e); process.exit(1); });
EOF
export ORT_MODULE="$ort_dir/node_modules/onnxruntime-node"
version=$(node -p "require('$ORT_MODULE/package.json').version")
if [ "${SPIN:-1}" = 0 ]; then
  export SPIN OMP_WAIT_POLICY=passive
  spinning="threads sleep when idle (SPIN=0)"
else
  spinning="threads spin when idle (both engines' default)"
fi
echo "onnxruntime-node $version, model $model, $threads threads, $spinning"
ort() { node --expose-gc "$work/ort.js" "$model" "$work/in" "$threads" "$@"; }

if [ "$profile" = 1 ]; then
  echo "== tamrix graph runner, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench" "$model" --threads "$threads" --rounds 2 "${inputs[@]}" --profile
  echo "== onnxruntime-node $version, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  ort profile
  exit 0
fi

for ((r = 1; r <= rounds; ++r)); do
  echo "== round $r: tamrix graph runner, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  extra=()
  [ "$r" = 1 ] && extra=("${reference[@]}")
  "$bench" "$model" --threads "$threads" --rounds 1 "${inputs[@]}" "${extra[@]}" | tee -a "$work/ours.txt"
  echo "== round $r: onnxruntime-node $version, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  ref=""
  [ "$r" = 1 ] && [ ${#reference[@]} -gt 0 ] && ref=$stem
  ort measure $ref | tee -a "$work/ort.txt"
  inputs=(--inputs "$work/in")
done

echo "== onnxruntime-node $version; best and median of $rounds rounds (runner / onnxruntime)"
awk '$1 == "result" && $2 !~ /^relative_l2/ {
       side = FILENAME ~ /ours/ ? "ours" : "ort"
       n = ++count[side, $2]; value[side, $2, n] = $3; names[$2] = 1 }
     function stat(side, key, which,   n, i, j, t, a) {
       n = count[side, key]; for (i = 1; i <= n; ++i) a[i] = value[side, key, i]
       for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
       if (which == "best") return a[1]
       return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
     END { printf "%-45s %21s %21s %13s\n", "", "best: runner / ort", "median: runner / ort", "ratio b / m"
       for (k in names) if (count["ours", k] && count["ort", k]) {
         bo = stat("ours", k, "best"); bt = stat("ort", k, "best"); mo = stat("ours", k, "median"); mt = stat("ort", k, "median")
         printf "%-45s %9.3f / %9.3f %9.3f / %9.3f %6.2f / %4.2f\n", k, bo, bt, mo, mt, bo / bt, mo / mt } }' \
  "$work/ours.txt" "$work/ort.txt" | sort
grep -h "relative_l2" "$work/ours.txt" | sed 's/^result /runner      /' || true
grep -h "relative_l2" "$work/ort.txt" | sed 's/^result /onnxruntime /' || true
echo "load at the end: $(cat /proc/loadavg)"
