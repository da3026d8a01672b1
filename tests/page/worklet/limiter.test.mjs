// The limiter in script: its maths, meters, messages and clocks, in node under the worklet stand-in.

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadLimiter, make, runThrough, pageFunctions } from './support.mjs';

const { VeyraLimit, M } = await loadLimiter();

const EDITION = { look: 1.5, attack: 100, release: 150, link: 100, out: 0, style: 'transparent', auto: true,
                  tp: true, match: false, mix: 100 };

function limiter(fs, state) {
    const p = make(VeyraLimit, fs);
    if (state)
        p.port.deliver({ type: 'state', state: Object.assign({}, EDITION, state) });
    return p;
}

function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 4294967296 * 2 - 1;
    };
}

function noise(n, seed, level) {
    const rnd = random(seed), L = new Float32Array(n), R = new Float32Array(n);
    for (let i = 0; i < n; i++) {
        L[i] = level * rnd();
        R[i] = level * rnd();
    }
    return [L, R];
}

test('clipper curves: the values the engine\'s tests check', () => {
    const knee = 1 / 0.631;
    const cases = [
        ['softClip', 0.3, 0.3, 0], ['softClip', 1, 0.9542051579496711, 1e-15], ['softClip', 0.8, 0.7893614637784709, 1e-15],
        ['softClip', 50, 1.4, 1e-15], ['softCut', 0.5, 0, 0], ['softCut', -2, 0.6620013521991801, 1e-15],
        ['softCut', 2, -0.6620013521991801, 1e-15], ['softCutAD', -0.5, 0, 0], ['hardCut', 1, 0, 0],
        ['hardCut', 1.2, -0.2, 1e-15], ['hardCut', 2, -0.738, 1e-15], ['hardCut', -2, 0.738, 1e-15],
        ['hardCutAD', 0.9, 0, 0], ['hardCutAD', knee, -0.1709873644078652, 1e-15],
        ['hardCutAD', knee * (1 + 2e-16), -0.1709873644078652, 1e-15]
    ];
    for (const [f, x, want, tol] of cases)
        assert.ok(Math.abs(M[f](x) - want) <= tol, f + '(' + x + ') = ' + M[f](x));
    assert.ok(Number.isFinite(M.softCutAD(1e6)));

    for (let a = 0; a <= 4; a += 0.01) {
        assert.ok(Math.abs(a + M.softCut(a) - M.softClip(a)) < 1e-15);
        const shaped = a + M.hardCut(a);
        assert.ok(Math.abs(shaped - (a <= 1 ? a : Math.max(1, 0.631 * a))) < 1e-15, String(a));
    }
    const h = 1e-6;
    for (let v = -5; v <= 5; v += 0.0173) {
        assert.ok(Math.abs((M.softCutAD(v + h) - M.softCutAD(v - h)) / (2 * h) - M.softCut(v)) < 1e-6);
        assert.ok(Math.abs((M.hardCutAD(v + h) - M.hardCutAD(v - h)) / (2 * h) - M.hardCut(v)) < 1e-6);
    }
});

test('constants, designs and the static curve', () => {
    assert.deepEqual([M.TP1, M.TP2, M.TP3, M.TPB, M.TPD, M.TOPN, M.TOPD, M.TOPK, M.TPK, M.CLIP_FLOOR],
                     [255, 15, 11, 6, 65, 65, 32, 1.5, 98, 0.631]);
    assert.deepEqual(Object.keys(M.STYLES), ['transparent', 'punch', 'loud', 'smooth', 'vintage']);
    assert.deepEqual(Object.values(M.STYLES).map((s) => [s.rel, s.smooth, s.knee, s.pre, s.linear]),
                     [[1, 2, 0, 'none', false], [0.6, 1, 0, 'clip', false], [0.4, 1, 0, 'soft', false],
                      [2.5, 2, 3, 'none', false], [1.5, 1, 1.5, 'none', true]]);
    for (const [N, count] of [[255, 128], [15, 8], [11, 6]]) {
        const taps = M.halfTaps(N, 6);
        assert.equal(taps.length, count);
        assert.ok(Math.abs(taps.reduce((a, b) => a + b, 0) - 1) < 1e-14);
        for (let k = 0; k < count; k++)
            assert.ok(Math.abs(taps[k] - taps[count - 1 - k]) <= 1e-15 * Math.abs(taps[k]), 'symmetric');
    }
    const top = M.topTaps();
    assert.equal(top.length, 65);
    // Mirrored to half the rate: next to nothing passes at DC, everything at fs / 2.
    assert.ok(Math.abs(top.reduce((a, b) => a + b, 0)) < 1e-3);
    assert.ok(Math.abs(top.reduce((a, b, k) => a + (k & 1 ? -b : b), 0) - 1) < 1e-14);

    assert.deepEqual([M.lookSamples(1.5, 48000), M.lookSamples(0.05, 48000), M.lookSamples(1.5, 44100)], [72, 4, 66]);
    const fresh = pageFunctions().veyraLimitMath();
    for (const [maths, loud] of [[fresh, 170], [M, 251]]) {
        assert.equal(maths.latency(Object.assign({}, EDITION), 48000), 170);
        assert.equal(maths.latency(Object.assign({}, EDITION, { style: 'loud' }), 48000), loud);
    }
    assert.equal(M.latency(Object.assign({}, EDITION, { tp: false }), 48000), 72);
    assert.equal(M.PRE, 81);

    assert.deepEqual([M.request(2, 0), M.request(0.5, 0), M.request(0.5, 3), M.request(2, 3)], [0.5, 1, 1, 0.5]);
    const x = 20 * Math.log10(1.1) + 3;
    assert.ok(Math.abs(M.request(1.1, 3) - Math.pow(10, -(x * x) / 12 / 20)) < 1e-15);
    assert.ok(Math.abs(M.kneeGain(Math.pow(10, -3 / 20), 3) - 1) < 1e-15, 'the knee starts at unity');

    const [shelf, high] = M.kWeight(48000);
    assert.deepEqual(high.slice(0, 3), [1, -2, 1]);
    assert.ok(Math.abs(shelf[0] - 1.5351248595869702) < 1e-12 && Math.abs(high[3] + 1.99004745483398) < 1e-12);
    assert.deepEqual(M.TARGETS.map((t) => t[0]), [-14, -16, -23]);
});

test('the true-peak meter: constant, silence, half the rate, impulse and a quarter of the rate', () => {
    const p = limiter(48000);
    const Peak = p.st.mL.constructor;
    const readings = (f, count) => {
        const m = new Peak(), r = [];
        for (let i = 0; i < count; i++)
            r.push(m.run(f(i)));
        return r;
    };
    assert.ok(readings(() => 0.6, 400).slice(300).every((v) => Math.abs(v - 0.6) < 1e-12));
    assert.ok(readings(() => 0, 100).every((v) => v === 0));
    assert.ok(readings((i) => (i & 1 ? -1 : 1), 400).slice(300).every((v) => Math.abs(v - 1) < 1e-9));
    const imp = readings((i) => (i === 0 ? 1 : 0), 300);
    assert.ok(imp[0] > 0);
    assert.ok(Math.abs(imp[65] - 1) < 1e-12 && Math.abs(imp[66] - 1) < 1e-12);
    imp.forEach((v, i) => i !== 65 && i !== 66 && assert.ok(v < 0.22, 'impulse at ' + i + ': ' + v));
    const q = readings((i) => Math.sin(Math.PI / 2 * i + Math.PI / 4), 600).slice(400);
    const hiR = q.filter((v) => v > 0.9), loR = q.filter((v) => v < 0.9);
    assert.ok(hiR.length > 50 && loR.length > 50);
    assert.ok(hiR.every((v) => Math.abs(v - 0.99997) < 1e-4), String(hiR[0]));
    assert.ok(loR.every((v) => Math.abs(v - Math.SQRT1_2) < 1e-3), String(loR[0]));
});

test('the limiter holds the ceiling in every style, with sample peaks and with true peak', () => {
    for (const style of Object.keys(M.STYLES)) {
        for (const tp of [true, false]) {
            const p = limiter(48000, { style: style, tp: tp, gain: 24, ceiling: -3 });
            const [L, R] = noise(48000, 3, 0.9);
            const [oL, oR] = runThrough(p, L, R);
            const ceiling = Math.pow(10, -3 / 20);
            let peak = 0;
            for (let i = 0; i < oL.length; i++)
                peak = Math.max(peak, Math.abs(oL[i]), Math.abs(oR[i]));
            assert.ok(peak <= ceiling * (1 + 1e-6) && peak > 0.5 * ceiling, style + ' tp ' + tp + ': ' + peak);
            const meters = p.port.sent.filter((m) => m.type === 'meter');
            assert.ok(meters.at(-1).gr > 10, 'it takes gain off');
            if (tp)
                assert.ok(meters.slice(20).every((m) => m.tpk <= ceiling * 1.02), 'output true peak near the ceiling');
        }
    }
});

test('meter messages carry the limiter\'s keys; report takes the running meters', () => {
    const p = limiter(48000, { gain: 12 });
    const [L, R] = noise(128 * 40, 5, 0.5);
    runThrough(p, L, R);
    const m = p.port.sent.at(-1);
    assert.deepEqual(Object.keys(m), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span',
                                      'gr', 'clip', 'inLvl', 'tpk', 'lufsM', 'lufsS', 'lufsI', 'safety']);
    assert.equal(m.latency, 170);
    assert.ok(Math.abs(m.inLvl - m.inPk * Math.pow(10, 12 / 20)) < 1e-6 * m.inLvl, 'the input after GAIN');
    const r = p.report();
    assert.equal(r.gr, 0);
    assert.equal(r.clip, 0);
    assert.equal(r.inLvl, 0);
    // The output's true peak is measured after the frame has taken its report: the last quantum's.
    assert.ok(r.tpk > 0);
    assert.deepEqual([p.st.grMin, p.st.clipMin, p.st.inMax, p.st.tpk], [1, 1, 0, 0]);
    assert.equal(p.report().tpk, 0);
    assert.equal(r.lufsS, m.lufsS, 'loudness is not reset by a report');

    // Punch: the clipper's share shows as "clip".
    const punch = limiter(48000, { gain: 24, style: 'punch' });
    runThrough(punch, L, R);
    assert.ok(Math.max(...punch.port.sent.map((d) => d.clip)) > 0.5);
});

test('resetMeter clears the integrated loudness at once; a bad style keeps the old one', () => {
    const p = limiter(48000, { gain: 6 });
    const [L, R] = noise(48000, 9, 0.3);
    runThrough(p, L, R);
    assert.ok(p.port.sent.at(-1).lufsI > -30);
    p.port.deliver({ type: 'resetMeter' });
    assert.equal(p.st.lufsI, -200);
    runThrough(p, L.subarray(0, 512), R.subarray(0, 512));
    const m = p.port.sent.at(-1);
    assert.equal(m.lufsI, -200);
    assert.ok(m.lufsS > -30, 'short-term loudness stays');

    const q = limiter(48000, { style: 'punch' });
    q.port.deliver({ type: 'state', state: Object.assign({}, EDITION, { style: 'Punch' }) });
    assert.equal(q.p.style, 'punch');
    q.port.deliver({ type: 'state', state: Object.assign({}, EDITION, { style: 3 }) });
    assert.equal(q.p.style, 'punch');
});

test('match turns the output down by the drive: the same signal, 1 / drive lower', () => {
    const [L, R] = noise(48000, 11, 0.7);
    const plain = runThrough(limiter(48000, { gain: 12 }), L, R);
    const matched = runThrough(limiter(48000, { gain: 12, match: true }), L, R);
    const drive = Math.pow(10, 12 / 20);
    for (let i = 0; i < L.length; i++)
        assert.ok(Math.abs(matched[0][i] - plain[0][i] / drive) < 1e-6, 'sample ' + i);
});

test('clocks near their rebase points give the same output as clocks near 0', () => {
    const [L, R] = noise(128 * 120, 21, 0.8);
    const head = (x) => x.subarray(0, 128 * 20), tail = (x) => x.subarray(128 * 20);
    for (const style of ['transparent', 'vintage']) {
        const a = limiter(48000, { gain: 18, style: style });
        const b = limiter(48000, { gain: 18, style: style });
        runThrough(a, head(L), head(R));
        runThrough(b, head(L), head(R));

        // The same state, with both clocks moved to just before their rebase points.
        const s = b.st;
        const gainShift = Math.floor((1e9 - 1000 - s.t) / s.RB) * s.RB;
        s.t += gainShift;
        for (const c of [s.c0, s.c1])
            for (let k = 0; k < c.qi.length; k++)
                c.qi[k] += gainShift;
        const topShift = 1e15 - 500 - s.ht;
        s.ht += topShift;
        for (const times of [s.hiL, s.hiR])
            for (let k = 0; k < times.length; k++)
                times[k] += topShift;

        const outA = runThrough(a, tail(L), tail(R));
        const outB = runThrough(b, tail(L), tail(R));
        assert.ok(s.t < 1e9 - 1000 && s.ht < 1e6, 'both clocks went back');
        assert.deepEqual(outB, outA, style);
    }
});

test('whatever the messages carry, the audio stays finite and under the ceiling', () => {
    const ceiling = Math.pow(10, -3 / 20);
    const p = limiter(48000, { gain: 24, ceiling: -3 });
    const junk = [NaN, Infinity, -Infinity, 1e308 * 10, '12', '', null, undefined, {}, [], [3], false, 0n, Symbol.iterator];
    const rnd = random(77);
    const pick = () => junk[Math.floor((rnd() + 1) / 2 * junk.length) % junk.length];
    const numeric = ['gain', 'ceiling', 'look', 'attack', 'release', 'link', 'out', 'mix', 'style'];
    const toggles = ['auto', 'tp', 'match', 'bypass'];
    const n = 128;
    for (let q = 0; q < 600; q++) {
        const state = {};
        for (const k of numeric)
            if (rnd() > 0) state[k] = pick();
        for (const k of toggles)
            if (rnd() > 0) state[k] = pick();
        if (q % 3 === 0)
            p.port.deliver({ type: 'state', state: state });
        if (q % 5 === 0)
            p.port.deliver({ type: 'host', bpm: pick(), ppq: pick(), playing: pick() });
        if (q % 7 === 0)
            p.port.deliver(pick());
        const L = new Float32Array(n), R = new Float32Array(n);
        for (let i = 0; i < n; i++) {
            L[i] = i % 37 === 0 ? [NaN, Infinity, -Infinity, 1e30][q % 4] : 3 * rnd();
            R[i] = 3 * rnd();
        }
        const oL = new Float32Array(n), oR = new Float32Array(n);
        p.process([[L, R]], [[oL, oR]]);
        for (let i = 0; i < n; i++) {
            assert.ok(Number.isFinite(oL[i]) && Number.isFinite(oR[i]), 'finite at quantum ' + q);
            assert.ok(Math.abs(oL[i]) <= ceiling * (1 + 1e-6) && Math.abs(oR[i]) <= ceiling * (1 + 1e-6),
                      'under the ceiling at quantum ' + q + ': ' + oL[i] + ', ' + oR[i]);
        }
    }
    assert.deepEqual([p.p.gain, p.p.ceiling, p.p.style, p.p.mix], [24, -3, 'transparent', 100]);
    assert.equal(p.faults, 0);
    assert.equal(p.host.bpm, 120);
});

test('a run-away state resets the limiter within the block', () => {
    const p = limiter(48000, { gain: 12 });
    const [L, R] = noise(128 * 8, 1, 0.5);
    runThrough(p, L, R);
    p.st.c0.slow = 1e13;
    runThrough(p, L.subarray(0, 128), R.subarray(0, 128));
    assert.deepEqual([p.st.c0.slow, p.st.c0.e, p.st.dn], [1, 1, -1]);
    assert.equal(p.st.t, 0);
    const [oL] = runThrough(p, L.subarray(0, 256), R.subarray(0, 256));
    assert.ok(oL.every(Number.isFinite));
});

test('the processor uses neither the static curve nor the loudness targets', async () => {
    const other = await loadLimiter();
    other.M.request = () => { throw new Error('request is not for the processor'); };
    other.M.TARGETS = null;
    const [L, R] = noise(128 * 60, 13, 0.8);
    for (const style of ['transparent', 'smooth', 'vintage']) {
        const a = make(VeyraLimit, 48000), b = make(other.VeyraLimit, 48000);
        for (const p of [a, b])
            p.port.deliver({ type: 'state', state: Object.assign({}, EDITION, { style: style, gain: 18 }) });
        assert.deepEqual(runThrough(b, L, R), runThrough(a, L, R), style);
        assert.equal(b.faults, 0);
    }
});

test('a change of delay while running: the frame and the limiter switch together, then run as a fresh limiter', () => {
    // After the switch the limiter's history is cleared, so once the fade-up is over its output is
    // that of a limiter started at the switch with the new settings; any history that reset() leaves
    // behind, or a look-ahead in force that does not fit the frame's delay, shows as a difference.
    const n = 128, count = 160, at = 30;
    const [L, R] = noise(n * count, 17, 0.9);
    const ceiling = Math.pow(10, -1 / 20);
    const rows = [
        [{}, { tp: false }], [{}, { style: 'punch' }], [{ style: 'punch' }, { style: 'loud', look: 3 }],
        [{ style: 'punch' }, { style: 'punch', look: 4 }], [{ style: 'loud' }, { style: 'smooth' }],
        [{ tp: false }, { style: 'vintage', look: 0.1 }]
    ];
    for (const [from, to] of rows) {
        const label = JSON.stringify(from) + ' to ' + JSON.stringify(to);
        const p = limiter(48000, Object.assign({ gain: 12 }, from));
        const out = [new Float32Array(n * count), new Float32Array(n * count)];
        let switched = -1;
        for (let q = 0; q < count; q++) {
            if (q === at)
                p.port.deliver({ type: 'state', state: Object.assign({}, EDITION, { gain: 12 }, to) });
            const before = p.lat;
            const oL = out[0].subarray(q * n, q * n + n), oR = out[1].subarray(q * n, q * n + n);
            p.process([[L.subarray(q * n, q * n + n), R.subarray(q * n, q * n + n)]], [[oL, oR]]);
            if (q >= at && switched < 0 && p.lat !== before)
                switched = q;
        }
        assert.equal(p.lat, p.latencyFor(p.p), label);
        assert.ok(switched >= at + 3 && switched <= at + 5, label + ': switched at ' + switched);
        for (let i = 0; i < out[0].length; i++)
            assert.ok(Math.abs(out[0][i]) <= ceiling * (1 + 1e-6) && Math.abs(out[1][i]) <= ceiling * (1 + 1e-6), label);

        const fresh = limiter(48000, Object.assign({ gain: 12 }, to));
        const [fL, fR] = runThrough(fresh, L.subarray(switched * n), R.subarray(switched * n));
        const settled = (switched + Math.ceil(p.lat / n) + 6) * n;
        for (let i = settled; i < n * count; i++) {
            const k = i - switched * n;
            if (out[0][i] !== fL[k] || out[1][i] !== fR[k])
                assert.fail(label + ': differs from a fresh limiter at ' + i);
        }
        assert.equal(p.faults, 0);
    }
});
