// The worklet frame and its DSP blocks, in node under the worklet stand-in.

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadLimiter, make, runThrough } from './support.mjs';

const { B } = await loadLimiter();

/** A processor on the frame whose run does what the test gives it. */
function probe(fs, hooks = {}) {
    class Probe extends B.VeyraProcessor {
        constructor() {
            super(hooks.settings || {});
        }
    }
    for (const [k, f] of Object.entries(hooks))
        if (k !== 'settings')
            Probe.prototype[k] = f;
    return make(Probe, fs);
}

function quanta(p, count, fill = () => 0, n = 128) {
    const outs = [];
    for (let q = 0; q < count; q++) {
        const L = new Float32Array(n), R = new Float32Array(n);
        for (let i = 0; i < n; i++) {
            L[i] = fill(q * n + i, 0);
            R[i] = fill(q * n + i, 1);
        }
        const oL = new Float32Array(n), oR = new Float32Array(n);
        p.process([[L, R]], [[oL, oR]]);
        outs.push([oL, oR]);
    }
    return outs;
}

test('clean, num, tiny, filt and flush', () => {
    const cleanCases = [
        [NaN, 0], [Infinity, 64], [-Infinity, -64], [1e-21, 0], [-1e-21, 0], [-100, -64], [0.5, 0.5],
        ['1', 0], [null, 0], [undefined, 0], [{}, 0], [true, 0], [1e-20, 1e-20]
    ];
    for (const [v, want] of cleanCases)
        assert.equal(B.clean(v), want, String(v));

    const numCases = [
        [5, 0, 10, 7, 5], [99, 0, 24, 6, 24], [-3, 0, 24, 6, 0], ['3', 0, 24, 6, 6], [NaN, 0, 24, 6, 6],
        [Infinity, 0, 24, 6, 6], [-Infinity, 0, 24, 6, 6], [null, 0, 24, 6, 6], [undefined, 0, 24, 6, 6]
    ];
    for (const [v, lo, hi, fb, want] of numCases)
        assert.equal(B.num(v, lo, hi, fb), want, String(v));

    assert.equal(B.tiny(1e-21), true);
    assert.equal(B.tiny(-1e-21), true);
    assert.equal(B.tiny(1e-20), false);
    assert.equal(B.tiny(0), true);

    // One section: y = b0 x + z0; z0 = b1 x - a1 y + z1; z1 = b2 x - a2 y.
    const c = [0.5, 0.25, 0.125, -0.5, 0.25], z = [0, 0];
    const ys = [1, 0, 0].map((x) => B.filt(c, z, x));
    assert.deepEqual(ys, [0.5, 0.25 + 0.25, 0.125 + 0.25 - 0.125]);

    const mem = [NaN, 1e-25, Infinity, 0.5];
    B.flush(mem);
    assert.deepEqual(mem, [0, 0, 0, 0.5]);
    assert.equal(B.DLEN, 131072);
});

test('oversampler: constant unchanged, impulse 80 samples late, inner 40 samples after input', () => {
    assert.equal(B.OS_LATENCY, 80);
    const identity = (v) => v;

    const dc = new B.Oversampler();
    let y = 0;
    for (let n = 0; n < 400; n++)
        y = dc.step(0.5, identity);
    assert.ok(Math.abs(y - 0.5) < 1e-14, 'the half-bands add up to unity gain: ' + y);

    const os = new B.Oversampler();
    const out = [];
    for (let n = 0; n < 200; n++)
        out.push(os.step(n === 0 ? 1 : 0, identity));
    let peakAt = 0;
    for (let n = 1; n < out.length; n++)
        if (Math.abs(out[n]) > Math.abs(out[peakAt]))
            peakAt = n;
    assert.equal(peakAt, 80);
    assert.ok(Math.abs(out[80] - 0.984) < 0.001, String(out[80]));
    for (let d = 1; d <= 60; d++)
        assert.ok(Math.abs(out[80 - d] - out[80 + d]) < 1e-15, 'symmetric at ' + d);
    for (let n = 161; n < 200; n++)
        assert.equal(out[n], 0, 'nothing after the filters at ' + n);

    // The inner function sees phases 0..3 in order; the impulse's sample point at phase 0, 40 steps on.
    const seen = [], phases = [];
    const inner = new B.Oversampler();
    for (let n = 0; n < 100; n++)
        inner.step(n === 0 ? 1 : 0, (v, phase) => {
            seen.push(v);
            phases.push(phase);
            return v;
        });
    assert.deepEqual(phases.slice(0, 8), [0, 1, 2, 3, 0, 1, 2, 3]);
    assert.equal(seen[40 * 4], 1);
    seen.forEach((v, i) => i !== 160 && assert.ok(Math.abs(v) < 0.99, 'point ' + i));

    inner.reset();
    assert.equal(inner.i, 0);
    assert.equal(inner.j, 0);
    assert.equal(inner.step(0, identity), 0);

    // Positions stay in sixteen bits.
    const long = new B.Oversampler();
    for (let n = 0; n < 70000; n++)
        long.step(0.25, identity);
    assert.ok(long.i < 65536 && long.j < 65536);
    assert.ok(Math.abs(long.step(0.25, identity) - 0.25) < 1e-14);

    assert.equal(B.OS_MORE_LATENCY, 3);
    const more = new B.OversamplerMore();
    const m = [];
    for (let n = 0; n < 40; n++)
        m.push(more.step(n === 0 ? 1 : 0, identity));
    assert.equal(m.indexOf(Math.max(...m)), 4 * B.OS_MORE_LATENCY, 'its own rate is four times the base rate');
});

test('antiderivative anti-aliasing: mean of the curve, midpoint fallback, flat form four points late', () => {
    const f = (x) => (x > 1 ? 1 : (x < -1 ? -1 : x));
    const F = (x) => (x > 1 ? x - 0.5 : (x < -1 ? -x - 0.5 : x * x / 2));
    const a = new B.Adaa(f, F);
    assert.equal(a.step(2), (F(2) - F(0)) / 2);
    assert.equal(a.step(2), f(2));
    assert.equal(a.step(2 + 5e-6), f(2 + 2.5e-6));

    const ramp = new B.Adaa((x) => x, (x) => x * x / 2);
    for (let n = 0; n < 40; n++) {
        const y = ramp.flat(0.01 * n);
        if (n >= 8)
            assert.ok(Math.abs(y - 0.01 * (n - 4)) < 1e-12, 'ramp at ' + n);
    }
    assert.equal(B.ADAA_LATENCY, 1);

    for (const c of [0.3, 1.7, -2.4]) {
        const s = new B.Adaa(f, F);
        let y = 0;
        for (let n = 0; n < 20; n++)
            y = s.flat(c);
        assert.ok(Math.abs(y - f(c)) < 1e-14, String(c));
    }

    // Swapping the curve keeps the stored integral in step with it.
    const swap = new B.Adaa(f, F);
    swap.step(0.5);
    swap.changed((x) => 2 * x, (x) => x * x);
    assert.equal(swap.F1, 0.25);
    swap.reset();
    assert.equal(swap.x1, 0);
    assert.equal(swap.F1, 0);

    for (const [name, c] of Object.entries(B.curves)) {
        assert.ok(Math.abs(c.f(1e-4) / 1e-4 - 1) < 1e-3, name + ': slope 1 at 0');
        for (const x of [-3, -0.7, 0.2, 1.5, 4]) {
            const h = 1e-5;
            assert.ok(Math.abs((c.F(x + h) - c.F(x - h)) / (2 * h) - c.f(x)) < 1e-5, name + ' at ' + x);
        }
    }
    const G = B.antiderivative(Math.tanh);
    assert.ok(Math.abs(G(0)) < 1e-12);
    for (const x of [-70, -2, 0.5, 3, 70])
        assert.ok(Math.abs(G(x) - B.curves.tanh.F(x)) < 1e-6, 'numeric tanh antiderivative at ' + x);
});

test('biquad designs: unity where they should pass, clamped frequency and q', () => {
    const gainAt = (c, w) => {
        const re = (a, b, k) => a + b * Math.cos(w) + k * Math.cos(2 * w);
        const im = (b, k) => -(b * Math.sin(w) + k * Math.sin(2 * w));
        const nr = re(c[0], c[1], c[2]), ni = im(c[1], c[2]);
        const dr = re(1, c[3], c[4]), di = im(c[3], c[4]);
        return Math.hypot(nr, ni) / Math.hypot(dr, di);
    };
    const fs = 48000;
    assert.ok(Math.abs(gainAt(B.biquad('lowpass', 1000, 0.707, fs), 0) - 1) < 1e-12);
    assert.ok(Math.abs(gainAt(B.biquad('highpass', 1000, 0.707, fs), Math.PI)) - 1 < 1e-12);
    assert.ok(Math.abs(gainAt(B.biquad('bandpass', 1000, 2, fs), 2 * Math.PI * 1000 / fs) - 1) < 1e-9);
    assert.ok(gainAt(B.biquad('notch', 1000, 2, fs), 2 * Math.PI * 1000 / fs) < 1e-9);
    assert.ok(Math.abs(gainAt(B.biquad('allpass', 1000, 2, fs), 1.3) - 1) < 1e-12);
    assert.ok(Math.abs(gainAt(B.biquad('peak', 1000, 1, fs, 6), 2 * Math.PI * 1000 / fs) - Math.pow(10, 6 / 20)) < 1e-9);
    assert.ok(Math.abs(gainAt(B.biquad('lowshelf', 200, 0.7, fs, -6), 0) - Math.pow(10, -6 / 20)) < 1e-9);
    assert.ok(Math.abs(gainAt(B.biquad('highshelf', 2000, 0.7, fs, 6), Math.PI) - Math.pow(10, 6 / 20)) < 1e-9);
    assert.deepEqual(B.biquad('lowpass', 1, 0.707, fs), B.biquad('lowpass', 5, 0.707, fs));
    assert.deepEqual(B.biquad('lowpass', 1000, 0, fs), B.biquad('lowpass', 1000, 0.05, fs));
});

test('fft, spectral frame and song phase', () => {
    const n = 16, re = new Float64Array(n), im = new Float64Array(n);
    for (let i = 0; i < n; i++)
        re[i] = Math.cos(2 * Math.PI * 3 * i / n);
    const copy = Float64Array.from(re);
    B.fft(re, im, false);
    assert.ok(Math.abs(re[3] - n / 2) < 1e-12 && Math.abs(re[n - 3] - n / 2) < 1e-12);
    B.fft(re, im, true);
    for (let i = 0; i < n; i++)
        assert.ok(Math.abs(re[i] - copy[i]) < 1e-12);

    // With nothing done per hop the frame passes the signal, size samples late.
    const sp = new B.Spectral(64);
    const out = [];
    let hops = 0;
    for (let i = 0; i < 400; i++)
        out.push(sp.step(Math.sin(0.05 * i), () => hops++, 0));
    assert.equal(hops, 400 / 16);
    for (let i = 200; i < 400; i++)
        assert.ok(Math.abs(out[i] - Math.sin(0.05 * (i - 64))) < 1e-9, 'spectral at ' + i);

    const ph = new B.SongPhase();
    const host = { bpm: 120, playing: true, hasPosition: true, ppq: 2.5 };
    assert.ok(Math.abs(ph.block(host, 4, 1, 128, 48000) - 0.625) < 1e-12, 'locks at once');
    assert.ok(Math.abs(ph.inc - 120 / 60 / 4 / 48000) < 1e-18);
    const free = new B.SongPhase();
    assert.equal(free.block({ playing: false }, 4, 2, 480, 48000), 0);
    assert.ok(Math.abs(free.block({ playing: false }, 4, 2, 480, 48000) - 0.02) < 1e-12);
});

test('state messages: checked against the settings, glides jump on the first', () => {
    const p = probe(48000, {
        settings: { gain: { min: 0, max: 24, def: 6 }, style: { options: ['a', 'b'], def: 'a' }, on: { bool: true, def: true } },
        run() {}
    });
    assert.equal(p.ready, false);
    assert.deepEqual([p.mix, p.gain, p.byp], [1, 1, 0]);
    const state = (s) => p.port.deliver({ type: 'state', state: s });

    state({ gain: 12, style: 'b', on: true, out: -6, mix: 50 });
    assert.equal(p.ready, true);
    assert.deepEqual([p.p.gain, p.p.style, p.p.on], [12, 'b', true]);
    assert.equal(p.mix, 0.5);
    assert.equal(p.gain, Math.pow(10, -6 / 20));

    const cases = [
        [{ gain: '9' }, 'gain', 12],            // text keeps the value
        [{ gain: 99 }, 'gain', 24],             // clamped to the range
        [{ gain: NaN }, 'gain', 24],            // not finite: kept
        [{ gain: Infinity }, 'gain', 24],
        [{ gain: -Infinity, style: 'c' }, 'style', 'b'],   // unknown style kept
        [{ gain: -Infinity }, 'gain', 24],
        [{ on: 1 }, 'on', false],               // only true switches on
        [{}, 'bypass', false],                  // a missing switch is off
        [{ out: 1e308 * 10 }, 'out', -6],       // the frame's own settings likewise
    ];
    for (const [s, key, want] of cases) {
        state(s);
        assert.equal(p.p[key], want, JSON.stringify(s));
    }

    // Not objects: nothing changes.
    state({ bypass: true });
    for (const junk of [null, 5, 'state', [1, 2]])
        state(junk);
    assert.equal(p.p.bypass, true);
    for (const junk of [null, 7, 'x', undefined])
        p.port.deliver(junk);
    assert.equal(p.faults, 0);

    // changed runs after every state, changed or not.
    let changes = 0;
    const q = probe(48000, { run() {}, changed() { changes++; } });
    q.port.deliver({ type: 'state', state: {} });
    q.port.deliver({ type: 'state', state: {} });
    assert.equal(changes, 2);
});

test('host messages: tempo, play state and position, moved on by every quantum', () => {
    const p = probe(48000, { run() {} });
    const host = (d) => p.port.deliver(Object.assign({ type: 'host' }, d));
    host({ playing: true, ppq: 0 });
    assert.deepEqual(p.host, { bpm: 120, hasBpm: false, playing: true, hasPosition: true, ppq: 0 });
    quanta(p, 3);
    assert.ok(Math.abs(p.host.ppq - 3 * 128 / 48000 * 120 / 60) < 1e-15);

    host({ bpm: 90 });
    assert.deepEqual([p.host.bpm, p.host.hasBpm], [90, true]);
    for (const bad of [2500, 1, NaN, Infinity, '100', {}])
        host({ bpm: bad });
    assert.equal(p.host.bpm, 90);
    host({ bpm: null });
    assert.deepEqual([p.host.bpm, p.host.hasBpm], [90, false]);

    const at = p.host.ppq;
    for (const bad of [NaN, Infinity, -Infinity, '3', true])
        host({ ppq: bad });
    assert.equal(p.host.ppq, at);
    host({ playing: 'yes' });
    assert.equal(p.host.playing, true);
    host({ playing: false });
    quanta(p, 2);
    assert.equal(p.host.ppq, at, 'a stopped song keeps its position');
    host({ ppq: null });
    assert.equal(p.host.hasPosition, false);
});

test('meter messages every 512 samples, only once a state has arrived', () => {
    let reports = 0;
    const p = probe(48000, { run() {}, report() { reports++; return { extra: reports }; } });
    quanta(p, 8, () => 0.5);
    assert.equal(p.port.sent.length, 0, 'nothing before the first state');
    assert.equal(reports, 2, 'reports are still taken and the peaks reset');
    assert.equal(p.count, 0);
    assert.deepEqual(p.peak, [0, 0]);

    p.port.deliver({ type: 'state', state: {} });
    quanta(p, 3, () => 0.25);
    assert.equal(p.port.sent.length, 0);
    quanta(p, 1, (i, c) => (c ? -0.75 : 0.25));
    assert.equal(p.port.sent.length, 1);
    const m = p.port.sent[0];
    assert.deepEqual(Object.keys(m), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'extra']);
    assert.deepEqual([m.type, m.inPk, m.span, m.latency, m.extra], ['meter', 0.75, 512, 0, 3]);
    quanta(p, 8);
    assert.equal(p.port.sent.length, 3);

    // Quanta of other lengths: the work arrays follow, the meter waits for 512 samples.
    const q = probe(48000, { run() {} });
    q.port.deliver({ type: 'state', state: {} });
    quanta(q, 5, () => 0.1, 100);
    assert.equal(q.L.length, 100);
    assert.equal(q.port.sent.length, 0);
    quanta(q, 1, () => 0.1, 100);
    assert.equal(q.port.sent[0].span, 600);
});

test('input cleaning, mono and missing inputs, side-chain', () => {
    let seen;
    const p = probe(48000, {
        run(L, R, n) {
            seen = { L: Array.from(L.slice(0, 4)), R: Array.from(R.slice(0, 4)), side: this.hasSide, sL: Array.from(this.sideL.slice(0, 2)), sR: Array.from(this.sideR.slice(0, 2)) };
        }
    });
    const n = 128;
    const L = new Float32Array(n), R = new Float32Array(n);
    L.set([NaN, Infinity, 1e-21, -100]);
    R.set([0.5, -Infinity, 0, 2]);
    p.process([[L, R]], [[new Float32Array(n), new Float32Array(n)]]);
    assert.deepEqual(seen.L, [0, 64, 0, -64]);
    assert.deepEqual(seen.R, [0.5, -64, 0, 2]);
    assert.equal(seen.side, false);

    // Mono input: both channels from channel 0; side-chain mono too.
    const S = new Float32Array(n).fill(0.25);
    p.process([[R], [S]], [[new Float32Array(n), new Float32Array(n)]]);
    assert.deepEqual(seen.R, [0.5, -64, 0, 2]);
    assert.deepEqual([seen.side, seen.sL, seen.sR], [true, [0.25, 0.25], [0.25, 0.25]]);

    // No input, or a channel of the wrong length: silence.
    p.process([[]], [[new Float32Array(n), new Float32Array(n)]]);
    assert.deepEqual(seen.L, [0, 0, 0, 0]);
    p.process([[new Float32Array(64), new Float32Array(64)]], [[new Float32Array(n), new Float32Array(n)]]);
    assert.deepEqual(seen.L, [0, 0, 0, 0]);

    // No output: nothing runs, true all the same.
    seen = null;
    assert.equal(p.process([[L, R]], [[]]), true);
    assert.equal(p.process([[L, R]], []), true);
    assert.equal(seen, null);

    // A one-channel output gets the left result.
    const mono = new Float32Array(n);
    p.process([[L, R]], [[mono]]);
    assert.equal(mono[1], 64);
});

test('three faults are posted, then only counted; a processor without run passes its input through', () => {
    const p = probe(48000, {});
    p.port.deliver({ type: 'state', state: {} });
    const outs = quanta(p, 5, (i, c) => (i === 0 ? NaN : (c ? -0.5 : 200)));
    const faults = p.port.sent.filter((m) => m.type === 'fault');
    assert.equal(p.faults, 5);
    assert.equal(faults.length, 3);
    for (const f of faults)
        assert.equal(typeof f.message, 'string');
    assert.deepEqual([outs[0][0][0], outs[0][0][1], outs[0][1][1], outs[4][0][5]], [0, 64, -0.5, 64]);

    // Whatever is thrown, the page receives plain text.
    const thrown = [new Error('<b>bold</b>'), 'text', 42, null, { message: { toString: () => 'inner' } },
                    { get message() { throw new Error('no'); } }];
    for (const value of thrown) {
        const q = probe(48000, { run() { throw value; } });
        quanta(q, 1);
        const posted = q.port.sent.find((m) => m.type === 'fault');
        assert.equal(typeof posted.message, 'string', String(value));
    }
    const q = probe(48000, { run() { throw new Error('<i>x</i>'); } });
    quanta(q, 1);
    assert.equal(q.port.sent[0].message, '<i>x</i>');

    // An error while handling a message is a fault too; reset runs, and its own error is swallowed.
    let resets = 0;
    const r = probe(48000, { run() {}, reset() { resets++; throw new Error('reset'); }, message() { throw new Error('bad message'); } });
    resets = 0;
    r.port.deliver({ type: 'other' });
    assert.equal(resets, 1);
    assert.deepEqual(r.port.sent, [{ type: 'fault', message: 'bad message' }]);
});

test('output guard: a pair out of range is silence on both channels, then a fault', () => {
    for (const bad of [2e9, -2e9, 1e9, NaN]) {
        let resets = 0, arm = false;
        const p = probe(48000, {
            run(L) {
                if (arm)
                    L[5] = bad;
            },
            reset() { resets++; }
        });
        p.port.deliver({ type: 'state', state: {} });
        quanta(p, 1, () => 0.5);
        resets = 0;
        arm = true;
        const [[oL, oR]] = quanta(p, 1, () => 0.5);
        assert.deepEqual([oL[5], oR[5], oL[4], oR[6]], [0, 0, 0.5, 0.5], String(bad));
        assert.equal(resets, 1);
        assert.deepEqual(p.port.sent.filter((m) => m.type === 'fault'), [{ type: 'fault', message: 'output was not a number' }]);
        assert.equal(p.dry[0][200], 0);
    }
    // Just inside the bounds passes.
    const p = probe(48000, { run(L) { L[0] = 999999936; } });
    const [[oL]] = quanta(p, 1);
    assert.equal(oL[0], 999999936);
    assert.equal(p.faults, 0);
});

test('latency switch: fade down, switch at gate 0, wait for the new delay, fade up', () => {
    let want = 170, resets = 0;
    const p = probe(48000, { run() {}, latencyFor() { return want; }, reset() { resets++; } });
    p.port.deliver({ type: 'state', state: {} });
    resets = 0;
    quanta(p, 1, () => 0.5);
    assert.deepEqual([p.lat, p.gate, p.wait, resets], [170, 1, 0, 1], 'the first quantum takes its delay at once');
    quanta(p, 3, () => 0.5);

    want = 242;
    const gates = [], waits = [];
    for (let q = 0; q < 10; q++) {
        quanta(p, 1, () => 0.5);
        gates.push(Math.round(p.gate * 1e4) / 1e4);
        waits.push(p.wait);
    }
    assert.deepEqual(gates, [0.7333, 0.4667, 0.2, 0, 0, 0, 0.2667, 0.5333, 0.8, 1]);
    assert.deepEqual(waits.slice(4, 7), [242, 114, -14]);
    assert.equal(p.lat, 242);
    assert.equal(resets, 2);

    // Back before the gate reaches 0: nothing switches.
    want = 300;
    quanta(p, 2);
    want = 242;
    quanta(p, 4);
    assert.deepEqual([p.lat, p.gate, resets], [242, 1, 2]);

    // Rounded, NaN as 0, clamped to what the ring holds.
    for (const [w, lat] of [[NaN, 0], [1e9, 126976], [-5, 0], [12.5, 13], [undefined, 0]]) {
        const q = probe(48000, { run() {}, latencyFor() { return w; } });
        quanta(q, 1);
        assert.equal(q.lat, lat, String(w));
    }

    // The dry path lines up with the delay in force: with mix 0 the output is the input, 170 late.
    const d = probe(48000, { run(L, R, n) { L.fill(0); R.fill(0); }, latencyFor() { return 170; } });
    d.port.deliver({ type: 'state', state: { mix: 0 } });
    const outs = quanta(d, 4, (i) => (i === 3 ? 1 : 0));
    assert.equal(outs[1][0][173 - 128], 1);
});

test('glides: output gain and bypass ramp over 20 ms from the first state\'s values', () => {
    const p = probe(48000, { run(L, R) { L.fill(0.5); R.fill(0.5); } });
    p.port.deliver({ type: 'state', state: { out: -6 } });
    let [[oL]] = quanta(p, 1);
    assert.ok(Math.abs(oL[127] - 0.5 * Math.pow(10, -6 / 20)) < 1e-7, 'no glide on the first state');
    p.port.deliver({ type: 'state', state: { out: 0, bypass: true } });
    const outs = quanta(p, 200, () => 0.25);
    assert.ok(outs[0][0][127] > 0.25 && outs[0][0][127] < 0.5);
    assert.equal(p.byp, 1);
    assert.equal(p.gain, 1);
    assert.equal(outs[199][0][0], 0.25, 'bypassed: the dry input at gain 1');
});

test('load and overruns from the millisecond clock, summed over a second of audio', () => {
    const RealDate = globalThis.Date;
    let now = 5000, cost = 0;
    globalThis.Date = { now: () => now };
    try {
        const p = probe(48000, { run() { now += cost; } });
        p.port.deliver({ type: 'state', state: {} });
        const one = (ms) => {
            cost = ms;
            quanta(p, 1);
        };
        // At 48 kHz a quantum is 2.67 ms: an overrun takes at least ceil(2.67) + 1 = 4 ms.
        one(3);
        assert.equal(p.overruns, 0);
        one(4);
        assert.equal(p.overruns, 1);
        // 1 ms in every third quantum: when a second of audio is complete (375 quanta, give or take
        // the rounding of the sum) the load is that second's share, and it holds until the next.
        let busy = 7, quantaDone = 2;
        while (p.spanMs > 0) {
            const ms = quantaDone % 3 === 0 ? 1 : 0;
            one(ms);
            busy += ms;
            quantaDone++;
        }
        assert.ok(quantaDone === 375 || quantaDone === 376, String(quantaDone));
        assert.ok(Math.abs(p.load - busy / (quantaDone * 128 / 48)) < 1e-12, String(p.load));
        const load = p.load;
        one(2);
        assert.equal(p.load, load);
        for (let q = 0; q < 4; q++)
            one(0);
        const meters = p.port.sent.filter((m) => m.type === 'meter');
        assert.equal(meters.at(-1).load, p.load);
        assert.equal(meters.at(-1).overruns, 1);
    } finally {
        globalThis.Date = RealDate;
    }

    // Without a clock nothing is timed and nothing overruns.
    globalThis.Date = undefined;
    try {
        const p = probe(48000, { run() {} });
        quanta(p, 400);
        assert.deepEqual([p.load, p.overruns, p.busyMs], [0, 0, 0]);
    } finally {
        globalThis.Date = RealDate;
    }
});
