#!/bin/bash
# The graph runner against onnxruntime (npm onnxruntime-node, CPU) on the same model file and
# the same inputs, in one run: bench-graph first, then the same three measures with onnxruntime,
# then the ratios (runner / onnxruntime; below 1 the runner is faster or smaller).
#
#   bench/graph_onnxruntime.sh MODEL [THREADS] [ROUNDS] [BUILD_DIR]
#
# With no MODEL, the full-size separator is generated first (Debian's python3-torch and
# python3-onnx) into a cached folder. onnxruntime-node is installed with --ignore-scripts into a
# temporary folder. Pin the whole run with taskset on a loaded machine, for example
#   taskset -c 0-3 bench/graph_onnxruntime.sh "" 4
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
model=${1:-}
threads=${2:-4}
rounds=${3:-2}
build=${4:-$root/build}
bench="$build/bench/bench-graph"
[ -x "$bench" ] || { echo "build bench-graph first: cmake --build $build --target bench-graph" >&2; exit 1; }

if [ -z "$model" ]; then
  cache=${TAMRIX_BENCH_MODELS:-${XDG_CACHE_HOME:-$HOME/.cache}/tamrix-bench}
  mkdir -p "$cache"
  model="$cache/separator_full_straight.onnx"
  if [ ! -f "$model" ]; then
    echo "writing the full-size separator to $model" >&2
    /usr/bin/python3 "$root/tools/separator_models/make_separator.py" --size full --form straight \
      --out "$model" --reference
  fi
fi
model=$(realpath "$model")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reference=()
stem="${model%.onnx}"
[ -f "${stem}_spec_out.f32" ] && reference=(--reference "$stem")
inputs=()
if [ -f "${stem}_mix.f32" ] && [ -f "${stem}_spec.f32" ]; then
  mkdir -p "$work/in"
  cp "${stem}_mix.f32" "$work/in/mix.f32"
  cp "${stem}_spec.f32" "$work/in/spec.f32"
  inputs=(--inputs "$work/in")
fi
mkdir -p "$work/in"

echo "== tamrix graph runner" >&2
"$bench" "$model" --threads "$threads" --rounds "$rounds" "${inputs[@]}" --write-inputs "$work/in" \
  "${reference[@]}" | tee "$work/ours.txt"

echo "== onnxruntime-node" >&2
(cd "$work" && npm install --ignore-scripts --no-audit --no-fund --silent onnxruntime-node >/dev/null)
cat >"$work/ort.js" <<'EOF'
const ort = require('onnxruntime-node');
const fs = require('fs');
const [model, dir, threads, rounds, reference] = [process.argv[2], process.argv[3], +process.argv[4], +process.argv[5], process.argv[6] || ''];
const floats = (p) => { const b = fs.readFileSync(p); return new Float32Array(b.buffer, b.byteOffset, b.length / 4); };
const mix = floats(dir + '/mix.f32');
const spec = floats(dir + '/spec.f32');
const feeds = {
  mix: new ort.Tensor('float32', mix, [1, 2, mix.length / 2]),
  spec: new ort.Tensor('float32', spec, [1, 4, 2048, spec.length / 4 / 2048]),
};
const resident = () => {
  const s = fs.readFileSync('/proc/self/status', 'utf8');
  const kb = (k) => +s.match(new RegExp(k + ':\\s+(\\d+)'))[1];
  return { now: kb('VmRSS') * 1024, peak: kb('VmHWM') * 1024 };
};
const session = (n) => ort.InferenceSession.create(model, {
  intraOpNumThreads: n, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all',
});
const best = async (f) => { await f(); let b = 1e300;
  for (let r = 0; r < rounds; ++r) { const t = process.hrtime.bigint(); await f(); b = Math.min(b, Number(process.hrtime.bigint() - t) / 1e9); }
  return b; };
// With torch's outputs beside the model, the relative L2 of onnxruntime's own outputs against
// them: the float32 noise floor that the runner's figures are read against.
const relativeL2 = async (s) => {
  const out = await s.run(feeds);
  s.outputNames.slice(0, 2).forEach((name, k) => {
    const path = `${reference}_${name}.f32`;
    if (!reference || !fs.existsSync(path)) return;
    const want = floats(path), got = out[name].data;
    if (want.length !== got.length) return console.log(`reference ${name}: ${want.length} values, ${got.length} computed`);
    let diff = 0, norm = 0;
    for (let i = 0; i < want.length; ++i) { const d = got[i] - want[i]; diff += d * d; norm += want[i] * want[i]; }
    console.log(`result relative_l2_output_${k} ${Math.sqrt(diff / Math.max(norm, 1e-300)).toPrecision(3)}`);
  });
};
(async () => {
  let s = await session(1);
  await relativeL2(s);
  console.log('result one_thread_s ' + (await best(() => s.run(feeds))).toFixed(3));
  s = await session(threads);
  console.log(`result threads_${threads}_one_window_s ` + (await best(() => s.run(feeds))).toFixed(3));
  s = null;
  if (global.gc) global.gc();
  const before = resident().now;
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const sessions = [];
  for (let w = 0; w < threads; ++w) sessions.push(await session(1));
  const t = await best(() => Promise.all(sessions.map((x) => x.run(feeds))));
  console.log(`result windows_${threads}_at_once_s_per_window ` + (t / threads).toFixed(3));
  console.log('result peak_resident_growth_per_run_state_mb ' + ((resident().peak - before) / threads / 1e6).toFixed(1));
})().catch((e) => { console.error(e); process.exit(1); });
EOF
# onnxruntime runs sessions on libuv's pool: room for every window at once.
UV_THREADPOOL_SIZE=$((threads + 1)) node --expose-gc "$work/ort.js" "$model" "$work/in" "$threads" "$rounds" "${reference[1]:-}" \
  | tee "$work/ort.txt"

echo "== ratios (tamrix / onnxruntime)"
awk '$1 == "result" { if (FILENAME ~ /ours/) ours[$2] = $3; else theirs[$2] = $3 }
     END { for (k in theirs) if (k in ours && theirs[k] > 0) printf "%-45s %8.3f / %8.3f = %.2f\n", k, ours[k], theirs[k], ours[k] / theirs[k] }' \
  "$work/ours.txt" "$work/ort.txt" | sort
echo "load: $(cat /proc/loadavg)"
