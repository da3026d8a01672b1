/* The limiter in script for the preview: the reference of the look-ahead limiter engine in
   engine/limit, constant for constant and step for step, as an audio-worklet processor on the frame
   of veyra-worklet.js. veyraLimitMath is the limiter's maths; veyraLimitWorklet (B, M) takes the
   frame object and the maths and registers the processor as "veyra-limit".

   Self-contained: the face joins the source text of both functions into the preview's worklet
   module; they reach nothing beyond their arguments and the worklet scope. */
function veyraLimitMath() {
    'use strict';

    const STYLES = {
        transparent: { name: 'Transparent', rel: 1, smooth: 2, knee: 0, pre: 'none', linear: false,
                       note: 'Nothing added: an S-shaped look-ahead ramp and a plain release.' },
        punch: { name: 'Punch', rel: 0.6, smooth: 1, knee: 0, pre: 'clip', linear: false,
                 note: 'A clipper takes up to 4 dB off the hits, so the body is not ducked for them.' },
        loud: { name: 'Loud', rel: 0.4, smooth: 1, knee: 0, pre: 'soft', linear: false,
                note: 'A soft clipper ahead of the limiter and a quick release: dense, coloured, loud.' },
        smooth: { name: 'Smooth', rel: 2.5, smooth: 2, knee: 3, pre: 'none', linear: false,
                  note: 'Sets in 3 dB early and lets go slowly: for a bus or a quiet master.' },
        vintage: { name: 'Vintage', rel: 1.5, smooth: 1, knee: 1.5, pre: 'none', linear: true,
                   note: 'One slow release at a steady rate: the deeper it went, the longer it takes.' }
    };

    const TP1 = 255, TP2 = 15, TP3 = 11, TPB = 6;
    const TPD = (TP1 - 3) / 4 + 2;     // 65: the meter's delay
    const TOPN = 65, TOPD = (TOPN - 1) / 2;
    const TPK = TOPD + TPD + 1;        // 98: the whole true-peak measure
    const CLIP_FLOOR = 0.631;

    // The soft curve's knee and span; the top-band design constants.
    const SOFT_KNEE = 0.5, SOFT_SPAN = 0.9;
    const TOP_LO = 0.0142, TOP_HI = 0.07, TOP_BETA = 5.65;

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

    const M = {
        STYLES: STYLES,
        TP1: TP1, TP2: TP2, TP3: TP3, TPB: TPB, TPD: TPD,
        TOPN: TOPN, TOPD: TOPD, TOPK: 1.5, TPK: TPK,
        CLIP_FLOOR: CLIP_FLOOR,
        ROOM_FLAT: 0.05, ROOM_RAMP: 0.35, ROOM_TEST: 1,
        PRE: 0,
        TARGETS: [[-14, 'STREAM'], [-16, 'PODCAST'], [-23, 'BROADCAST']],

        /** Look-ahead in samples: at least 4. */
        lookSamples(ms, fs) {
            return Math.max(4, Math.round(ms * fs / 1000));
        },

        /** The limiter's delay in samples for settings p at rate fs. */
        latency(p, fs) {
            const style = STYLES[p.style];
            return M.lookSamples(p.look, fs) + (p.tp === true ? TPK : 0)
                 + (style && style.pre !== 'none' ? M.PRE : 0);
        },

        /** The soft curve for a >= 0: straight up to 0.5, then bending towards 1.4. */
        softClip(a) {
            return a <= SOFT_KNEE ? a : SOFT_KNEE + SOFT_SPAN * Math.tanh((a - SOFT_KNEE) / SOFT_SPAN);
        },

        /** What the soft curve takes off v (pointing back towards zero). */
        softCut(v) {
            const a = Math.abs(v);
            if (a <= SOFT_KNEE)
                return 0;
            const u = a - SOFT_KNEE;
            const d = SOFT_SPAN * Math.tanh(u / SOFT_SPAN) - u;
            return v < 0 ? -d : d;
        },

        /** Antiderivative of softCut (even, 0 at the corner). */
        softCutAD(v) {
            const a = Math.abs(v);
            if (a <= SOFT_KNEE)
                return 0;
            const u = a - SOFT_KNEE;
            const t = u / SOFT_SPAN;
            return SOFT_SPAN * SOFT_SPAN * (t + Math.log(1 + Math.exp(-2 * t)) - 0.6931471805599453) - u * u / 2;
        },

        /** What the transient curve (clip level 1) takes off v: flat at 1 up to 1 / CLIP_FLOOR,
            CLIP_FLOOR |v| above. */
        hardCut(v) {
            const a = Math.abs(v);
            if (a <= 1)
                return 0;
            const d = (CLIP_FLOOR * a > 1) ? -(1 - CLIP_FLOOR) * a : 1 - a;
            return v < 0 ? -d : d;
        },

        /** Antiderivative of hardCut (even, 0 up to |v| = 1). */
        hardCutAD(v) {
            const a = Math.abs(v);
            if (a <= 1)
                return 0;
            const knee = 1 / CLIP_FLOOR;
            if (a <= knee)
                return -(a - 1) * (a - 1) / 2;
            return -(knee - 1) * (knee - 1) / 2 - (a * a - knee * knee) * (1 - CLIP_FLOOR) / 2;
        },

        /** The knee's gain request for a peak a (units of the ceiling), knee w dB either side. */
        kneeGain(a, w) {
            const x = 20 * Math.log10(a) + w;
            return Math.pow(10, -(x * x) / (4 * w) / 20);
        },

        /** The whole static curve. */
        request(a, w) {
            if (!(w > 0))
                return a > 1 ? 1 / a : 1;
            const lo = Math.pow(10, -w / 20);
            if (a <= lo)
                return 1;
            if (a >= 1 / lo)
                return 1 / a;
            return M.kneeGain(a, w);
        },

        /** The (N + 1) / 2 taps of a Kaiser half-band interpolator of N points, summing to 1. */
        halfTaps(N, beta) {
            const c = (N - 1) / 2, count = (N + 1) / 2, i0 = bessel(beta);
            const out = new Float64Array(count);
            let sum = 0;
            for (let k = 0; k < count; k++) {
                const x = 2 * k - c, r = x / c;
                out[k] = Math.sin(Math.PI * x / 2) / (Math.PI * x) * bessel(beta * Math.sqrt(Math.max(0, 1 - r * r))) / i0;
                sum += out[k];
            }
            for (let k = 0; k < count; k++)
                out[k] /= sum;
            return out;
        },

        /** The 65 taps of the top-band filter: the low-pass mirrored to half the sample rate. */
        topTaps() {
            const fc = (TOP_LO + TOP_HI) / 2;
            const twoFc = 2 * fc, twoPiFc = 2 * Math.PI * fc;
            const i0 = bessel(TOP_BETA);
            const out = new Float64Array(TOPN);
            let sum = 0;
            for (let k = 0; k < TOPN; k++) {
                const x = k - TOPD, r = x / (TOPD + 1);
                const w = bessel(TOP_BETA * Math.sqrt(Math.max(0, 1 - r * r))) / i0;
                out[k] = x === 0 ? twoFc * w : Math.sin(twoPiFc * x) / (Math.PI * x) * w;
                sum += out[k];
            }
            for (let k = 0; k < TOPN; k++) {
                out[k] /= sum;
                if (k & 1)
                    out[k] = -out[k];
            }
            return out;
        },

        /** The K-weighting for rate fs: [shelf, high-pass], each [b0, b1, b2, a1, a2]. */
        kWeight(fs) {
            let K = Math.tan(5284.078578647628 / fs);
            let Q = 0.7071752369554196;
            const Vh = Math.pow(10, 0.19999219269866736);
            const Vb = Math.pow(Vh, 0.4996667741545416);
            let a0 = 1 + K / Q + K * K;
            const shelf = [(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                           2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0];
            K = Math.tan(119.8061151453059 / fs);
            Q = 0.5003270373238773;
            a0 = 1 + K / Q + K * K;
            const high = [1, -2, 1, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0];
            return [shelf, high];
        }
    };
    return M;
}

function veyraLimitWorklet(B, M) {
    'use strict';

    M.PRE = B.OS_LATENCY + B.ADAA_LATENCY;

    const H1 = M.halfTaps(M.TP1, M.TPB);
    const H2 = M.halfTaps(M.TP2, M.TPB);
    const H3 = M.halfTaps(M.TP3, M.TPB);
    const TOP = M.topTaps();
    const STYLE_KEYS = Object.keys(M.STYLES);

    const REBASE_AT = 1e9;       // the gain clock and its queue times go back before this
    const TOP_REBASE_AT = 1e15;  // the top-band clock likewise
    const NONE = -200;           // a loudness reading with nothing to show

    /** The true-peak meter of one channel: 8x by three half-band stages, parabolic crests. */
    class Peak {
        constructor() {
            this.a = new Float64Array(512);
            this.b = new Float64Array(32);
            this.c = new Float64Array(32);
            this.clear();
        }

        clear() {
            this.a.fill(0);
            this.b.fill(0);
            this.c.fill(0);
            this.ai = 0;
            this.bi = 0;
            this.ci = 0;
            this.pa = 0;   // the 8x point before pb
            this.pb = 0;   // the newest 8x point
            this.m = 0;    // the largest crest of the sample in progress
        }

        /** Takes the next sample; returns the largest magnitude of one sample's stretch, 65 late. */
        run(x) {
            const a = this.a;
            const ai = this.ai;
            a[ai] = x;
            a[ai + 256] = x;
            const top = ai + 256;
            // The taps are symmetric: each pair of samples shares one product.
            let p0 = 0, p1 = 0, p2 = 0, p3 = 0;
            const end = top - 127;
            for (let k = 0; k < 64; k += 4) {
                p0 += H1[k] * (a[top - k] + a[end + k]);
                p1 += H1[k + 1] * (a[top - k - 1] + a[end + k + 1]);
                p2 += H1[k + 2] * (a[top - k - 2] + a[end + k + 2]);
                p3 += H1[k + 3] * (a[top - k - 3] + a[end + k + 3]);
            }
            this.ai = (ai + 1) & 255;
            this.m = 0;
            this.point2((p0 + p1) + (p2 + p3));
            this.point2(a[top - 63]);
            this.bi &= 0xffff;
            this.ci &= 0xffff;
            const pb = this.pb, m = this.m;
            return pb < m ? m : pb;
        }

        /** One 2x point: the 4x point half way before it, then the point itself. */
        point2(v) {
            const b = this.b, bi = this.bi;
            b[bi & 31] = v;
            const s2 = H2[0] * b[bi & 31] + H2[1] * b[(bi - 1) & 31] + H2[2] * b[(bi - 2) & 31]
                     + H2[3] * b[(bi - 3) & 31] + H2[4] * b[(bi - 4) & 31] + H2[5] * b[(bi - 5) & 31]
                     + H2[6] * b[(bi - 6) & 31] + H2[7] * b[(bi - 7) & 31];
            const f1 = b[(bi - 3) & 31];
            this.bi = bi + 1;
            this.point4(s2);
            this.point4(f1);
        }

        /** One 4x point: the 8x point half way before it, then the point itself. */
        point4(v) {
            const c = this.c, ci = this.ci;
            c[ci & 31] = v;
            const s3 = H3[0] * c[ci & 31] + H3[1] * c[(ci - 1) & 31] + H3[2] * c[(ci - 2) & 31]
                     + H3[3] * c[(ci - 3) & 31] + H3[4] * c[(ci - 4) & 31] + H3[5] * c[(ci - 5) & 31];
            const g1 = c[(ci - 2) & 31];
            this.ci = ci + 1;
            this.point8(Math.abs(s3));
            this.point8(Math.abs(g1));
        }

        /** One 8x point's magnitude: the crest test of the point before it against its neighbours. */
        point8(cur) {
            const pa = this.pa, pb = this.pb;
            let crest = pb;
            if (pb >= pa && pb >= cur) {
                const d = pa - 2 * pb + cur;
                if (d < -1e-300)
                    crest = pb - (pa - cur) * (pa - cur) / (8 * d);
            }
            if (this.m < crest)
                this.m = crest;
            this.pa = pb;
            this.pb = cur;
        }
    }

    /** One channel of the gain computer. */
    function gainChannel(size) {
        return {
            rq: new Float64Array(size).fill(1),   // requests, at t & RM
            qv: new Float64Array(size),           // sliding-minimum queue values
            qi: new Int32Array(size),             // their times
            qh: 0,                                // queue head
            qt: 0,                                // queue tail
            e: 1,                                 // held minimum after the release
            slow: 1,                              // auto-release follower
            g: 1,                                 // the gain handed out last
            b1: new Float64Array(size).fill(1), s1: 1, p1: 0,   // first moving average
            b2: new Float64Array(size).fill(1), s2: 1, p2: 0    // second moving average
        };
    }

    /** One moving average of length len over ring: value replaces the oldest entry; the sum is
        rebuilt once per turn so rounding cannot build up. Returns nothing; c holds sum and pos. */
    function pushAverage(ring, c, first, len, value) {
        const pos = first ? c.p1 : c.p2;
        const x = ring[pos];
        ring[pos] = value;
        if (pos + 1 < len) {
            if (first) {
                c.s1 = (c.s1 + value) - x;
                c.p1 = pos + 1;
            } else {
                c.s2 = (c.s2 + value) - x;
                c.p2 = pos + 1;
            }
            return;
        }
        let rebuilt = 0;
        for (let k = 0; k < len; k++)
            rebuilt += ring[k];
        if (first) {
            c.s1 = rebuilt;
            c.p1 = 0;
        } else {
            c.s2 = rebuilt;
            c.p2 = 0;
        }
    }

    /** 0 - 20 log10 (x), x at least 1e-6, so no reading shows as -0. */
    function positiveDb(x) {
        return 0 - 20 * Math.log10(Math.max(x, 1e-6));
    }

    /** What the settings p want at rate fs, written into w (so a block allocates nothing):
        look-ahead samples, true peak, pre-clip, their total. */
    function wanted(p, fs, w) {
        const style = M.STYLES[p.style];
        w.look = M.lookSamples(p.look, fs);
        w.tp = p.tp === true;
        w.pre = !!style && style.pre !== 'none';
        w.total = w.look + (w.tp ? M.TPK : 0) + (w.pre ? M.PRE : 0);
        return w;
    }

    const SETTINGS = {
        style: { options: STYLE_KEYS, def: 'transparent' },
        gain: { min: 0, max: 24, def: 6 },
        ceiling: { min: -12, max: 0, def: -1 },
        look: { min: 0.1, max: 10, def: 1.5 },
        attack: { min: 0, max: 100, def: 100 },
        release: { min: 1, max: 1000, def: 150 },
        link: { min: 0, max: 100, def: 100 },
        auto: { bool: true, def: true },
        tp: { bool: true, def: true },
        match: { bool: true, def: false },
        out: { min: -24, max: 0, def: 0 }
    };

    class VeyraLimit extends B.VeyraProcessor {
        constructor() {
            super(SETTINGS);
        }

        start() {
            const fs = this.fs;
            const s = {};
            let RB = 256;
            while (RB < 0.0125 * fs + 98 + 16)
                RB *= 2;
            s.RB = RB;
            s.RM = RB - 1;
            s.bL = new Float64Array(2 * RB);
            s.bR = new Float64Array(2 * RB);
            s.w = 0;
            s.c0 = gainChannel(RB);
            s.c1 = gainChannel(RB);

            s.t = 0;
            s.la = 0;
            s.tpOn = false;
            s.preOn = false;
            s.q = 0;
            s.Wm = 3;
            s.S1 = 1;
            s.S2 = 1;
            s.i1 = 1;
            s.i2 = 1;
            s.auto = false;
            s.lin = false;
            s.aF = 1;
            s.kF = 1;
            s.aX = 0;
            s.aSA = 0;
            s.aSR = 0;
            s.dn = -1;
            s.post = -1;
            s.pk = 0;
            s.env = 0;
            s.hc = 0;

            s.grMin = 1;
            s.clipMin = 1;
            s.inMax = 0;
            s.safety = 0;

            s.tpL = new Peak();
            s.tpR = new Peak();
            s.AH = Math.round(65 + 0.0025 * fs);
            s.hvL = new Float64Array(RB);
            s.hiL = new Float64Array(RB);
            s.hvR = new Float64Array(RB);
            s.hiR = new Float64Array(RB);
            s.hq = [0, 0, 0, 0];   // left head, left tail, right head, right tail
            s.ht = 0;

            s.osL = new B.Oversampler();
            s.osR = new B.Oversampler();
            s.osP = new B.Oversampler();
            s.adL = new B.Adaa(M.softCut, M.softCutAD);
            s.adR = new B.Adaa(M.softCut, M.softCutAD);
            s.hdL = new B.Adaa(M.hardCut, M.hardCutAD);
            s.hdR = new B.Adaa(M.hardCut, M.hardCutAD);
            s.pL = new Float64Array(256);
            s.pR = new Float64Array(256);
            s.pT = new Float64Array(256);
            s.pw = 0;
            s.vR = new Float64Array(4);
            s.dR = new Float64Array(4);
            s.xl = new Float64Array(4);
            s.xr = new Float64Array(4);
            s.xt = new Float64Array(4);
            s.xi = 0;
            s.tPrev = 1;
            s.from = 1;   // the clip level's glide over the four phases of this sample
            s.to = 1;

            // The oversamplers' inner functions, made once.
            s.fnSoftL = (v) => s.adL.flat(v);
            s.fnSoftR = (v) => s.adR.flat(v);
            s.fnProbe = (v, phase) => {
                s.vR[phase] = v;
                return 0;
            };
            s.fnClip = (v, phase) => this.clipStep(v, phase, s.from, s.to);
            s.fnLink = (v, phase) => s.dR[phase];

            const kw = M.kWeight(fs);
            s.kw1 = kw[0];
            s.kw2 = kw[1];
            s.z = [new Float64Array(2), new Float64Array(2), new Float64Array(2), new Float64Array(2)];
            s.mL = new Peak();
            s.mR = new Peak();
            s.tpk = 0;

            s.sub = Math.max(1, Math.round(0.025 * fs));
            s.ss = 0;
            s.cnt = 0;
            s.E = new Float64Array(120);
            s.ep = 0;
            s.eN = 0;
            s.eFill = 0;
            s.hE = new Float64Array(800);
            s.hN = new Float64Array(800);
            s.binE = new Float64Array(800);
            for (let i = 0; i < 800; i++)
                s.binE[i] = Math.pow(10, (((i + 0.5) / 10 - 70 + 0.691) / 10));
            s.lufsM = NONE;
            s.lufsS = NONE;
            s.lufsI = NONE;

            s.want = { look: 0, tp: false, pre: false, total: 0 };

            this.st = s;
            this.clearControl();
            this.clearClip();
        }

        clearControl() {
            const s = this.st;
            for (const c of [s.c0, s.c1]) {
                c.rq.fill(1);
                c.qt = 0;
                c.qh = 0;
                c.g = 1;
                c.slow = 1;
                c.e = 1;
                c.b1.fill(1);
                c.p1 = 0;
                c.s1 = s.S1;
                c.b2.fill(1);
                c.p2 = 0;
                c.s2 = s.S2;
            }
            s.t = 0;
        }

        clearClip() {
            const s = this.st;
            s.osL.reset();
            s.osR.reset();
            s.osP.reset();
            s.adL.reset();
            s.adR.reset();
            s.hdL.reset();
            s.hdR.reset();
            s.pL.fill(0);
            s.pR.fill(0);
            s.pT.fill(1);
            s.pw = 0;
            s.xi = 0;
            s.vR.fill(0);
            s.dR.fill(0);
            s.xl.fill(0);
            s.xr.fill(0);
            s.xt.fill(1);
            s.tPrev = 1;
        }

        reset() {
            const s = this.st;
            s.bL.fill(0);
            s.bR.fill(0);
            s.w = 0;
            s.tpL.clear();
            s.tpR.clear();
            s.hq[0] = s.hq[1] = s.hq[2] = s.hq[3] = 0;
            s.ht = 0;
            s.pk = 0;
            s.env = 0;
            s.hc = 0;
            this.clearClip();

            const w = wanted(this.p, this.fs, this.st.want);
            const W = this.lat;
            if (w.total === W) {
                s.tpOn = w.tp;
                s.preOn = w.pre;
                s.la = w.look;
            } else {
                if (s.preOn && W - M.PRE < 4)
                    s.preOn = false;
                if (s.tpOn && W - (s.preOn ? M.PRE : 0) - M.TPK < 4)
                    s.tpOn = false;
                s.la = W - (s.preOn ? M.PRE : 0) - (s.tpOn ? M.TPK : 0);
            }
            const maxLook = Math.max(4, Math.round(10 * this.fs / 1000));
            s.la = Math.min(Math.max(s.la, 0), maxLook);
            this.clearControl();
        }

        latencyFor(p) {
            return M.latency(p, this.fs);
        }

        message(d) {
            if (d.type === 'resetMeter')
                this.clearLoudness();
        }

        clearLoudness() {
            const s = this.st;
            s.hE.fill(0);
            s.hN.fill(0);
            s.lufsI = NONE;
            s.eFill = 0;
            s.eN = 0;
        }

        report() {
            const s = this.st;
            const r = {
                gr: positiveDb(s.grMin),
                clip: positiveDb(s.clipMin),
                inLvl: s.inMax * Math.pow(10, this.p.ceiling / 20),
                tpk: s.tpk,
                lufsM: s.lufsM,
                lufsS: s.lufsS,
                lufsI: s.lufsI,
                safety: s.safety
            };
            s.grMin = 1;
            s.clipMin = 1;
            s.inMax = 0;
            s.tpk = 0;
            return r;
        }

        /** The gain computer of channel c: the request r enters the look-ahead at the clock s.t,
            the gain for the sample leaving it comes back. */
        gainFor(s, c, r) {
            const mask = s.RM, t = s.t;
            const rq = c.rq, qv = c.qv, qi = c.qi;
            rq[t & mask] = r;
            const d = rq[(t - s.q) & mask];

            // Sliding minimum; an equal older value is dropped too, so a repeated request restarts its hold.
            let tail = c.qt;
            while (tail > c.qh && qv[(tail - 1) & mask] >= d)
                --tail;
            qv[tail & mask] = d;
            qi[tail & mask] = t;
            c.qt = tail + 1;
            while (qi[c.qh & mask] <= t - s.Wm)
                ++c.qh;
            const m = qv[c.qh & mask];

            let f = c.slow;
            if (s.auto) {
                if (f > m) {
                    f += (m - f) * s.aSA;
                } else {
                    f += (1 - f) * s.aSR;
                    if (f > 0.999999999)
                        f = 1;
                }
            } else {
                f = 1;
            }
            c.slow = f;

            let e = c.e;
            if (e >= m) {
                e = m;
            } else if (f > e) {
                if (s.lin) {
                    const floorValue = e + (f - e) * s.aX;
                    const steady = e * s.kF;
                    e = Math.min(f, Math.max(floorValue, steady));
                } else {
                    e = e + (f - e) * s.aF;
                    if (f - e < 1e-9)
                        e = f;
                }
                e = Math.min(e, m);
            }
            c.e = e;

            pushAverage(c.b1, c, true, s.S1, e);
            let g = c.s1 * s.i1;
            if (s.S2 > 1) {
                pushAverage(c.b2, c, false, s.S2, g);
                g = c.s2 * s.i2;
            }
            g = Math.min(1, g);
            c.g = g;
            return g;
        }

        /** The true-peak reading of one channel at ring position at (the newest driven sample). */
        reading(ring, at, meter, vals, times, hq, side, room) {
            const RM = this.st.RM;
            let hi = TOP[32] * ring[at - 32];
            for (let j = 0; j < 32; j++)
                hi += TOP[j] * (ring[at - j] + ring[at - 64 + j]);
            const measured = meter.run(ring[at - 32] - hi);

            const now = this.st.ht;
            const mag = Math.abs(hi);
            let head = hq[side], tail = hq[side + 1];
            while (tail > head && vals[(tail - 1) & RM] <= mag)
                --tail;
            vals[tail & RM] = mag;
            times[tail & RM] = now;
            ++tail;
            while (times[head & RM] <= now - this.st.AH)
                ++head;
            hq[side] = head;
            hq[side + 1] = tail;
            return (measured + M.TOPK * vals[head & RM]) * room;
        }

        run(L, R, n) {
            const s = this.st, p = this.p, fs = this.fs;
            const style = M.STYLES[p.style] || M.STYLES.transparent;

            // A waiting change goes into force once the frame's delay matches it.
            const w = wanted(p, fs, s.want);
            if ((w.look !== s.la || w.tp !== s.tpOn || w.pre !== s.preOn) && w.total === this.lat) {
                s.la = w.look;
                s.tpOn = w.tp;
                s.preOn = w.pre;
                this.clearControl();
                this.clearClip();
            }

            const Lk = s.la;
            const D = Lk + (s.tpOn ? M.TPK : 0);

            // Attack ramp.
            const P = (Lk - 2) * p.attack;
            let S = Math.round(P / 100 + 2);
            S = Math.max(Math.min(S, Lk), 1);
            let S1 = S, S2 = 1;
            if (style.smooth === 2 && S > 3) {
                S1 = Math.floor((S + 2) / 2);
                S2 = S - S1 + 1;
            }
            if (S1 !== s.S1 || S2 !== s.S2) {
                for (const c of [s.c0, s.c1]) {
                    const g = c.g;
                    c.b1.fill(g, 0, S1);
                    c.s1 = S1 * g;
                    c.p1 = 0;
                    c.b2.fill(g, 0, S2);
                    c.s2 = S2 * g;
                    c.p2 = 0;
                }
                s.S1 = S1;
                s.S2 = S2;
                s.i1 = 1 / S1;
                s.i2 = 1 / S2;
            }
            s.q = Lk > S ? Lk - S : 0;

            let room = 1;
            if (s.tpOn) {
                s.Wm = S + 2 + Math.round(0.0015 * fs);
                room = Math.pow(10, (M.ROOM_FLAT + M.ROOM_RAMP / S) / 20) * M.ROOM_TEST;
            } else {
                s.Wm = S + 2;
            }

            // Release.
            const T = p.release / 1000 * style.rel;
            s.auto = p.auto === true;
            const Tf = s.auto ? Math.max(0.2 * T, 0.0005) : T;
            s.lin = style.linear === true;
            s.aF = 1 - Math.exp(-1 / (fs * Tf));
            s.kF = Math.pow(10, 6 / (fs * Tf) / 20);
            s.aX = 1 - Math.exp(-1 / (fs * Tf * 4));
            const Fs = Math.min(Math.max(0.4 * T, 0.01), 0.1);
            const Gs = Math.min(Math.max(8 * T, 0.4), 8);
            s.aSA = 1 - Math.exp(-1 / (Fs * fs));
            s.aSR = 1 - Math.exp(-1 / (Gs * fs));

            // Drive and output level glides (20 ms, once per block).
            const k = 1 - Math.exp(-n / (fs * 0.02));
            const drive = Math.pow(10, p.gain / 20);
            const ceiling = Math.pow(10, p.ceiling / 20);
            const dT = drive / ceiling;
            const lT = p.match === true ? ceiling / drive : ceiling;
            let d0;
            if (s.dn < 0) {
                s.post = lT;
                d0 = dT;
            } else {
                d0 = s.dn;
            }
            const l0 = s.post;
            let d1 = d0 + (dT - d0) * k;
            let l1 = l0 + (lT - l0) * k;
            if (Math.abs(d1 - dT) < 1e-7 * dT)
                d1 = dT;
            if (Math.abs(l1 - lT) < 1e-7 * lT)
                l1 = lT;
            s.dn = d1;
            s.post = l1;
            const dd = (d1 - d0) / n;
            const dl = (l1 - l0) / n;

            const mode = !s.preOn ? 0 : (style.pre === 'soft' ? 1 : (style.pre === 'clip' ? 2 : 3));
            const knee = style.knee;
            const kLo = knee > 0 ? Math.pow(10, -knee / 20) : 1;
            const kHi = 1 / kLo;
            const lambda = p.link / 100;

            const hold = Math.round(0.01 * fs);
            const peakDecay = 1 - Math.exp(-1 / (fs * 0.03));
            const envAttack = 1 - Math.exp(-1 / (fs * 0.002));
            const envRelease = 1 - Math.exp(-1 / (fs * 0.06));

            let leastGain = 1, leastClip = 1, largest = 0, safety = 0;
            const RB = s.RB, RM = s.RM, bL = s.bL, bR = s.bR;
            const c0 = s.c0, c1 = s.c1;
            let driveNow = d0, level = l0;

            for (let i = 0; i < n; i++) {
                driveNow += dd;
                let a = L[i] * driveNow;
                let b = R[i] * driveNow;
                const big = Math.max(Math.abs(a), Math.abs(b));
                if (big > largest)
                    largest = big;

                if (mode !== 0) {
                    // The pre-clip stage: the pair 81 samples back plus what the clipper takes off.
                    const pos = s.pw, q = (pos - M.PRE) & 255;
                    s.pL[pos] = a;
                    s.pR[pos] = b;
                    if (mode === 1) {
                        const xa = Math.abs(a), xb = Math.abs(b);
                        if (xa > 0.5) {
                            const shaped = M.softClip(xa);
                            if (shaped < leastClip * xa)
                                leastClip = shaped / xa;
                        }
                        if (xb > 0.5) {
                            const shaped = M.softClip(xb);
                            if (shaped < leastClip * xb)
                                leastClip = shaped / xb;
                        }
                        const cutL = s.osL.step(a, s.fnSoftL);
                        const cutR = s.osR.step(b, s.fnSoftR);
                        a = s.pL[q] + cutL;
                        b = s.pR[q] + cutR;
                    } else if (mode === 2) {
                        const am = Math.max(Math.abs(a), Math.abs(b));
                        if (am >= s.pk) {
                            s.pk = am;
                            s.hc = hold;
                        } else if (s.hc > 0) {
                            --s.hc;
                        } else {
                            s.pk -= s.pk * peakDecay;
                        }
                        s.env += (s.pk - s.env) * (s.pk > s.env ? envAttack : envRelease);

                        const lev = Math.max(s.env, 1);
                        if (am > lev) {
                            const lim = Math.max(am * M.CLIP_FLOOR, lev);
                            leastClip = Math.min(leastClip, lim / am);
                        }

                        // The oversampler's inner function sees the sample of 40 steps ago; its level glides in.
                        s.pT[pos] = lev;
                        s.from = s.tPrev;
                        s.to = s.pT[(pos - 40) & 255];
                        s.tPrev = s.to;
                        s.osP.step(b, s.fnProbe);
                        const cutL = s.osL.step(a, s.fnClip);
                        const cutR = s.osR.step(b, s.fnLink);
                        a = s.pL[q] + cutL;
                        b = s.pR[q] + cutR;
                    } else {
                        a = s.pL[q];
                        b = s.pR[q];
                    }
                    s.pw = (pos + 1) & 255;
                }

                const pos = s.w;
                bL[pos] = a;
                bL[pos + RB] = a;
                bR[pos] = b;
                bR[pos + RB] = b;
                const outL = bL[pos + RB - D];
                const outR = bR[pos + RB - D];
                s.w = (pos + 1) & RM;

                let pkL, pkR;
                if (s.tpOn) {
                    pkL = this.reading(bL, pos + RB, s.tpL, s.hvL, s.hiL, s.hq, 0, room);
                    pkR = this.reading(bR, pos + RB, s.tpR, s.hvR, s.hiR, s.hq, 2, room);
                    s.ht++;
                } else {
                    pkL = Math.abs(a);
                    pkR = Math.abs(b);
                }

                let rL = pkL <= kLo ? 1 : (pkL >= kHi ? 1 / pkL : M.kneeGain(pkL, knee));
                let rR = pkR <= kLo ? 1 : (pkR >= kHi ? 1 / pkR : M.kneeGain(pkR, knee));
                if (rL !== rR) {
                    const rMin = Math.min(rL, rR);
                    rL = rL + lambda * (rMin - rL);
                    rR = rR + lambda * (rMin - rR);
                }

                const gL = this.gainFor(s, c0, rL);
                const gR = this.gainFor(s, c1, rR);
                s.t++;

                level += dl;
                let yL = gL * outL;
                let yR = gR * outR;
                if (yL > 1) {
                    if (yL > 1.000001) safety++;
                    yL = 1;
                } else if (yL < -1) {
                    if (yL < -1.000001) safety++;
                    yL = -1;
                }
                if (yR > 1) {
                    if (yR > 1.000001) safety++;
                    yR = 1;
                } else if (yR < -1) {
                    if (yR < -1.000001) safety++;
                    yR = -1;
                }
                leastGain = Math.min(leastGain, Math.min(gL, gR));
                L[i] = yL * level;
                R[i] = yR * level;
            }

            // End of block: flush, run-away test, meters, clocks.
            if (B.tiny(s.pk))
                s.pk = 0;
            if (B.tiny(s.env))
                s.env = 0;
            const sum = c0.e + c0.slow + c0.s1 + c0.s2 + c1.e + c1.slow + c1.s1 + c1.s2
                      + s.pk + s.env + s.tpL.pa + s.tpL.pb + s.tpR.pa + s.tpR.pb + s.tPrev;
            if (!(sum > -1e12 && sum < 1e12)) {
                this.reset();
                s.dn = -1;
            }

            if (leastGain < s.grMin)
                s.grMin = leastGain;
            if (leastClip < s.clipMin)
                s.clipMin = leastClip;
            if (largest > s.inMax)
                s.inMax = largest;
            s.safety += safety;

            if (s.t > REBASE_AT)
                this.rebaseClock();
            if (s.ht > TOP_REBASE_AT || s.hq[1] > TOP_REBASE_AT || s.hq[3] > TOP_REBASE_AT)
                this.rebaseTopClock();
        }

        /** Brings the gain clock and its queue times back by whole ring turns (so every ring index
            stays where it was), the queue indices likewise. */
        rebaseClock() {
            const s = this.st;
            const shift = REBASE_AT - (REBASE_AT % s.RB);
            s.t -= shift;
            for (const c of [s.c0, s.c1]) {
                const qi = c.qi;
                for (let k = 0; k < qi.length; k++)
                    qi[k] -= shift;
                const turns = Math.floor(c.qh / s.RB) * s.RB;
                c.qh -= turns;
                c.qt -= turns;
            }
        }

        /** The top-band clock back to 0, its queue times with it, the queue indices by whole turns. */
        rebaseTopClock() {
            const s = this.st;
            const shift = s.ht;
            for (const times of [s.hiL, s.hiR])
                for (let k = 0; k < times.length; k++)
                    times[k] -= shift;
            s.ht = 0;
            for (const side of [0, 2]) {
                const turns = Math.floor(s.hq[side] / s.RB) * s.RB;
                s.hq[side] -= turns;
                s.hq[side + 1] -= turns;
            }
        }

        /** The linked transient clip of the left channel's 4x point at phase 0..3 (the right's is in
            vR); the clip level glides from `from` to `to` over the four phases. Writes the right
            channel's cut into dR and returns the left's. */
        clipStep(value, phase, from, to) {
            const s = this.st;
            const T = from + (to - from) * (phase + 1) / 4;
            const nl = value / T;
            const nr = s.vR[phase] / T;
            const ol = s.hdL.flat(nl);
            const orr = s.hdR.flat(nr);

            // The corrected outputs belong to the points of four phases ago.
            const xi = s.xi;
            const l4 = s.xl[xi], r4 = s.xr[xi], t4 = s.xt[xi];
            s.xl[xi] = nl;
            s.xr[xi] = nr;
            s.xt[xi] = T;
            s.xi = (xi + 1) & 3;

            // The louder channel is cut by its own curve; the other is turned down by the same fraction.
            let dl = ol, dr = orr;
            const floor = -(1 - M.CLIP_FLOOR);
            if (Math.abs(l4) > Math.abs(r4)) {
                let ratio = Math.abs(l4) > 1e-12 ? ol / l4 : 0;
                ratio = Math.min(0, Math.max(floor, ratio));
                dr = r4 * ratio;
            } else if (Math.abs(r4) > Math.abs(l4)) {
                let ratio = Math.abs(r4) > 1e-12 ? orr / r4 : 0;
                ratio = Math.min(0, Math.max(floor, ratio));
                dl = l4 * ratio;
            }
            s.dR[phase] = dr * t4;
            return dl * t4;
        }

        render(inputs, o) {
            super.render(inputs, o);
            const oL = o[0];
            this.measure(oL, o.length > 1 && o[1] ? o[1] : oL, oL.length);
        }

        /** The output as written: K-weighted loudness blocks and the output true peak. */
        measure(oL, oR, n) {
            const s = this.st;
            const kw1 = s.kw1, kw2 = s.kw2, z = s.z;
            for (let i = 0; i < n; i++) {
                const yl = B.filt(kw2, z[1], B.filt(kw1, z[0], oL[i]));
                const yr = B.filt(kw2, z[3], B.filt(kw1, z[2], oR[i]));
                s.ss += yl * yl;
                s.ss += yr * yr;
                if (++s.cnt >= s.sub) {
                    this.energy(s.ss / s.cnt);
                    s.ss = 0;
                    s.cnt = 0;
                }
            }
            for (const m of z)
                B.flush(m);
            if (!(s.ss >= 0 && s.ss < 1e30)) {
                s.ss = 0;
                for (const m of z)
                    m.fill(0);
            }

            let tpk = s.tpk;
            for (let i = 0; i < n; i++) {
                const rl = s.mL.run(oL[i]);
                const rr = s.mR.run(oR[i]);
                if (!(rl <= tpk))
                    tpk = rl;
                if (!(rr <= tpk))
                    tpk = rr;
            }
            if (!(tpk >= 0 && tpk < 1e9)) {
                s.mL.clear();
                s.mR.clear();
                tpk = 0;
            }
            s.tpk = tpk;
        }

        /** One closed 25 ms block's mean square e: momentary, short-term, histogram, integrated. */
        energy(e) {
            const s = this.st, E = s.E;
            E[s.ep] = e;
            s.ep = (s.ep + 1) % 120;

            let sumM = 0;
            for (let k = 1; k <= 16; k++)
                sumM += E[(s.ep - k + 120) % 120];
            let sumS = 0;
            for (let k = 0; k < 120; k++)
                sumS += E[k];
            const Mv = sumM * 0.0625;
            const Sv = sumS / 120;
            s.lufsM = Mv > 1e-20 ? 10 * Math.log10(Mv) + -0.691 : NONE;
            s.lufsS = Sv > 1e-20 ? 10 * Math.log10(Sv) + -0.691 : NONE;

            // The first entry comes with the 16th block, then every 4th: 400 ms windows, 75 % overlap.
            if (s.eFill < 16) {
                if (++s.eFill < 16)
                    return;
                s.eN = 3;
            }
            if (++s.eN < 4)
                return;
            s.eN = 0;

            if (Number.isFinite(s.lufsM) && s.lufsM >= -70) {
                const bin = Math.min(Math.floor((s.lufsM + 70) * 10), 799);
                s.hN[bin] += 1;
                s.hE[bin] += Mv;
            }
            let count = 0, total = 0;
            for (let b = 0; b < 800; b++) {
                count += s.hN[b];
                total += s.hE[b];
            }
            if (count === 0) {
                s.lufsI = NONE;
                return;
            }
            const gate = total / count * 0.1;
            let ge = 0, gc = 0;
            for (let b = 0; b < 800; b++) {
                if (s.hN[b] > 0 && s.binE[b] >= gate) {
                    ge += s.hE[b];
                    gc += s.hN[b];
                }
            }
            s.lufsI = (gc > 0 && ge > 1e-20) ? 10 * Math.log10(ge / gc) + -0.691 : NONE;
        }
    }

    registerProcessor('veyra-limit', VeyraLimit);
}
