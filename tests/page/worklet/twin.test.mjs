// The limiter in script against the engine: the same samples through veyra-render (--block 128) and
// through the face's worklet module in 128-frame quanta, for every style, gain 6 and 24 dB, true peak
// on and off, at 44.1, 48 and 96 kHz, with seven signals; then away from the edition's settings; then
// with Gain, Ceiling, attack, style and true peak changed while the sound plays, each change reaching
// both at the same sample (veyra-render --at, the worklet's port between quanta). Outputs must agree
// within 1e-5 on every sample; latencies exactly; meters within float rounding.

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

/** Compares the script's meter messages with the engine's reports after every 128-frame block j,
    blocks[j] (at least four per message); what differs goes to `failures`. ceilingAt(j) is the
    Ceiling in dB during block j. Returns the number of values compared.

    The script posts after quanta 4k+3. gr, clip, inLvl, the peaks and safety cover quanta
    4k..4k+3 in both. The script keeps its limiter meters as running values that report() takes,
    and the frame calls report() inside its render, before the limiter's measure of that quantum's
    output: message k holds the output true peak of quanta 4k-1..4k+2 and the loudness as it stood
    after quantum 4k+2. The engine's "inLvl" is each block's input level times that block's
    ceiling; the script's is the running input level times the ceiling at report time. "load" and
    "overruns" are timing (the worklet's millisecond clock, and an overrun count the engine does not
    keep): not compared. The worklet sends no "sr" and no "live". */
function compareMeters(label, meters, blocks, ceilingAt, failures) {
    const fold = (from, to, value) => {
        let v = -Infinity;
        for (let j = Math.max(0, from); j <= to; j++)
            v = Math.max(v, value(j));
        return v;
    };
    const factor = (j) => Math.pow(10, ceilingAt(j) / 20);
    let checks = 0;
    for (let m = 0; m < meters.length; m++) {
        const s = meters[m], j0 = 4 * m, j1 = 4 * m + 3;
        const want = {
            inPk: fold(j0, j1, (j) => blocks[j].inPk),
            outPk: fold(j0, j1, (j) => blocks[j].outPk),
            gr: fold(j0, j1, (j) => blocks[j].gr),
            clip: fold(j0, j1, (j) => blocks[j].clip),
            inLvl: fold(j0, j1, (j) => blocks[j].inLvl / factor(j)) * factor(j1),
            tpk: fold(j0 - 1, j1 - 1, (j) => blocks[j].tpk),
            lufsM: blocks[j1 - 1].lufsM,
            lufsS: blocks[j1 - 1].lufsS,
            lufsI: blocks[j1 - 1].lufsI
        };
        for (const key of Object.keys(want)) {
            checks++;
            // Float rounding: the engine's shared meters are 32-bit, the script's doubles.
            if (!close(s[key], want[key], 2e-6, 2e-6))
                failures.push(label + ': meter ' + m + ' ' + key + ' ' + s[key] + ' vs ' + want[key]);
        }
        if (s.latency !== blocks[j1].latency || s.span !== 512 || s.safety !== blocks[j1].safety)
            failures.push(label + ': meter ' + m + ' latency/span/safety ' + JSON.stringify([s.latency, s.span, s.safety, blocks[j1].latency, blocks[j1].safety]));
    }
    return checks;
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

            const meters = p.port.sent.filter((m) => m.type === 'meter');
            const full = Math.floor(total / QUANTUM);
            const blocks = e.reports.slice(0, full);
            assert.equal(meters.length, Math.floor(full / 4), label + ': meter messages');
            meterChecks += compareMeters(label, meters, blocks, () => -1, failures);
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

/** A knob turned from one value to another, one step per quantum from quantum q0 to q1 (a drag). */
function turn(key, from, to, q0, q1) {
    const steps = [];
    for (let q = q0; q <= q1; q++)
        steps.push([q, { [key]: from + (to - from) * (q - q0) / (q1 - q0) }]);
    return steps;
}

/** Programmes of changes made while the sound plays: [quantum, settings changed] before that
    quantum. The last one runs 20 s with a quiet stretch, so the integrated loudness meets both its
    gates: the drums, then the drums 40 dB down (above the absolute gate, below the relative), then
    90 dB down (below the absolute gate), then the drums again. */
const PROGRAMMES = [
    { name: 'Gain and Ceiling turned', rate: 48000, seconds: 1.5, start: settings('transparent', 6, true),
      changes: [...turn('gain', 6, 18, 40, 70), [120, { ceiling: -6 }], [121, { ceiling: -6.5 }],
                [200, { gain: 24, ceiling: -0.1 }], [300, { gain: 0 }], ...turn('ceiling', -0.1, -12, 380, 420),
                [480, { gain: 12 }]] },
    { name: 'attack moved, Punch and Loud swapped', rate: 44100, seconds: 1.5, start: settings('punch', 12, true),
      changes: [[50, { attack: 30 }], [100, { style: 'loud' }], [150, { attack: 0 }], [151, { style: 'punch' }],
                [230, { style: 'loud', attack: 100, gain: 18 }], [231, { style: 'punch' }], [232, { style: 'loud' }],
                [400, { style: 'punch', attack: 55 }]] },
    { name: 'true peak switched', rate: 48000, seconds: 1.5, start: settings('loud', 12, true),
      changes: [[60, { tp: false }], [62, { tp: true }], [200, { tp: false }], [260, { style: 'punch' }],
                [300, { tp: true, style: 'transparent' }], [301, { tp: false }], [420, { tp: true, gain: 20 }]] },
    { name: 'twenty seconds with a quiet stretch', rate: 48000, seconds: 20, start: settings('transparent', 6, true),
      level: (t) => t < 7 ? 1 : t < 11 ? 0.01 : t < 14 ? 3e-5 : 1,
      changes: [[6000, { gain: 10 }]], gates: true }
];

test('the twin follows Gain, Ceiling, attack, style and true peak moved while it plays', { timeout: 120000 }, async (t) => {
    if (!fs.existsSync(render)) {
        t.skip('veyra-render not built (set VEYRA_RENDER)');
        return;
    }
    const { VeyraLimit } = await loadLimiter();
    const dir = tempDir('veyra-twin-');
    // Both sides get the same numbers: the engine's parameters are single precision.
    const single = (s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, typeof v === 'number' ? Math.fround(v) : v]));
    const text = (v) => typeof v === 'boolean' ? (v ? 'on' : 'off') : String(v);
    try {
        const failures = [];
        let largest = 0, meterChecks = 0;
        await pool(PROGRAMMES.map((c, k) => async () => {
            const n = Math.round(c.rate * c.seconds);
            const [L, R] = signals(c.rate, n).drums;
            if (c.level) {
                for (let i = 0; i < n; i++) {
                    L[i] *= c.level(i / c.rate);
                    R[i] *= c.level(i / c.rate);
                }
            }
            const file = path.join(dir, 'in-' + k + '.wav'), out = path.join(dir, 'out-' + k + '.wav');
            writeWavFloat(file, c.rate, L, R);
            const changes = new Map(c.changes.map(([q, set]) => [q, single(set)]));

            // The engine: the starting settings, and each change before the 128-frame block that
            // starts at its quantum's first sample.
            const args = ['--block', String(QUANTUM), '--reports', String((QUANTUM - 0.01) / c.rate * 1000)];
            for (const [key, v] of Object.entries(single(c.start)))
                if (key !== 'match' && key !== 'mix')
                    args.push('--set', key + '=' + text(v));
            for (const [q, set] of changes)
                for (const [key, v] of Object.entries(set))
                    args.push('--at', q * QUANTUM + ':' + key + '=' + text(v));
            const { stdout } = await run(render, args.concat([file, out]), { maxBuffer: 64 << 20 });
            const lines = stdout.trim().split('\n').map((l) => JSON.parse(l));
            const e = readWavFloat(out).channels;
            const reports = lines.slice(1, -1);
            const total = e[0].length;

            // The script: the settings of every quantum, all of them in each "state" message as the
            // face sends them, delivered between quanta, where a worklet's port delivers.
            const padded = Math.ceil(total / QUANTUM) * QUANTUM;
            const at = [Object.assign(single(c.start), changes.get(0))];
            for (let q = 1; q < padded / QUANTUM; q++)
                at.push(changes.has(q) ? Object.assign({}, at[q - 1], changes.get(q)) : at[q - 1]);
            const p = make(VeyraLimit, c.rate);
            p.port.deliver({ type: 'state', state: at[0] });
            assert.equal(p.latencyFor(p.p), lines[0].latency, c.name + ': latency');
            const iL = new Float32Array(padded), iR = new Float32Array(padded);
            iL.set(L);
            iR.set(R);
            const [oL, oR] = runThrough(p, iL, iR, QUANTUM, (pos) => {
                if (pos > 0 && changes.has(pos / QUANTUM))
                    p.port.deliver({ type: 'state', state: at[pos / QUANTUM] });
            });

            let worst = 0;
            for (let i = 0; i < total; i++)
                worst = Math.max(worst, Math.abs(oL[i] - e[0][i]), Math.abs(oR[i] - e[1][i]));
            largest = Math.max(largest, worst);
            if (!(worst <= 1e-5))
                failures.push(c.name + ': output differs by ' + worst);
            if (p.lat !== reports[reports.length - 1].latency)
                failures.push(c.name + ': latency in force ' + p.lat + ' vs ' + reports[reports.length - 1].latency);

            // Meters over the whole blocks (the last, shorter block's report spans less).
            const meters = p.port.sent.filter((m) => m.type === 'meter');
            assert.equal(meters.length, Math.floor(padded / QUANTUM / 4), c.name + ': meter messages');
            const whole = Math.floor(Math.floor(total / QUANTUM) / 4);
            meterChecks += compareMeters(c.name, meters.slice(0, whole), reports, (j) => at[j].ceiling, failures);

            if (c.gates) {
                // The programme does meet both gates: momentary readings under -70 LUFS, and above it
                // but more than 20 LU under the integrated value (the relative gate lies at most
                // 13 LU under it, as over half of the entered blocks are the drums at full level).
                const final = reports[reports.length - 1].lufsI;
                assert.ok(final > -30, c.name + ': lufsI ' + final);
                assert.ok(reports.some((r) => r.lufsM > -200 && r.lufsM < -70), c.name + ': under the absolute gate');
                assert.ok(reports.some((r) => r.lufsM > -70 && r.lufsM < final - 20), c.name + ': under the relative gate');
            }
        }), 4);
        console.log('twin, changes while playing: ' + PROGRAMMES.length + ' programmes, largest difference '
            + largest + ', ' + meterChecks + ' meter values compared');
        assert.deepEqual(failures.slice(0, 20), []);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
