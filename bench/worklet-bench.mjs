// Cost of the preview's script limiter per 128-frame quantum in node, at 48 kHz with the edition's
// settings: the face's worklet module under the tests' stand-in for the worklet globals.
//
//     taskset -c 2 node bench/worklet-bench.mjs [runs] [quanta per run]
//
// Prints the minimum and median over the runs in microseconds per quantum, and the share of the
// quantum's real time (2.67 ms at 48 kHz).

import { loadLimiter, make } from '../tests/page/worklet/support.mjs';

const runs = Number(process.argv[2]) || 15;
const perRun = Number(process.argv[3]) || 2000;
const fs = 48000, n = 128;

const { VeyraLimit } = await loadLimiter();
const p = make(VeyraLimit, fs);
p.port.deliver({
    type: 'state',
    state: { look: 1.5, attack: 100, release: 150, link: 100, out: 0, style: 'transparent', auto: true,
             tp: true, match: false, mix: 100, gain: 6, ceiling: -1, bypass: false }
});

// A programme that keeps the limiter working: noise bursts over a low tone, seeded.
const length = n * 1024;
const srcL = new Float32Array(length), srcR = new Float32Array(length);
let seed = 1;
for (let i = 0; i < length; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const r = seed / 4294967296 * 2 - 1;
    const hit = Math.exp(-(i % 12000) / 1500);
    srcL[i] = 0.4 * Math.sin(2 * Math.PI * 55 * i / fs) + 0.5 * hit * r;
    srcR[i] = 0.4 * Math.sin(2 * Math.PI * 55 * i / fs + 0.3) - 0.5 * hit * r;
}
const inputs = [];
for (let q = 0; q < length / n; q++)
    inputs.push([[srcL.subarray(q * n, q * n + n), srcR.subarray(q * n, q * n + n)]]);
const outputs = [[new Float32Array(n), new Float32Array(n)]];

function pass(count) {
    let q = 0;
    const t0 = process.hrtime.bigint();
    for (let k = 0; k < count; k++) {
        p.process(inputs[q], outputs);
        q = (q + 1) % inputs.length;
    }
    return Number(process.hrtime.bigint() - t0) / 1000 / count;
}

pass(4000); // warm-up: let the JIT settle
const times = [];
for (let r = 0; r < runs; r++)
    times.push(pass(perRun));
times.sort((a, b) => a - b);
const median = times.length % 2 ? times[(times.length - 1) / 2] : (times[times.length / 2 - 1] + times[times.length / 2]) / 2;
const budget = n / fs * 1e6;
console.log('script limiter, 48 kHz, 128-frame quanta, ' + runs + ' runs of ' + perRun + ' quanta');
console.log('  min    ' + times[0].toFixed(1) + ' us per quantum (' + (100 * times[0] / budget).toFixed(2) + ' % of real time), '
    + (times[0] * 1000 / n).toFixed(0) + ' ns per frame');
console.log('  median ' + median.toFixed(1) + ' us per quantum (' + (100 * median / budget).toFixed(2) + ' % of real time), '
    + (median * 1000 / n).toFixed(0) + ' ns per frame');
