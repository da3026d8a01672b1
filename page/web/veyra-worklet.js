/* Worklet frame of the preview: the script twin of the engine's effect frame (input cleaning, dry
   path aligned with the processor's delay, latency fades, mix/output/bypass glides, output guard,
   meters, faults) and the DSP blocks the series' processors share.

   Self-contained: the face joins this function's source text into the preview's audio worklet
   module, where only the worklet's own globals exist (sampleRate, AudioWorkletProcessor, and Date
   when present). Everything it offers comes back in the returned object. */
function veyraWorkletBase() {
    'use strict';

    const DLEN = 131072;               // dry ring length, samples
    const DMASK = DLEN - 1;
    const MAX_LATENCY = DLEN - 4096;   // the longest delay the dry ring can hold
    const METER_SPAN = 512;            // samples between meter messages
    const MAX_FAULT_POSTS = 3;

    /** True for a number strictly between -1e-20 and 1e-20. */
    function tiny(v) {
        return v < 1e-20 && v > -1e-20;
    }

    /** One input sample cleaned: 0 for anything that is not a number, NaN or tiny; otherwise
        clamped to -64..64 (an infinity gives +-64). */
    function clean(v) {
        if (typeof v !== 'number' || v !== v || tiny(v))
            return 0;
        return v < -64 ? -64 : (v > 64 ? 64 : v);
    }

    /** A numeric setting: v clamped to lo..hi when it is a finite number, else fallback (a NaN
        or an infinity keeps what was there). */
    function num(v, lo, hi, fallback) {
        if (typeof v !== 'number' || !Number.isFinite(v))
            return fallback;
        return v < lo ? lo : (v > hi ? hi : v);
    }

    /** The text of an error for the page: always a string (the page shows it as plain text). */
    function faultText(err) {
        try {
            const m = (err !== null && typeof err === 'object' && 'message' in err) ? err.message : err;
            return typeof m === 'string' ? m : String(m);
        } catch (e) {
            return 'error';
        }
    }

    //==============================================================================================
    // Second-order sections: c = [b0, b1, b2, a1, a2], z = two numbers of memory.

    /** One sample x through section c with memory z (transposed direct form II). */
    function filt(c, z, x) {
        const y = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * y + z[1];
        z[1] = c[2] * x - c[4] * y;
        return y;
    }

    /** Sets every entry of z that is not finite or is tiny to 0. */
    function flush(z) {
        for (let i = 0; i < z.length; i++)
            if (!Number.isFinite(z[i]) || tiny(z[i]))
                z[i] = 0;
    }

    /** Coefficients [b0, b1, b2, a1, a2] (divided by a0) of a textbook second-order filter. type:
        "lowpass", "highpass", "bandpass" (peak gain 1), "notch", "allpass", "peak", "lowshelf",
        anything else a high shelf; f in Hz (5 .. 0.45 fs), q at least 0.05, gainDb for the last
        three. */
    function biquad(type, f, q, fs, gainDb) {
        f = Math.min(Math.max(f, 5), 0.45 * fs);
        q = Math.max(q, 0.05);
        const w = 2 * Math.PI * f / fs;
        const cw = Math.cos(w), sw = Math.sin(w);
        const alpha = sw / (2 * q);
        const A = Math.pow(10, (gainDb || 0) / 40);
        let b0, b1, b2, a0, a1, a2;
        if (type === 'lowpass') {
            b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        } else if (type === 'highpass') {
            b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        } else if (type === 'bandpass') {
            b0 = alpha; b1 = 0; b2 = -alpha;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        } else if (type === 'notch') {
            b0 = 1; b1 = -2 * cw; b2 = 1;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        } else if (type === 'allpass') {
            b0 = 1 - alpha; b1 = -2 * cw; b2 = 1 + alpha;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        } else if (type === 'peak') {
            b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
            a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
        } else {
            const s = 2 * Math.sqrt(A) * alpha;
            if (type === 'lowshelf') {
                b0 = A * ((A + 1) - (A - 1) * cw + s);
                b1 = 2 * A * ((A - 1) - (A + 1) * cw);
                b2 = A * ((A + 1) - (A - 1) * cw - s);
                a0 = (A + 1) + (A - 1) * cw + s;
                a1 = -2 * ((A - 1) + (A + 1) * cw);
                a2 = (A + 1) + (A - 1) * cw - s;
            } else {
                b0 = A * ((A + 1) + (A - 1) * cw + s);
                b1 = -2 * A * ((A - 1) + (A + 1) * cw);
                b2 = A * ((A + 1) + (A - 1) * cw - s);
                a0 = (A + 1) - (A - 1) * cw + s;
                a1 = 2 * ((A - 1) - (A + 1) * cw);
                a2 = (A + 1) - (A - 1) * cw - s;
            }
        }
        return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0];
    }

    //==============================================================================================
    // Half-band oversampling (the limiter's pre-clip filters).

    /** I0 by its power series, 39 terms. */
    function bessel(x) {
        let sum = 1, term = 1;
        for (let k = 1; k <= 39; k++) {
            const r = x / (2 * k);
            term *= r * r;
            sum += term;
        }
        return sum;
    }

    /** The (M + 1) / 2 odd-offset taps of a Kaiser half-band low-pass of M + 1 points, summing to
        0.25 (unity gain at DC with the centre tap 0.5). */
    function halfBand(M, beta) {
        const count = (M + 1) / 2, n = M + 1, i0 = bessel(beta);
        const taps = new Float64Array(count);
        let sum = 0;
        for (let i = 0; i < count; i++) {
            const d = 2 * i + 1, r = d / n;
            taps[i] = Math.sin(Math.PI * d / 2) / (Math.PI * d) * bessel(beta * Math.sqrt(1 - r * r)) / i0;
            sum += taps[i];
        }
        const scale = 0.25 / sum;
        for (let i = 0; i < count; i++)
            taps[i] *= scale;
        return taps;
    }

    const HB = halfBand(71, 10.5);   // 143 taps: 1x <-> 2x
    const HB2 = halfBand(15, 13);    // 31 taps: 2x <-> 4x
    const HB3 = halfBand(11, 12);    // 23 taps: 4x <-> 8x

    /** Runs fn (value, phase 0..3) at four times the rate around each base-rate sample and returns
        the processed sample OS_LATENCY samples late. */
    class Oversampler {
        constructor() {
            this.x = new Float64Array(128);
            this.w = new Float64Array(256);
            this.bx = new Float64Array(64);
            this.bw = new Float64Array(128);
            this.i = 0;
            this.j = 0;
        }

        reset() {
            this.x.fill(0);
            this.w.fill(0);
            this.bx.fill(0);
            this.bw.fill(0);
            this.i = 0;
            this.j = 0;
        }

        step(v, fn) {
            const x = this.x, w = this.w, bx = this.bx, bw = this.bw;
            const i = this.i;
            let j = this.j;
            x[i & 127] = v;

            let o = 0;
            for (let t = 0; t < 36; t++)
                o += HB[t] * (x[(i - 36 - t) & 127] + x[(i - 35 + t) & 127]);
            const pair0 = x[(i - 36) & 127], pair1 = 2 * o;

            for (let h = 0; h < 2; h++) {
                bx[j & 63] = h === 0 ? pair0 : pair1;
                let o2 = 0;
                for (let t = 0; t < 8; t++)
                    o2 += HB2[t] * (bx[(j - 8 - t) & 63] + bx[(j - 7 + t) & 63]);
                bw[(2 * j) & 127] = fn(bx[(j - 8) & 63], 2 * h);
                bw[(2 * j + 1) & 127] = fn(2 * o2, 2 * h + 1);

                const c2 = 2 * (j - 8);
                let y2 = 0.5 * bw[c2 & 127];
                for (let t = 0; t < 8; t++)
                    y2 += HB2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
                w[(2 * i + h) & 255] = y2;
                j++;
            }

            const c = 2 * (i - 36);
            let y = 0.5 * w[c & 255];
            for (let t = 0; t < 36; t++)
                y += HB[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);

            this.i = (i + 1) & 65535;
            this.j = j & 65535;
            return y;
        }
    }

    /** One more doubling inside a 4x stage (fn (value, phase 0..1) at 8x); OS_MORE_LATENCY
        base-rate samples late. */
    class OversamplerMore {
        constructor() {
            this.x = new Float64Array(32);
            this.w = new Float64Array(64);
            this.i = 0;
        }

        reset() {
            this.x.fill(0);
            this.w.fill(0);
            this.i = 0;
        }

        step(v, fn) {
            const x = this.x, w = this.w, i = this.i;
            x[i & 31] = v;
            let o = 0;
            for (let t = 0; t < 6; t++)
                o += HB3[t] * (x[(i - 6 - t) & 31] + x[(i - 5 + t) & 31]);
            w[(2 * i) & 63] = fn(x[(i - 6) & 31], 0);
            w[(2 * i + 1) & 63] = fn(2 * o, 1);
            const c = 2 * (i - 6);
            let y = 0.5 * w[c & 63];
            for (let t = 0; t < 6; t++)
                y += HB3[t] * (w[(c - 2 * t - 1) & 63] + w[(c + 2 * t + 1) & 63]);
            this.i = (i + 1) & 65535;
            return y;
        }
    }

    //==============================================================================================
    // Antiderivative anti-aliasing.

    const ADAA_TAPS = (function () {
        const t = [0.7368669226425726, -0.30801216332569653, 0.08130957840902053, -0.010165467411389073];
        const twice = 2 * (t[0] + t[1] + t[2] + t[3]);
        return [t[0] / twice, t[1] / twice, t[2] / twice, t[3] / twice];
    })();

    /** First-order ADAA of the memoryless curve f with antiderivative F; flat adds the 8-tap
        correction (flat within 0.001 dB to 20 kHz at 4x, four points late). */
    class Adaa {
        constructor(f, F) {
            this.f = f;
            this.F = F;
            this.z = new Float64Array(8);
            this.reset();
        }

        reset() {
            this.x1 = 0;
            this.F1 = this.F(0);
            this.z.fill(0);
            this.zi = 0;
        }

        /** The curve itself was swapped (f, F optional): the stored integral follows it. */
        changed(f, F) {
            if (typeof f === 'function' && typeof F === 'function') {
                this.f = f;
                this.F = F;
            }
            this.F1 = this.F(this.x1);
        }

        step(x) {
            const d = x - this.x1;
            const fx = this.F(x);
            const y = (d > 1e-5 || d < -1e-5) ? (fx - this.F1) / d : this.f((this.x1 + x) / 2);
            this.x1 = x;
            this.F1 = fx;
            return y;
        }

        flat(x) {
            const z = this.z, i = this.zi, h = ADAA_TAPS;
            z[i] = this.step(x);
            const y = h[0] * (z[(i - 3) & 7] + z[(i - 4) & 7])
                    + h[1] * (z[(i - 2) & 7] + z[(i - 5) & 7])
                    + h[2] * (z[(i - 1) & 7] + z[(i - 6) & 7])
                    + h[3] * (z[i] + z[(i - 7) & 7]);
            this.zi = (i + 1) & 7;
            return y;
        }
    }

    /** Five curves of slope 1 at 0, each {f, F} with F an antiderivative. */
    const curves = {
        tanh: {
            f: (x) => Math.tanh(x),
            F: (x) => { const a = Math.abs(x); return a + Math.log(1 + Math.exp(-2 * a)) - Math.LN2; }
        },
        clip: {
            f: (x) => (x > 1 ? 1 : (x < -1 ? -1 : x)),
            F: (x) => (x > 1 ? x - 0.5 : (x < -1 ? -x - 0.5 : x * x / 2))
        },
        soft: {
            f: (x) => x / Math.sqrt(1 + x * x),
            F: (x) => Math.sqrt(1 + x * x)
        },
        fold: {
            f: (x) => Math.sin(Math.PI * x / 2) * 2 / Math.PI,
            F: (x) => -Math.cos(Math.PI * x / 2) * 4 / (Math.PI * Math.PI)
        },
        tube: {
            f: (x) => (x >= 0 ? 1 - Math.exp(-x) : -(1 - Math.exp(0.6 * x)) / 0.6),
            F: (x) => (x >= 0 ? x + Math.exp(-x) : (Math.exp(0.6 * x) / 0.6 - x) / 0.6 + 1 - 1 / 0.36)
        }
    };

    /** A numeric antiderivative of f over lo..hi (n cells, Boole's rule per cell), read back with
        a cubic Hermite whose slopes are f itself, straight beyond the ends, 0 at 0 when lo < 0 < hi. */
    function antiderivative(f, lo, hi, n) {
        lo = lo === undefined ? -64 : lo;
        hi = hi === undefined ? 64 : hi;
        n = n === undefined ? 16384 : n;
        const h = (hi - lo) / n;
        const Fv = new Float64Array(n + 1), fv = new Float64Array(n + 1);
        for (let k = 0; k <= n; k++)
            fv[k] = f(lo + k * h);
        for (let k = 0; k < n; k++) {
            const a = lo + k * h;
            const cell = h / 90 * (7 * fv[k] + 32 * f(a + h / 4) + 12 * f(a + h / 2) + 32 * f(a + 3 * h / 4) + 7 * fv[k + 1]);
            Fv[k + 1] = Fv[k] + cell;
        }
        const raw = (x) => {
            if (x <= lo)
                return Fv[0] + (x - lo) * fv[0];
            if (x >= hi)
                return Fv[n] + (x - hi) * fv[n];
            let k = Math.floor((x - lo) / h);
            if (k >= n)
                k = n - 1;
            const t = (x - lo) / h - k, t2 = t * t, t3 = t2 * t;
            return (2 * t3 - 3 * t2 + 1) * Fv[k] + (t3 - 2 * t2 + t) * h * fv[k]
                 + (-2 * t3 + 3 * t2) * Fv[k + 1] + (t3 - t2) * h * fv[k + 1];
        };
        const zero = lo < 0 && hi > 0 ? raw(0) : 0;
        return (x) => raw(x) - zero;
    }

    //==============================================================================================
    // Song phase, spectral frame.

    /** Phase (0..1) of a movement locked to the song while it plays, free-running otherwise. */
    class SongPhase {
        constructor() {
            this.phase = 0;
            this.inc = 0;
            this.locked = false;
        }

        block(host, beats, hz, n, fs) {
            const start = this.phase;
            const bpm = host && host.bpm;
            if (host && host.playing && host.hasPosition && beats > 0 && bpm > 0) {
                const target = host.ppq / beats - Math.floor(host.ppq / beats);
                let gap = target - this.phase;
                gap -= Math.round(gap);
                if (!this.locked || Math.abs(gap) < 1e-7)
                    this.phase = target;
                else
                    this.phase = this.phase + gap * (1 - Math.exp(-n / (0.015 * fs)));
                this.phase -= Math.floor(this.phase);
                this.locked = true;
                this.inc = bpm / 60 / beats / fs;
                const at = this.phase;
                this.phase = at + this.inc * n;
                this.phase -= Math.floor(this.phase);
                return at;
            }
            this.locked = false;
            this.inc = hz / fs;
            this.phase = start + this.inc * n;
            this.phase -= Math.floor(this.phase);
            return start;
        }
    }

    const fftTables = {};

    /** In-place radix-2 transform of re/im (length a power of two); inverse divides by the length. */
    function fft(re, im, inverse) {
        const n = re.length;
        let t = fftTables[n];
        if (!t) {
            t = { cos: new Float64Array(n / 2), sin: new Float64Array(n / 2), rev: new Uint32Array(n) };
            for (let k = 0; k < n / 2; k++) {
                t.cos[k] = Math.cos(2 * Math.PI * k / n);
                t.sin[k] = Math.sin(2 * Math.PI * k / n);
            }
            let bits = 0;
            while ((1 << bits) < n)
                bits++;
            for (let k = 0; k < n; k++) {
                let r = 0;
                for (let b = 0; b < bits; b++)
                    r |= ((k >> b) & 1) << (bits - 1 - b);
                t.rev[k] = r;
            }
            fftTables[n] = t;
        }
        for (let k = 0; k < n; k++) {
            const r = t.rev[k];
            if (r > k) {
                let v = re[k]; re[k] = re[r]; re[r] = v;
                v = im[k]; im[k] = im[r]; im[r] = v;
            }
        }
        const sign = inverse ? 1 : -1;
        for (let size = 2; size <= n; size *= 2) {
            const half = size / 2, stride = n / size;
            for (let s = 0; s < n; s += size) {
                for (let k = 0; k < half; k++) {
                    const c = t.cos[k * stride], si = sign * t.sin[k * stride];
                    const a = s + k, b = a + half;
                    const xr = re[b] * c - im[b] * si;
                    const xi = re[b] * si + im[b] * c;
                    re[b] = re[a] - xr; im[b] = im[a] - xi;
                    re[a] += xr; im[a] += xi;
                }
            }
        }
        if (inverse) {
            for (let k = 0; k < n; k++) {
                re[k] /= n;
                im[k] /= n;
            }
        }
    }

    /** Short-time spectral frame of one channel: sine windows in and out, hop size / 4, output
        size samples late; work (re, im, channel) runs once per hop. */
    class Spectral {
        constructor(size) {
            this.size = size;
            this.hop = size / 4;
            this.win = new Float64Array(size);
            for (let i = 0; i < size; i++)
                this.win[i] = Math.sin(Math.PI * (i + 0.5) / size);
            this.inBuf = new Float64Array(size);
            this.outBuf = new Float64Array(size);
            this.re = new Float64Array(size);
            this.im = new Float64Array(size);
            this.pos = 0;
            this.fill = 0;
        }

        step(x, work, channel) {
            const size = this.size;
            this.inBuf[this.pos] = x;
            const y = this.outBuf[this.pos];
            this.outBuf[this.pos] = 0;
            this.pos = (this.pos + 1) % size;
            if (++this.fill >= this.hop) {
                this.fill = 0;
                for (let i = 0; i < size; i++) {
                    this.re[i] = this.inBuf[(this.pos + i) % size] * this.win[i];
                    this.im[i] = 0;
                }
                fft(this.re, this.im, false);
                work(this.re, this.im, channel);
                fft(this.re, this.im, true);
                for (let i = 0; i < size; i++)
                    this.outBuf[(this.pos + i) % size] += this.re[i] * this.win[i] * 0.5;
            }
            return y;
        }
    }

    //==============================================================================================
    // The frame.

    const FRAME_SETTINGS = {
        mix: { min: 0, max: 100, def: 100 },
        out: { min: -48, max: 48, def: 0 },
        bypass: { bool: true, def: false }
    };

    /** A usable setting description, or null. */
    function settingOf(d) {
        if (d === null || typeof d !== 'object')
            return null;
        if (d.bool === true)
            return { bool: true, def: d.def === true };
        if (Array.isArray(d.options) && d.options.length > 0)
            return { options: d.options.slice(), def: d.options.indexOf(d.def) >= 0 ? d.def : d.options[0] };
        if (Number.isFinite(d.min) && Number.isFinite(d.max) && d.min <= d.max) {
            const def = Number.isFinite(d.def) ? Math.min(d.max, Math.max(d.min, d.def)) : d.min;
            return { min: d.min, max: d.max, def: def };
        }
        return null;
    }

    function glide(current, target, k) {
        const v = current + (target - current) * k;
        return Math.abs(target - v) < 1e-5 ? target : v;
    }

    /** The frame class. A processor passes its own settings ({min, max, def}, {options, def} or
        {bool: true, def}, by name) to the constructor and supplies the hooks start, reset,
        latencyFor (p), run (L, R, n), report, and optionally changed (p) and message (d). */
    class VeyraProcessor extends AudioWorkletProcessor {
        constructor(own) {
            super();
            this.fs = sampleRate;
            this.settings = {};
            for (const k of Object.keys(FRAME_SETTINGS))
                this.settings[k] = settingOf(FRAME_SETTINGS[k]);
            if (own !== null && typeof own === 'object') {
                for (const k of Object.keys(own)) {
                    const d = settingOf(own[k]);
                    if (d)
                        this.settings[k] = d;
                }
            }
            this.p = {};
            for (const k of Object.keys(this.settings))
                this.p[k] = this.settings[k].def;

            this.ready = false;
            this.faults = 0;
            this.n = 0;
            this.mix = 1;
            this.gain = 1;
            this.byp = 0;
            this.gate = 1;
            this.lat = 0;
            this.wait = 0;
            this.started = false;
            this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
            this.dpos = 0;
            this.peak = [0, 0];
            this.count = 0;
            this.busyMs = 0;
            this.spanMs = 0;
            this.load = 0;
            this.overruns = 0;
            this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
            this.makeWork(128);
            this.hasSide = false;

            this.port.onmessage = (e) => {
                try {
                    this.take(e ? e.data : undefined);
                } catch (err) {
                    this.fault(err);
                }
            };

            this.start();
        }

        // Default hooks.
        start() {}
        reset() {}
        latencyFor(p) { return 0; }
        report() { return null; }

        makeWork(n) {
            this.L = new Float32Array(n);
            this.R = new Float32Array(n);
            this.dryL = new Float32Array(n);
            this.dryR = new Float32Array(n);
            this.sideL = new Float32Array(n);
            this.sideR = new Float32Array(n);
        }

        /** One message from the page. */
        take(d) {
            if (d === null || typeof d !== 'object')
                return;
            if (d.type === 'state')
                this.apply(d.state);
            else if (d.type === 'host')
                this.song(d);
            else if (typeof this.message === 'function')
                this.message(d);
        }

        /** Settings by name, checked against the list; glides jump on the first call. */
        apply(s) {
            if (s === null || typeof s !== 'object' || Array.isArray(s))
                return;
            const p = this.p;
            for (const k of Object.keys(this.settings)) {
                const d = this.settings[k], v = s[k];
                if (d.bool)
                    p[k] = v === true;
                else if (d.options)
                    p[k] = d.options.indexOf(v) >= 0 ? v : p[k];
                else
                    p[k] = num(v, d.min, d.max, p[k]);
            }
            if (!this.ready) {
                this.mix = p.mix / 100;
                this.gain = Math.pow(10, p.out / 20);
                this.byp = p.bypass ? 1 : 0;
                this.ready = true;
            }
            if (typeof this.changed === 'function')
                this.changed(p);
        }

        /** The song from a "host" message. */
        song(d) {
            const h = this.host;
            if (d.bpm === null)
                h.hasBpm = false;
            else if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) {
                h.bpm = d.bpm;
                h.hasBpm = true;
            }
            if (typeof d.playing === 'boolean')
                h.playing = d.playing;
            if (d.ppq === null)
                h.hasPosition = false;
            else if (typeof d.ppq === 'number' && Number.isFinite(d.ppq)) {
                h.ppq = d.ppq;
                h.hasPosition = true;
            }
        }

        process(inputs, outputs) {
            const o = outputs && outputs[0];
            if (!o || !o[0])
                return true;
            const clock = typeof Date !== 'undefined' && typeof Date.now === 'function';
            const t0 = clock ? Date.now() : 0;

            try {
                this.render(inputs, o);
            } catch (err) {
                this.passThrough(inputs, o);
                this.fault(err);
            }

            const n = o[0].length;
            const ms = clock ? Date.now() - t0 : 0;
            const budget = n / this.fs * 1000;
            this.busyMs += ms;
            this.spanMs += budget;
            if (ms >= Math.ceil(budget) + 1)
                this.overruns++;
            if (this.spanMs >= 1000) {
                this.load = this.busyMs / this.spanMs;
                this.busyMs = 0;
                this.spanMs = 0;
            }
            return true;
        }

        /** After an error in render: the cleaned input to every output channel. */
        passThrough(inputs, o) {
            const inp = (inputs && inputs[0]) || [];
            for (let c = 0; c < o.length; c++) {
                const out = o[c];
                if (!out)
                    continue;
                const src = c === 0 ? inp[0] : (inp.length > 1 ? inp[1] : inp[0]);
                for (let i = 0; i < out.length; i++)
                    out[i] = src && i < src.length ? clean(src[i]) : 0;
            }
        }

        render(inputs, o) {
            const oL = o[0];
            const oR = o.length > 1 && o[1] ? o[1] : oL;
            const n = oL.length;
            if (n !== this.n || this.L.length !== n) {
                this.makeWork(n);
                this.n = n;
            }
            const L = this.L, R = this.R, dryL = this.dryL, dryR = this.dryR;

            // Side-chain: the second input.
            const side = inputs && inputs[1];
            if (side && side[0] && side[0].length === n) {
                const sL = side[0], sR = side.length > 1 && side[1] ? side[1] : side[0];
                this.hasSide = true;
                for (let i = 0; i < n; i++) {
                    this.sideL[i] = clean(sL[i]);
                    this.sideR[i] = clean(sR[i]);
                }
            } else {
                this.hasSide = false;
                this.sideL.fill(0);
                this.sideR.fill(0);
            }

            // Input.
            const inp = inputs && inputs[0];
            const iL = inp && inp[0];
            const iR = inp && (inp.length > 1 && inp[1] ? inp[1] : inp[0]);
            if (iL && iR && iL.length === n && iR.length === n) {
                for (let i = 0; i < n; i++) {
                    L[i] = clean(iL[i]);
                    R[i] = clean(iR[i]);
                }
            } else {
                L.fill(0);
                R.fill(0);
            }

            let inPk = this.peak[0];
            for (let i = 0; i < n; i++) {
                const a = Math.abs(L[i]), b = Math.abs(R[i]);
                if (a > inPk) inPk = a;
                if (b > inPk) inPk = b;
            }
            this.peak[0] = inPk;

            // Latency: fade down, switch while silent, wait for the new delay to fill, fade up.
            let want = Math.round(this.latencyFor(this.p));
            if (want !== want)
                want = 0;
            want = want < 0 ? 0 : (want > MAX_LATENCY ? MAX_LATENCY : want);
            const step = n / (this.fs * 0.010);
            const oldGate = this.gate;
            let newGate;
            if (this.wait > 0)
                this.wait -= n;
            if (want === this.lat && this.wait <= 0) {
                newGate = Math.min(oldGate + step, 1);
            } else {
                newGate = Math.max(oldGate - step, 0);
                if (want !== this.lat && (oldGate === 0 || !this.started)) {
                    this.lat = want;
                    this.wait = this.started ? want : 0;
                    this.reset();
                    this.dry[0].fill(0);
                    this.dry[1].fill(0);
                    newGate = this.started ? 0 : 1;
                }
            }
            this.gate = newGate;
            this.started = true;

            // Dry path; written first, so a latency of 0 reads this quantum.
            const ringL = this.dry[0], ringR = this.dry[1], dpos = this.dpos, lat = this.lat;
            for (let i = 0; i < n; i++) {
                const w = (dpos + i) & DMASK;
                ringL[w] = L[i];
                ringR[w] = R[i];
                const r = (dpos + i - lat) & DMASK;
                dryL[i] = ringL[r];
                dryR[i] = ringR[r];
            }
            this.dpos = (dpos + n) & DMASK;

            this.run(L, R, n);

            const h = this.host;
            if (h.playing && h.hasPosition)
                h.ppq += n / this.fs * h.bpm / 60;

            // Glides (20 ms, once per quantum) and output.
            const p = this.p;
            const k = 1 - Math.exp(-n / (this.fs * 0.02));
            const m0 = this.mix, g0 = this.gain, b0 = this.byp;
            const m1 = glide(m0, p.mix / 100, k);
            const g1 = glide(g0, Math.pow(10, p.out / 20), k);
            const b1 = glide(b0, p.bypass ? 1 : 0, k);
            this.mix = m1;
            this.gain = g1;
            this.byp = b1;

            let failed = false;
            let outPk = this.peak[1];
            const twoOut = oR !== oL;
            for (let i = 0; i < n; i++) {
                const t = (i + 1) / n;
                const byp = b0 + (b1 - b0) * t;
                const wet = (m0 + (m1 - m0) * t) * (1 - byp);
                const gain = g0 + (g1 - g0) * t;
                const g = gain + (1 - gain) * byp;
                const u = oldGate + (newGate - oldGate) * t;
                const s = u * u * (3 - 2 * u);
                let outL = (dryL[i] + wet * (L[i] - dryL[i])) * g * s;
                let outR = (dryR[i] + wet * (R[i] - dryR[i])) * g * s;
                if (!(outL > -1e9 && outL < 1e9 && outR > -1e9 && outR < 1e9)) {
                    outL = 0;
                    outR = 0;
                    failed = true;
                }
                oL[i] = outL;
                if (twoOut)
                    oR[i] = outR;
                const a = Math.abs(outL), b = Math.abs(outR);
                if (a > outPk) outPk = a;
                if (b > outPk) outPk = b;
            }
            this.peak[1] = outPk;

            if (failed)
                this.fault(new Error('output was not a number'));

            // Meter message every 512 samples, posted once ready.
            this.count += n;
            if (this.count >= METER_SPAN) {
                const msg = {
                    type: 'meter',
                    inPk: this.peak[0],
                    outPk: this.peak[1],
                    latency: this.lat,
                    load: this.load,
                    overruns: this.overruns,
                    span: this.count
                };
                const extra = this.report();
                if (extra !== null && typeof extra === 'object')
                    for (const key of Object.keys(extra))
                        msg[key] = extra[key];
                if (this.ready)
                    this.port.postMessage(msg);
                this.peak[0] = 0;
                this.peak[1] = 0;
                this.count = 0;
            }
        }

        /** A fault: reset, silent dry rings, repaired glides; the first three are posted. */
        fault(err) {
            this.faults++;
            try {
                this.reset();
            } catch (e) {
                // the first error is the one to report
            }
            this.dry[0].fill(0);
            this.dry[1].fill(0);
            if (!Number.isFinite(this.mix))
                this.mix = 1;
            if (!Number.isFinite(this.gain))
                this.gain = 1;
            if (!Number.isFinite(this.byp))
                this.byp = 0;
            if (this.faults <= MAX_FAULT_POSTS) {
                try {
                    this.port.postMessage({ type: 'fault', message: faultText(err) });
                } catch (e) {
                    // nothing more can be done from here
                }
            }
        }
    }

    return {
        VeyraProcessor: VeyraProcessor,
        tiny: tiny,
        clean: clean,
        num: num,
        DLEN: DLEN,
        biquad: biquad,
        filt: filt,
        flush: flush,
        Oversampler: Oversampler,
        OS_LATENCY: 80,
        OversamplerMore: OversamplerMore,
        OS_MORE_LATENCY: 3,
        Adaa: Adaa,
        ADAA_LATENCY: 1,
        curves: curves,
        antiderivative: antiderivative,
        SongPhase: SongPhase,
        fft: fft,
        Spectral: Spectral
    };
}
