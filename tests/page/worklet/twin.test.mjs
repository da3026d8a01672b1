// The limiter in script against the engine: the same samples through veyra-render (--block 128) and
// through the face's worklet module in 128-frame quanta, for every style, gain 6 and 24 dB, true peak
// on and off, at 44.1, 48 and 96 kHz, with seven signals. Outputs must agree within 1e-5 on every
// sample; latencies exactly; meters within float rounding.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { loadLimiter, make, runThrough, writeWavFloat, readWavFloat, tempDir } from './support.mjs';

const run = promisify(execFile);
const render = process.env.VEYRA_RENDER
    || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../build/tools/veyra-render');

const STYLES = ['transparent', 'punch', 'loud', 'smooth', 'vintage'];
const GAINS = [6, 24];
const TRUE_PEAK = [true, false];
const RATES = [44100, 48000, 96000];
const SECONDS = 0.5;
const QUANTUM = 128;

/** The edition's fixed settings (what the face sends) with gain, ceiling and bypass. */
function settings(style, gain, tp) {
    return { look: 1.5, attack: 100, release: 150, link: 100, out: 0, style: style, auto: true, tp: tp,
             match: false, mix: 100, gain: gain, ceiling: -1, bypass: false };
}

function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 4294967296 * 2 - 1;
    };
}

/** The seven test signals at rate fs, n frames: [left, right] as Float32Array. */
function signals(fs, n) {
    const make2 = (f) => {
        const L = new Float32Array(n), R = new Float32Array(n);
        f(L, R);
        return [L, R];
    };
    return {
        drums: make2((L, R) => {
            // Kick, snare and hats at 120 bpm, seeded, peaking at 0.8.
            const rnd = random(7);
            const beat = Math.round(fs * 0.5);
            for (let i = 0; i < n; i++) {
                const b = i % beat, t = b / fs, half = (i % (beat / 2)) / fs;
                const kick = Math.sin(2 * Math.PI * (50 * t + 4 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.15);
                const snare = Math.floor(i / beat) % 2 === 1 ? rnd() * Math.exp(-t / 0.08) * 0.6 : 0;
                const hat = rnd() * Math.exp(-half / 0.02) * 0.25;
                L[i] = 0.8 * (0.6 * kick + snare + hat);
                R[i] = 0.8 * (0.6 * kick + 0.8 * snare - hat);
            }
        }),
        noise: make2((L, R) => {
            const rnd = random(12345);
            for (let i = 0; i < n; i++) {
                L[i] = 0.5 * rnd();
                R[i] = 0.5 * rnd();
            }
        }),
        tone049: make2((L, R) => {
            for (let i = 0; i < n; i++) {
                L[i] = 0.7 * Math.sin(2 * Math.PI * 0.49 * i);
                R[i] = 0.7 * Math.sin(2 * Math.PI * 0.49 * i + 1);
            }
        }),
        quarter45: make2((L, R) => {
            for (let i = 0; i < n; i++)
                L[i] = R[i] = Math.sin(Math.PI / 2 * i + Math.PI / 4);
        }),
        burst: make2((L, R) => {
            const rnd = random(99);
            for (let i = Math.floor(n / 2); i < n; i++) {
                L[i] = 0.9 * Math.sin(2 * Math.PI * 1000 * i / fs) * (0.5 + 0.5 * rnd());
                R[i] = 0.9 * rnd();
            }
        }),
        square: make2((L, R) => {
            const period = Math.round(fs / 100);
            for (let i = 0; i < n; i++)
                L[i] = R[i] = (i % period) < period / 2 ? 1 : -1;
        }),
        silence: make2(() => {})
    };
}

/** Runs tasks with at most `width` at a time. */
async function pool(tasks, width) {
    const results = new Array(tasks.length);
    let next = 0;
    const worker = async () => {
        while (next < tasks.length) {
            const k = next++;
            results[k] = await tasks[k]();
        }
    };
    await Promise.all(Array.from({ length: width }, worker));
    return results;
}

/** Relative-and-absolute closeness for meter values (float32 in the engine, doubles here). */
function close(a, b, abs, rel) {
    return Math.abs(a - b) <= abs + rel * Math.max(Math.abs(a), Math.abs(b));
}

test('the script limiter is the engine\'s twin: output, latency and meters', { timeout: 240000 }, async (t) => {
    if (!fs.existsSync(render)) {
        t.skip('veyra-render not built (set VEYRA_RENDER)');
        return;
    }
    const { VeyraLimit } = await loadLimiter();
    const dir = tempDir('veyra-twin-');
    try {
        // One input file per rate and signal.
        const inputs = [];
        for (const fs_ of RATES) {
            const n = Math.round(fs_ * SECONDS);
            for (const [name, [L, R]] of Object.entries(signals(fs_, n))) {
                const file = path.join(dir, name + '-' + fs_ + '.wav');
                writeWavFloat(file, fs_, L, R);
                inputs.push({ rate: fs_, name: name, file: file, L: L, R: R });
            }
        }

        const cases = [];
        for (const input of inputs)
            for (const style of STYLES)
                for (const gain of GAINS)
                    for (const tp of TRUE_PEAK)
                        cases.push({ input: input, style: style, gain: gain, tp: tp });

        // Reports after every 128-frame block: the interval a hair under 128 samples.
        const engineRuns = await pool(cases.map((c, k) => async () => {
            const out = path.join(dir, 'out-' + k + '.wav');
            const ms = (QUANTUM - 0.01) / c.input.rate * 1000;
            const { stdout } = await run(render, ['--block', String(QUANTUM), '--reports', String(ms),
                '--set', 'style=' + c.style, '--set', 'gain=' + c.gain, '--set', 'tp=' + (c.tp ? 'on' : 'off'),
                c.input.file, out], { maxBuffer: 64 << 20 });
            const lines = stdout.trim().split('\n').map((l) => JSON.parse(l));
            const audio = readWavFloat(out).channels;
            fs.unlinkSync(out);
            return { head: lines[0], reports: lines.slice(1, -1), audio: audio };
        }), 4);

        let largest = 0, differing = 0, samples = 0, meterChecks = 0;
        const failures = [];
        for (let k = 0; k < cases.length; k++) {
            const c = cases[k], e = engineRuns[k];
            const label = c.input.name + ' ' + c.input.rate + ' ' + c.style + ' gain ' + c.gain + ' tp ' + c.tp;
            const lat = e.head.latency;
            const n = c.input.L.length;
            const total = n + lat;

            const p = make(VeyraLimit, c.input.rate);
            p.port.deliver({ type: 'state', state: settings(c.style, c.gain, c.tp) });
            assert.equal(p.latencyFor(p.p), lat, label + ': latency');
            if (c.input.rate === 48000 && c.tp && (c.style === 'transparent' || c.style === 'punch'))
                assert.equal(lat, c.style === 'punch' ? 251 : 170, label);

            const padded = Math.ceil(total / QUANTUM) * QUANTUM;
            const iL = new Float32Array(padded), iR = new Float32Array(padded);
            iL.set(c.input.L);
            iR.set(c.input.R);
            const [oL, oR] = runThrough(p, iL, iR, QUANTUM);
            assert.equal(p.lat, lat, label + ': latency in force');

            // Output: within 1e-5 on every sample (the worklet's block buffers are single precision,
            // the engine's chunks double).
            let worst = 0;
            for (let i = 0; i < total; i++) {
                const d = Math.max(Math.abs(oL[i] - e.audio[0][i]), Math.abs(oR[i] - e.audio[1][i]));
                if (d > 0)
                    differing++;
                if (d > worst)
                    worst = d;
            }
            samples += total;
            largest = Math.max(largest, worst);
            if (!(worst <= 1e-5))
                failures.push(label + ': output differs by ' + worst);

            // Meters. The engine reported after every block j; the script posts after quanta 4k+3.
            // gr, clip, inLvl, the peaks and safety cover quanta 4k..4k+3 in both. The script keeps
            // its limiter meters as running values that report() takes, and the frame calls report()
            // inside its render, before the limiter's measure of that quantum's output: message k
            // holds the output true peak of quanta 4k-1..4k+2 and the loudness as it stood after
            // quantum 4k+2. "inLvl" is the running input level times the ceiling at report time
            // (the ceiling is fixed here). "load" and "overruns" are timing (the worklet's
            // millisecond clock, and an overrun count the engine does not keep): not compared. The
            // worklet sends no "sr" and no "live".
            const meters = p.port.sent.filter((m) => m.type === 'meter');
            const full = Math.floor(total / QUANTUM);
            const blocks = e.reports.slice(0, full);
            assert.equal(meters.length, Math.floor(full / 4), label + ': meter messages');
            const fold = (from, to, key, f) => {
                let v = f === Math.max ? -Infinity : Infinity;
                for (let j = Math.max(0, from); j <= to; j++)
                    v = f(v, blocks[j][key]);
                return v;
            };
            for (let m = 0; m < meters.length; m++) {
                const s = meters[m], j0 = 4 * m, j1 = 4 * m + 3;
                const want = {
                    inPk: fold(j0, j1, 'inPk', Math.max),
                    outPk: fold(j0, j1, 'outPk', Math.max),
                    gr: fold(j0, j1, 'gr', Math.max),
                    clip: fold(j0, j1, 'clip', Math.max),
                    inLvl: fold(j0, j1, 'inLvl', Math.max),
                    tpk: fold(j0 - 1, j1 - 1, 'tpk', Math.max),
                    lufsM: blocks[j1 - 1].lufsM,
                    lufsS: blocks[j1 - 1].lufsS,
                    lufsI: blocks[j1 - 1].lufsI
                };
                for (const key of Object.keys(want)) {
                    meterChecks++;
                    // Float rounding: the engine's shared meters are 32-bit, the script's doubles.
                    if (!close(s[key], want[key], 2e-6, 2e-6))
                        failures.push(label + ': meter ' + m + ' ' + key + ' ' + s[key] + ' vs ' + want[key]);
                }
                if (s.latency !== blocks[j1].latency || s.span !== 512 || s.safety !== blocks[j1].safety)
                    failures.push(label + ': meter ' + m + ' latency/span/safety ' + JSON.stringify([s.latency, s.span, s.safety, blocks[j1].latency, blocks[j1].safety]));
            }
        }

        console.log('twin: ' + cases.length + ' cases, ' + samples + ' stereo frames, largest difference '
            + largest + ', ' + differing + ' frames differing, ' + meterChecks + ' meter values compared');
        assert.deepEqual(failures.slice(0, 20), []);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('the twin also holds away from the edition\'s settings', { timeout: 120000 }, async (t) => {
    if (!fs.existsSync(render)) {
        t.skip('veyra-render not built (set VEYRA_RENDER)');
        return;
    }
    const { VeyraLimit } = await loadLimiter();
    const dir = tempDir('veyra-twin-');
    const rows = [
        { look: 0.1 }, { look: 10 }, { look: 4.3, attack: 0 }, { attack: 37 }, { release: 1 },
        { release: 1000, auto: false }, { link: 0 }, { link: 42 }, { out: -6.5 }, { ceiling: -12, gain: 24 },
        { ceiling: 0, gain: 0 }, { style: 'vintage', auto: false, release: 40 },
        { style: 'smooth', attack: 60, link: 70 }, { style: 'punch', link: 0, release: 20 },
        { style: 'loud', look: 5, tp: false }, { bypass: true }, { style: 'punch', bypass: true, out: -3 }
    ];
    try {
        const rate = 44100, n = Math.round(rate * SECONDS);
        const [L, R] = signals(rate, n).drums;
        const file = path.join(dir, 'drums.wav');
        writeWavFloat(file, rate, L, R);
        let largest = 0;
        await pool(rows.map((row, k) => async () => {
            const s = Object.assign(settings('transparent', 12, true), row);
            const args = ['--block', String(QUANTUM)];
            for (const key of ['gain', 'ceiling', 'look', 'attack', 'release', 'link', 'out', 'style'])
                args.push('--set', key + '=' + s[key]);
            for (const key of ['auto', 'tp', 'bypass'])
                args.push('--set', key + '=' + (s[key] ? 'on' : 'off'));
            const out = path.join(dir, 'out-' + k + '.wav');
            const { stdout } = await run(render, args.concat([file, out]));
            const lat = JSON.parse(stdout.split('\n')[0]).latency;
            const e = readWavFloat(out).channels;

            const p = make(VeyraLimit, rate);
            p.port.deliver({ type: 'state', state: s });
            const padded = Math.ceil((n + lat) / QUANTUM) * QUANTUM;
            const iL = new Float32Array(padded), iR = new Float32Array(padded);
            iL.set(L);
            iR.set(R);
            const [oL, oR] = runThrough(p, iL, iR, QUANTUM);
            let worst = 0;
            for (let i = 0; i < n + lat; i++)
                worst = Math.max(worst, Math.abs(oL[i] - e[0][i]), Math.abs(oR[i] - e[1][i]));
            largest = Math.max(largest, worst);
            assert.equal(p.lat, lat, JSON.stringify(row));
            assert.ok(worst <= 1e-5, JSON.stringify(row) + ': ' + worst);
        }), 4);
        console.log('twin, other settings: ' + rows.length + ' cases, largest difference ' + largest);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
