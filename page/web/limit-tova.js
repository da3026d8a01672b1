/* The Limit Tova face: two knobs (Gain, Ceiling), the power switch, the In, Held and Out meters,
   the true-peak and loudness readouts, and the scene "Cindral" with the ceiling as a copper rod.
   Runs last, when every element of the face exists; defines no global. */
(function () {
    'use strict';

    var MINUS = '\u2212';
    var DASH = '\u2014';

    function clamp(v, a, b) {
        return Math.max(a, Math.min(b, v));
    }

    function minus(text) {
        return String(text).replace('-', MINUS);
    }

    function dB(x) {
        return x > 1e-6 ? 20 * Math.log10(x) : -120;
    }

    function num(x) {
        return typeof x === 'number' && isFinite(x) ? x : 0;
    }

    var FIXED = {
        look: 1.5, attack: 100, release: 150, link: 100, out: 0,
        style: 'transparent', auto: true, tp: true, match: false, mix: 100
    };

    var live = { inPk: 0, outPk: 0, inLvl: 0, tpk: 0, gr: 0, lufsS: -200, n: 0, last: 0 };
    var hostPlaying = false;
    var show = { inDb: -120, outDb: -120, hIn: -120, hOut: -120, gr: 0, heat: 0, tpHold: -120, tpT: 0, lufs: -200 };
    var engine = null;
    var face;

    function takeReport(d) {
        if (!d || d.type !== 'meter')
            return;
        live.inPk = Math.max(live.inPk, num(d.inPk));
        live.outPk = Math.max(live.outPk, num(d.outPk));
        live.inLvl = Math.max(live.inLvl, num(d.inLvl));
        live.tpk = Math.max(live.tpk, num(d.tpk));
        live.gr = Math.max(live.gr, Math.max(0, num(d.gr)) + Math.max(0, num(d.clip)));
        if (typeof d.lufsS === 'number' && isFinite(d.lufsS))
            live.lufsS = d.lufsS;
        live.n += 1;
        live.last = performance.now();
    }

    function sendSettings() {
        if (!engine)
            return;
        var state = {};
        for (var k in FIXED)
            state[k] = FIXED[k];
        state.gain = face.v.gain;
        state.ceiling = face.v.ceiling;
        state.bypass = !!face.v.bypass;
        try {
            engine.post({ type: 'state', state: state });
        } catch (e) { /* the preview keeps its last settings */ }
    }

    face = window.QXTova.init({
        id: 'limit-tova',
        name: 'Limit',
        tagline: 'Limiter \u00b7 Tova',
        full: 'Veyra Limit: five styles, lookahead, release and stereo link, BS.1770 loudness metering',
        params: [
            { id: 'gain', label: 'Gain', min: 0, max: 24, def: 6,
              fmt: function (x) { return '+' + x.toFixed(1) + ' dB'; } },
            { id: 'ceiling', label: 'Ceiling', min: -12, max: 0, def: -1,
              fmt: function (x) { return minus(x.toFixed(1)) + ' dB'; } }
        ],
        onChange: function () { sendSettings(); },
        onState: function (d) {
            var x = d.x;
            if (x && typeof x === 'object' && x.type === 'meter') {
                hostPlaying = !!x.live;
                if (x.live)
                    takeReport(x);
            }
        }
    });

    var HOST = face.HOST;

    // Tests read the displayed values through a hook they install before the page loads.
    if (typeof window.__tovaProbe === 'function')
        window.__tovaProbe({ show: show, live: live });

    // Plain browser: the preview's controls in the foot, and the preview engine.
    var status = document.getElementById('tovaStatus');
    if (!HOST && status) {
        status.innerHTML =
            '<button id="play" class="tovaBtn">Play</button>' +
            '<select id="source" class="tovaBtn" aria-label="Preview sound">' +
            '<option value="loop">Drum loop</option><option value="pink">Pink noise</option>' +
            '<option value="file">Audio file\u2026</option></select>' +
            '<span id="status">Press Play</span>' +
            '<input id="monitor" type="range" min="-60" max="0" value="-12" hidden>' +
            '<input id="audioFile" type="file" accept="audio/*" hidden>';
    }
    if (!HOST && window.Veyra && typeof window.Veyra.preview === 'function') {
        try {
            var src = 'const B=(' + String(window.veyraWorkletBase) + ')();const M=(' + String(window.veyraLimitMath) +
                ')();(' + String(window.veyraLimitWorklet) + ')(B,M);';
            engine = window.Veyra.preview({
                code: src,
                name: 'veyra-limit',
                els: {
                    source: document.getElementById('source'),
                    play: document.getElementById('play'),
                    monitor: document.getElementById('monitor'),
                    status: document.getElementById('status'),
                    file: document.getElementById('audioFile')
                },
                onReady: sendSettings,
                onMessage: function (m) {
                    if (m && m.type === 'fault') {
                        var st = document.getElementById('status');
                        if (st)
                            st.textContent = 'Audio engine recovered: ' + m.message;
                    } else {
                        takeReport(m);
                    }
                }
            });
        } catch (e) {
            engine = null;
        }
        if (engine && /[?&]play\b/.test(location.search)) {
            setTimeout(function () {
                try { engine.start(); } catch (e) { /* the browser wants a click first */ }
            }, 50);
        }
    }

    /* ---- Scene "Cindral": a storm over the peaks, the ceiling a copper rod on two masts.
       The backdrop (sky, cloud banks, far range) is painted once per layout; each frame copies it
       and draws the storm, rod, glow, mist, peaks, shrines and labels over it. */

    var TOP = 3, BOT = -40, PAD = 18, EDGE = 26, COLW = 4, COLT = 0.025;
    var MAST = [0.27, 0.73];
    var BILLOW = 40;            // CSS px: radius of the billow sprite (the largest billow at the design size is 36.4)
    var BILLOWQ = 2;            // billow sprites per CSS px of radius
    var GLOWSLOTS = 4096;       // sprites of halos kept at most; past that the strip starts afresh
    var MISTR = 128;            // CSS px: radius of the mist sprite
    // CSS px: the mist's largest move from one drawing to the next. Its patches are soft and faint
    // (gradients at most 0.15 opaque, 160 px or more across), so a patch drawn up to 1 px from where
    // the time puts it differs from the exact drawing by at most 3 levels (2 at a quarter px).
    var MISTMOVE = 2;
    // The two clouds: body gradient colours (top, bottom), billow and rim colours.
    var RISING = { body0: 'rgba(150,120,235,.26)', body1: 'rgba(60,40,110,.08)', puff: 'rgba(170,150,250,.1)',
                   rim: 'rgba(190,170,255,.28)' };
    var LETOUT = { body0: 'rgba(214,204,255,.58)', body1: 'rgba(80,64,150,.16)', puff: 'rgba(236,230,255,.16)',
                   rim: 'rgba(240,236,255,.75)' };
    var canvas = document.getElementById('scene');
    var scene = {
        W: 0, H: 0, dpr: 1,
        backdrop: null,
        peaks: [], fine: null,
        ridge: null,            // ridgeAt(x / W) for x = 0, 2, 4, ... up to W
        ridgeLine: null,        // the ridge line through those points (a Path2D)
        peaks0: null, peaksRock: null, peaksLit: null, mist: null,  // pre-rendered layers and sprites, remade per layout
        peaksTop: 0,            // the device row from which the peaks' layers are drawn (see drawPeaks)
        band: null,             // the scene offscreen, for the mist's rows: { c canvas, g context, y first and h number of rows }
        n: 0, lvl: null, out: null, red: null, head: 0,
        acc: { lvl: -120, out: -120, red: 0 }, clock: 0,
        work: null,             // per-frame scratch rows of n numbers
        halos: {},              // halo gradients by colour
        strip: null,            // the glow's halos kept as a strip (see drawGlow)
        shafts: null, stones: null, rod: null,  // gradients of the masts, stones (per layout) and rod (per rod height)
        drawn: null             // the inputs of the drawing on the canvas (see changeFromDrawn), or null
    };

    /** The scene's context. Every pixel of the scene is opaque (the backdrop's sky covers it), and
        a canvas said to be so lets the page paint it without blending it over what lies beneath. */
    function sceneContext() {
        return canvas.getContext('2d', { alpha: false });
    }

    function Y(db) {
        return PAD + (TOP - clamp(db, BOT - 10, TOP)) / (TOP - BOT) * (scene.H - PAD);
    }

    /** Seeded generator: a 32-bit linear congruential sequence; each call gives a number in [0, 1). */
    function rng(seed) {
        var s = seed >>> 0;
        return function () {
            s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
            return s / 4294967296;
        };
    }

    function makePeaks(H) {
        var r = rng(41);
        var peaks = [{ x: 0.27, h: 0.36 * H, w: 0.13, lean: 1 }, { x: 0.73, h: 0.34 * H, w: 0.12, lean: 1.05 }];
        [0.04, 0.13, 0.41, 0.5, 0.59, 0.86, 0.97].forEach(function (base) {
            var x = base + 0.03 * (r() - 0.5);
            var h = H * (0.12 + 0.13 * r());
            var w = 0.05 + 0.05 * r();
            var lean = 0.75 + 0.5 * r();
            peaks.push({ x: x, h: h, w: w, lean: lean });
        });
        var fine = new Float64Array(601);
        var v = 0;
        for (var i = 0; i <= 600; i++) {
            v = 0.6 * v + (r() - 0.5);
            fine[i] = v;
        }
        scene.peaks = peaks;
        scene.fine = fine;
    }

    /** The ridge's y (CSS px) at the fraction x of the width. */
    function ridgeAt(x) {
        var H = scene.H, h = 0;
        for (var i = 0; i < scene.peaks.length; i++) {
            var p = scene.peaks[i];
            var d = x - p.x;
            var k = Math.abs(d) / (p.w * (d < 0 ? p.lean : 2 - p.lean));
            if (k < 1)
                h = Math.max(h, p.h * Math.pow(1 - k, 1.15));
        }
        var f = scene.fine[clamp(Math.round(600 * x), 0, 600)];
        return H - h - 2.2 * f * (0.5 + h / (0.4 * H));
    }

    function paintBackdrop() {
        var W = scene.W, H = scene.H;
        var b = scene.backdrop;
        if (!b)
            b = scene.backdrop = document.createElement('canvas');
        // At least 1 px, like the other layers: a canvas of no pixels throws when it is drawn.
        b.width = Math.max(1, canvas.width);
        b.height = Math.max(1, canvas.height);
        var g = b.getContext('2d');
        if (!g)
            return;
        g.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);

        var sky = g.createLinearGradient(0, 0, 0, H);
        sky.addColorStop(0, '#0c0b18');
        sky.addColorStop(0.55, '#1b1830');
        sky.addColorStop(1, '#2c2442');
        g.fillStyle = sky;
        g.fillRect(0, 0, W, H);

        var r = rng(5);
        for (var i = 0; i <= 10; i++) {
            var x = (i + 0.5) / 11 * W + 60 * (r() - 0.5);
            var y = 10 + 0.22 * H * r();
            var rx = 110 + 150 * r();
            var ry = 9 + 12 * r();
            g.save();
            g.translate(x, y);
            g.scale(1, ry / rx);
            var body = g.createRadialGradient(0, -0.25 * rx, 0, 0, 0, rx);
            body.addColorStop(0, 'rgba(6,5,12,.7)');
            body.addColorStop(0.7, 'rgba(10,9,20,.35)');
            body.addColorStop(1, 'rgba(10,9,20,0)');
            g.fillStyle = body;
            g.beginPath();
            g.arc(0, 0, rx, 0, 2 * Math.PI);
            g.fill();
            var lit = g.createRadialGradient(0, 0.55 * rx, 0, 0, 0.55 * rx, 0.7 * rx);
            lit.addColorStop(0, 'rgba(120,100,190,.16)');
            lit.addColorStop(1, 'rgba(120,100,190,0)');
            g.fillStyle = lit;
            g.fill();
            g.restore();
        }

        r = rng(77);
        var fv = 0;
        g.beginPath();
        g.moveTo(0, H);
        for (var fx = 0; fx <= W; fx += 4) {
            fv = 0.92 * fv + 3 * (r() - 0.5);
            g.lineTo(fx, 0.66 * H - 22 * Math.sin(7.1 * fx / W + 1) - 14 * Math.sin(17.3 * fx / W) + 2 * fv);
        }
        g.lineTo(W, H);
        g.closePath();
        var far = g.createLinearGradient(0, 0.5 * H, 0, H);
        far.addColorStop(0, '#2d2745');
        far.addColorStop(1, '#1a1628');
        g.fillStyle = far;
        g.fill();
    }

    /** A canvas of the scene's device resolution for w x h CSS px, its context scaled to CSS px. */
    function layer(w, h) {
        var c = document.createElement('canvas');
        c.width = Math.max(1, Math.round(w * scene.dpr));
        c.height = Math.max(1, Math.round(h * scene.dpr));
        var g = c.getContext('2d');
        if (g)
            g.setTransform(c.width / w, 0, 0, c.height / h, 0, 0);
        return { c: c, g: g };
    }

    /** A billow at radius BILLOW: its gradient scales with the radius, so one sprite, drawn
        scaled, serves every billow of a cloud. */
    function billowSprite(puff) {
        var l = layer(2 * BILLOW, 2 * BILLOW);
        if (!l.g)
            return null;
        var b = l.g.createRadialGradient(BILLOW, 0.7 * BILLOW, 0, BILLOW, BILLOW, BILLOW);
        b.addColorStop(0, puff);
        b.addColorStop(1, 'rgba(0,0,0,0)');
        l.g.fillStyle = b;
        l.g.beginPath();
        l.g.arc(BILLOW, BILLOW, BILLOW, 0, 2 * Math.PI);
        l.g.fill();
        return l.c;
    }

    /** The billow of radius r (CSS px) of a cloud style, as a sprite of its own drawn 1:1 at whole
        device pixels: { c canvas, s its side in device px, the billow's centre at s / 2 }. The radius
        goes in steps of 1 / BILLOWQ px. A billow drawn scaled and at a fraction of a pixel is
        resampled, every frame, at several times the cost of a plain copy of its pixels; these take
        it resampled once, from the same sprite, and then only move by whole pixels (at most half a
        device px from the centre, a quarter of a px off the radius: 4 to 6 levels at most where
        many billows overlap). Made on first use, for the radii the clouds reach. */
    function billowAt(style, r) {
        var key = Math.round(r * BILLOWQ), b = style.sized[key];
        if (b === undefined) {
            var rd = key / BILLOWQ * scene.dpr, side = 2 * Math.ceil(rd) + 2;
            var c = document.createElement('canvas');
            c.width = c.height = side;
            var g = c.getContext('2d');
            if (g)
                g.drawImage(style.sprite, side / 2 - rd, side / 2 - rd, 2 * rd, 2 * rd);
            b = style.sized[key] = g ? { c: c, s: side } : null;
        }
        return b;
    }

    /** The peaks in front of the storm, pre-rendered: peaks0 at no heat (rock, lit faces and ridge
        line at their base alphas); under heat, the rock alone (peaksRock) with the lit faces at
        full strength (peaksLit) drawn over it at the faces' alpha, and the ridge line stroked at
        its own. A lit layer laid over faces already lit adds less than its alpha says (by how much
        depends on the light beneath), and a thin semi-transparent line drawn whole differs from a
        layer of it at an alpha where its segments join, so each light is drawn once, at its alpha. */
    function paintPeaks() {
        var W = scene.W, H = scene.H;
        var base = layer(W, H), rock = layer(W, H), lit = layer(W, H);
        if (!base.g || !rock.g || !lit.g)
            return;
        var outline = function (c) {
            c.beginPath();
            ridgePath(c);
            c.lineTo(2 * (scene.ridge.length - 1), H);
            c.lineTo(0, H);
            c.closePath();
        };
        [base.g, rock.g].forEach(function (c) {
            outline(c);
            var fill = c.createLinearGradient(0, 0.6 * H, 0, H);
            fill.addColorStop(0, '#1d1928');
            fill.addColorStop(1, '#09080d');
            c.fillStyle = fill;
            c.fill();
        });
        [[base.g, 0.2], [lit.g, 1]].forEach(function (a) {
            var c = a[0];
            c.save();
            outline(c);
            c.clip();
            for (var i = 0; i < scene.peaks.length; i++) {
                var p = scene.peaks[i];
                var px = p.x * W, py = H - p.h, half = p.w * (2 - p.lean) * W;
                var face = c.createLinearGradient(px, py, px + 0.6 * half, py + 0.7 * p.h);
                face.addColorStop(0, 'rgba(120,104,170,' + a[1] + ')');
                face.addColorStop(1, 'rgba(120,104,170,0)');
                c.fillStyle = face;
                c.beginPath();
                c.moveTo(px, py);
                c.lineTo(px + 0.9 * half, H);
                c.lineTo(px + 0.15 * half, H);
                c.closePath();
                c.fill();
            }
            c.restore();
        });
        strokeRidge(base.g, 0.22);
        var highest = H;
        for (var i = 0; i < scene.ridge.length; i++)
            highest = Math.min(highest, scene.ridge[i]);
        scene.peaksTop = clamp(Math.floor((highest - 6) * scene.dpr), 0, canvas.height);
        scene.peaks0 = base.c;
        scene.peaksRock = rock.c;
        scene.peaksLit = lit.c;
    }

    function strokeRidge(g, alpha) {
        g.strokeStyle = 'rgba(190,170,240,' + alpha + ')';
        g.lineWidth = 1;
        g.stroke(scene.ridgeLine);
    }

    /** The mist patch i's centre y and horizontal radius (CSS px); its vertical radius is 0.32 of that. */
    function mistY(i) {
        return scene.H * (0.8 + 0.06 * Math.sin(2.3 * i));
    }

    function mistRx(i) {
        return 80 + 30 * (i % 3);
    }

    /** The offscreen scene for frames in which only the mist moved, and the band of whole device
        pixel rows that every mist patch lies in, a row more on each side (the mist drifts only
        sideways). */
    function makeMistBand() {
        var top = Infinity, bottom = -Infinity;
        for (var i = 0; i < 7; i++) {
            top = Math.min(top, mistY(i) - 0.32 * mistRx(i));
            bottom = Math.max(bottom, mistY(i) + 0.32 * mistRx(i));
        }
        var y0 = Math.max(0, Math.floor(top * scene.dpr) - 1);
        var y1 = Math.min(canvas.height, Math.ceil(bottom * scene.dpr) + 1);
        if (y1 <= y0) {
            scene.band = null;
            return;
        }
        var c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = canvas.height;
        scene.band = { c: c, g: c.getContext('2d'), y: y0, h: y1 - y0 };
    }

    function paintSprites() {
        RISING.sprite = billowSprite(RISING.puff);
        LETOUT.sprite = billowSprite(LETOUT.puff);
        RISING.sized = {};
        LETOUT.sized = {};
        var m = layer(2 * MISTR, 2 * MISTR);
        if (m.g) {
            var mist = m.g.createRadialGradient(MISTR, MISTR, 0, MISTR, MISTR, MISTR);
            mist.addColorStop(0, 'rgba(150,130,210,1)');
            mist.addColorStop(1, 'rgba(150,130,210,0)');
            m.g.fillStyle = mist;
            m.g.fillRect(0, 0, 2 * MISTR, 2 * MISTR);
        }
        scene.mist = m.c;
        var g = sceneContext();
        // The masts' shafts and the shrines' stones: horizontal gradients at fixed places.
        scene.shafts = [];
        scene.stones = [];
        scene.rod = null;
        for (var i = 0; i < MAST.length; i++) {
            var mx = Math.round(MAST[i] * scene.W) + 0.5;
            var shaft = g.createLinearGradient(mx - 2, 0, mx + 2, 0);
            shaft.addColorStop(0, '#5b4422');
            shaft.addColorStop(0.5, '#d9b673');
            shaft.addColorStop(1, '#4a361a');
            scene.shafts.push(shaft);
            [mx - 13, mx + 7].forEach(function (left) {
                var stone = g.createLinearGradient(left, 0, left + 6, 0);
                stone.addColorStop(0, '#3a3446');
                stone.addColorStop(1, '#16131e');
                scene.stones.push(stone);
            });
        }
        [RISING, LETOUT].forEach(function (c) {
            c.body = g.createLinearGradient(0, Y(TOP), 0, scene.H);
            c.body.addColorStop(0, c.body0);
            c.body.addColorStop(1, c.body1);
        });
    }

    function layout() {
        if (!canvas)
            return;
        // Layout sizes: untouched by the face's zoom or transform.
        var w = canvas.clientWidth, h = canvas.clientHeight;
        if (!w || !h)
            return;
        var app = document.getElementById('app');
        var z = parseFloat(app && app.style.zoom);
        if (!isFinite(z) || z <= 0)
            z = 1;
        laidOut = true;
        scene.dpr = Math.min((window.devicePixelRatio || 1) * z, 2.5);
        scene.W = w;
        scene.H = h;
        canvas.width = Math.round(w * scene.dpr);
        canvas.height = Math.round(h * scene.dpr);
        makePeaks(h);
        var ridge = new Float64Array(Math.floor(w / 2) + 1);
        for (var i = 0; i < ridge.length; i++)
            ridge[i] = ridgeAt(2 * i / w);
        scene.ridge = ridge;
        // The ridge line as a path of its own, stroked under heat every frame.
        scene.ridgeLine = new Path2D();
        ridgePath(scene.ridgeLine);
        scene.strip = null;
        scene.drawn = null;
        paintBackdrop();
        paintPeaks();
        paintSprites();
        makeMistBand();
    }

    /** Re-makes the history, empty, when the canvas width asks for another number of columns. */
    function fitHistory() {
        var n = Math.max(8, Math.floor((scene.W - 2 * EDGE) / COLW) + 1);
        if (n === scene.n)
            return;
        scene.n = n;
        scene.lvl = new Float64Array(n).fill(-120);
        scene.out = new Float64Array(n).fill(-120);
        scene.red = new Float64Array(n);
        scene.head = 0;
        scene.clock = 0;
        scene.acc.lvl = -120;
        scene.acc.out = -120;
        scene.acc.red = 0;
        scene.work = {
            raw: new Float64Array(n), lvl: new Float64Array(n), out: new Float64Array(n),
            ysIn: new Float64Array(n), ysOut: new Float64Array(n), took: new Float64Array(n), hot: new Float64Array(n)
        };
        scene.drawn = null;
    }

    /** One frame of history: dt in s, lvl and out in dB, red in dB of reduction. A column is
        written every 0.025 s with the frame maxima since the last one (empty while not active). */
    function historyStep(dt, lvl, out, red, active) {
        if (!scene.n)
            return;
        var acc = scene.acc;
        acc.lvl = Math.max(acc.lvl, lvl);
        acc.out = Math.max(acc.out, out);
        acc.red = Math.max(acc.red, red);
        scene.clock += dt;
        while (scene.clock >= COLT) {
            scene.clock -= COLT;
            var i = scene.head;
            scene.lvl[i] = active ? acc.lvl : -120;
            scene.out[i] = active ? acc.out : -120;
            scene.red[i] = active ? acc.red : 0;
            scene.head = (i + 1) % scene.n;
            acc.lvl = -120;
            acc.out = -120;
            acc.red = 0;
        }
    }

    function fade(k) {
        return clamp(Math.min(k, scene.n - 1 - k) / 10, 0, 1);
    }

    /** Column k (0 oldest) of a ring, smoothed into dst: the 5-column maximum (at most limit,
        at least −120), then the 7-column mean; windows cut at the ends. */
    function smooth(ring, limit, dst) {
        var n = scene.n, head = scene.head, raw = scene.work.raw;
        for (var k = 0; k < n; k++) {
            var m = -120;
            for (var j = Math.max(0, k - 2), e = Math.min(n - 1, k + 2); j <= e; j++)
                m = Math.max(m, ring[(head + j) % n]);
            raw[k] = Math.min(limit, m);
        }
        for (k = 0; k < n; k++) {
            var sum = 0, cnt = 0;
            for (j = Math.max(0, k - 3), e = Math.min(n - 1, k + 3); j <= e; j++) {
                sum += raw[j];
                cnt++;
            }
            dst[k] = sum / cnt;
        }
    }

    /** The cloud's top edge from column 0 on (the path already stands at column 0's top). */
    function cloudTop(g, ys) {
        var n = scene.n;
        for (var k = 1; k < n; k++) {
            var xa = EDGE + (k - 1) * COLW;
            g.quadraticCurveTo(xa, ys[k - 1], xa + COLW / 2, (ys[k - 1] + ys[k]) / 2);
        }
    }

    /** The cloud's top (CSS px) at each column, for the smoothed envelope env (dB). */
    function cloudTops(env, ys) {
        var n = scene.n, H = scene.H;
        for (var k = 0; k < n; k++)
            ys[k] = H - (H - Y(env[k])) * fade(k);
    }

    /** Whether any billow of a cloud is drawn: billows sway with the time. */
    function billows(ys) {
        for (var k = 2; k < scene.n - 2; k += 3)
            if (scene.H - ys[k] >= 8)
                return true;
        return false;
    }

    function cloud(g, t, ys, clipTop, style) {
        var n = scene.n, H = scene.H, k;
        g.save();
        g.beginPath();
        g.rect(0, clipTop, scene.W, H - clipTop);
        g.clip();

        g.beginPath();
        g.moveTo(EDGE, H);
        g.lineTo(EDGE, ys[0]);
        cloudTop(g, ys);
        g.lineTo(EDGE + (n - 1) * COLW, H);
        g.closePath();
        g.fillStyle = style.body;
        g.fill();

        // The billows in device px (their sprites are at device resolution); the clip stays.
        var dpr = scene.dpr;
        g.setTransform(1, 0, 0, 1, 0, 0);
        for (k = 2; k < n - 2 && style.sprite; k += 3) {
            var tall = H - ys[k];
            if (tall < 8)
                continue;
            var r = 8 + 0.1 * tall;
            var cx = EDGE + k * COLW + 1.5 * Math.sin(1.7 * k + 0.6 * t);
            var cy = ys[k] + 0.75 * r;
            var b = billowAt(style, r);
            if (b)
                g.drawImage(b.c, Math.round(cx * dpr - b.s / 2), Math.round(cy * dpr - b.s / 2), b.s, b.s);
        }
        g.setTransform(dpr, 0, 0, dpr, 0, 0);

        g.beginPath();
        g.moveTo(EDGE, ys[0]);
        cloudTop(g, ys);
        g.strokeStyle = style.rim;
        g.lineWidth = 1;
        g.stroke();
        g.restore();
    }

    function drawMasts(g, rodY) {
        for (var i = 0; i < MAST.length; i++) {
            var mx = Math.round(MAST[i] * scene.W) + 0.5;
            var sy = ridgeAt(MAST[i]);
            g.fillStyle = scene.shafts[i];
            g.fillRect(mx - 1.5, rodY, 3, sy + 6 - rodY);
            g.fillStyle = '#2a2018';
            g.fillRect(mx - 3.5, rodY + 10, 7, 4);
            g.fillStyle = '#b38a4c';
            g.fillRect(mx - 3, rodY - 2.5, 6, 5);
        }
    }

    function drawRod(g, rodY, x0, x1) {
        if (!scene.rod || scene.rod.y !== rodY) {
            var rod = g.createLinearGradient(0, rodY - 2, 0, rodY + 2);
            rod.addColorStop(0, '#f2c592');
            rod.addColorStop(0.5, '#b8713d');
            rod.addColorStop(1, '#5e3215');
            scene.rod = { y: rodY, fill: rod };
        }
        g.fillStyle = scene.rod.fill;
        g.fillRect(x0, rodY - 1.5, x1 - x0, 3);
        g.fillStyle = '#9c7b45';
        g.beginPath();
        g.arc(x0, rodY, 3, 0, 2 * Math.PI);
        g.moveTo(x1 + 3, rodY);
        g.arc(x1, rodY, 3, 0, 2 * Math.PI);
        g.fill();
    }

    /** The halo of one column colour about the rod (y = 0), in CSS px: a vertical gradient, the same
        at every x and every rod height, so one object serves every column of that colour. */
    function haloOf(g, mid) {
        return scene.halos[mid] || (scene.halos[mid] = haloGradient(g, mid));
    }

    /** A new halo gradient about y = 0 with the colour mid at its middle. */
    function haloGradient(g, mid) {
        var halo = g.createLinearGradient(0, -8, 0, 8);
        halo.addColorStop(0, 'rgba(255,120,50,0)');
        halo.addColorStop(0.5, mid);
        halo.addColorStop(1, 'rgba(255,120,50,0)');
        return halo;
    }

    /** The halo's colour at its middle, for a column at heat hot (0.02 to 1). */
    function haloColour(hot) {
        return 'rgba(240,' + Math.round(120 + 60 * hot) + ',' + Math.round(60 + 40 * hot) + ',' + (0.4 * hot).toFixed(3) + ')';
    }

    /** The glow's heat (0 to 1) at each column: the 5-column maximum of the reduction, its
        9-column mean over 6 dB, faded at the ends. */
    function glowHeat(hot) {
        var n = scene.n, head = scene.head, took = scene.work.took;
        for (var k = 0; k < n; k++) {
            var m = 0;
            for (var j = Math.max(0, k - 2), e = Math.min(n - 1, k + 2); j <= e; j++)
                m = Math.max(m, scene.red[(head + j) % n]);
            took[k] = m;
        }
        for (k = 0; k < n; k++) {
            var sum = 0, cnt = 0;
            for (j = Math.max(0, k - 4), e = Math.min(n - 1, k + 4); j <= e; j++) {
                sum += took[j];
                cnt++;
            }
            hot[k] = clamp(sum / cnt / 6, 0, 1) * fade(k);
        }
    }

    /** The glow along the rod, one column of it per history column: a halo about the rod and a
        core on it, each added ('lighter') to what lies beneath, so the order they are drawn in
        leaves the same pixels. Where a column is a whole number of device pixels wide and the
        first starts on a pixel (at window scales 75, 100, 125 and 150 %, and at 2 device pixels a
        CSS pixel; not at 90 or 110 %, where they are drawn column by column), the halos are kept
        from frame to frame as a strip: only the halos whose heat changed as the history moved on
        (the newest columns and those fading at the ends, a few dozen of some two hundred) are
        drawn into it again, each copied from a sprite of its colour drawn once, and the strip is
        added to the scene whole. A halo's pixels added to nothing and then to the scene are those
        it leaves drawn on the scene (sums of whole levels, clamped), where the browser draws a
        gradient alike wherever it lies (see gradientsStay); at a scale that puts the halo's ends
        between pixels, their partly covered rows may round to a level apart. */
    function drawGlow(g, rodY, x0) {
        var n = scene.n, heat = scene.work.hot, dpr = scene.dpr, k;
        var cw = COLW * dpr, left = (x0 - 2) * dpr;
        g.save();
        g.globalCompositeOperation = 'lighter';
        if (cw === Math.round(cw) && left === Math.round(left) && gradientsStay()) {
            haloStrip(g, rodY, x0, cw, left);
        } else {
            g.translate(0, rodY);
            for (k = 0; k < n; k++) {
                if (heat[k] >= 0.02) {
                    g.fillStyle = haloOf(g, haloColour(heat[k]));
                    g.fillRect(x0 + k * COLW - 2, -8, 4, 16);
                }
            }
            g.translate(0, -rodY);
        }
        for (k = 0; k < n; k++) {
            var hot = heat[k];
            if (hot < 0.02)
                continue;
            g.fillStyle = 'rgba(255,' + Math.round(150 + 50 * hot) + ',' + Math.round(90 + 50 * hot) + ','
                          + (0.6 * hot).toFixed(3) + ')';
            g.fillRect(x0 + k * COLW - 2, rodY - 1, 4, 2);
        }
        g.restore();
    }

    /** Whether this browser draws a gradient with the same pixels wherever it lies on whole device
        pixels: some dither gradients by their position on the canvas, and a halo copied from a
        sprite would then differ from one drawn in its place. Tried once, on a canvas of its own. */
    var gradientsStill = null;
    function gradientsStay() {
        if (gradientsStill !== null)
            return gradientsStill;
        gradientsStill = false;
        try {
            var c = document.createElement('canvas');
            c.width = c.height = 32;
            var t = c.getContext('2d');
            var halo = haloGradient(t, haloColour(0.75));
            var drawn = function (x, y) {
                t.setTransform(1, 0, 0, 1, 0, 0);
                t.clearRect(0, 0, 32, 32);
                t.setTransform(1, 0, 0, 1, x, y + 8.5);
                t.fillStyle = halo;
                t.fillRect(0, -8, 4, 16);
                return Array.prototype.join.call(t.getImageData(x, y, 4, 17).data, ',');
            };
            var here = drawn(0, 0);
            gradientsStill = [[1, 0], [0, 1], [5, 3]].every(function (d) { return drawn(d[0], d[1]) === here; });
        } catch (e) { /* drawn column by column */ }
        return gradientsStill;
    }

    /** The halos, through the strip (see drawGlow): columns cw device px wide, the first's left
        edge at device x left. The strip holds the columns in the history's own ring order, so
        that a column keeps its place in it while the history moves on, and goes onto the scene in
        two pieces, the columns from the ring's head on and those before it. */
    function haloStrip(g, rodY, x0, cw, left) {
        var n = scene.n, head = scene.head, heat = scene.work.hot, dpr = scene.dpr;
        var rod = rodY * dpr, top = Math.floor(rod - 8 * dpr);
        var s = glowStrip(cw, rod - top, Math.ceil(rod + 8 * dpr) - top);
        var lit = false;
        for (var k = 0; k < n; k++) {
            var hot = heat[k], at = (head + k) % n;
            lit = lit || hot >= 0.02;
            if (hot === s.hot[at])
                continue;
            s.hot[at] = hot;
            s.g.clearRect(at * cw, 0, cw, s.h);
            if (hot >= 0.02) {
                var sprite = haloSprite(s, x0, hot);
                s.g.drawImage(sprite.c, sprite.x, sprite.y, cw, s.h, at * cw, 0, cw, s.h);
            }
        }
        if (!lit)
            return;
        g.save();
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.drawImage(s.c, head * cw, 0, (n - head) * cw, s.h, left, top, (n - head) * cw, s.h);
        if (head)
            g.drawImage(s.c, 0, 0, head * cw, s.h, left + (n - head) * cw, top, head * cw, s.h);
        g.restore();
    }

    /** The halos' strip for columns cw device px wide, the rod at row rod (device px, from the
        strip's top) and h rows: the one kept, or a new one, empty, when any of them changed (a
        new window scale or canvas width; at a scale with fractional pixels, a rod height at
        another phase of the pixels) or its sprites are many. Its columns' heats are NaN until
        drawn. */
    function glowStrip(cw, rod, h) {
        var s = scene.strip, n = scene.n;
        if (s && s.cw === cw && s.rod === rod && s.h === h && s.hot.length === n && s.count < GLOWSLOTS)
            return s;
        s = scene.strip = { c: document.createElement('canvas'), g: null, cw: cw, rod: rod, h: h,
                            hot: new Float64Array(n).fill(NaN), sprites: {}, count: 0, atlases: [] };
        s.c.width = n * cw;
        s.c.height = h;
        s.g = s.c.getContext('2d');
        return s;
    }

    /** Where the sprite of the halo at heat hot lies: { c its atlas canvas, x, y } in device px,
        the halo drawn there once, the first time it is asked for, at the strip's phase of the
        pixels. */
    function haloSprite(s, x0, hot) {
        var mid = haloColour(hot), at = s.sprites[mid];
        if (at)
            return at;
        var i = s.count++, per = 64 * 8, a = s.atlases[Math.floor(i / per)];
        if (!a) {
            a = { c: document.createElement('canvas'), g: null };
            a.c.width = 64 * s.cw;
            a.c.height = 8 * s.h;
            a.g = a.c.getContext('2d');
            s.atlases.push(a);
        }
        at = s.sprites[mid] = { c: a.c, x: (i % 64) * s.cw, y: Math.floor((i % per) / 64) * s.h };
        // The halo's left edge (x0 - 2) on the sprite's first pixel, the rod on its row.
        a.g.setTransform(scene.dpr, 0, 0, scene.dpr, at.x - (x0 - 2) * scene.dpr, at.y + s.rod);
        a.g.fillStyle = haloOf(a.g, mid);
        a.g.fillRect(x0 - 2, -8, 4, 16);
        return at;
    }

    /** The mist's time: t to the nearest whole step, each step short enough that no patch moves
        more than MISTMOVE px in it (the fastest drifts at 0.006 · 1.8 of the width per second), so
        the frames between two steps have nothing new to draw and no patch is drawn more than half
        of MISTMOVE away from where t puts it. */
    function mistTime(t) {
        var step = MISTMOVE / (0.006 * 1.8 * scene.W);
        return Math.round(t / step) * step;
    }

    function drawMist(g, t, heat) {
        var W = scene.W;
        if (!scene.mist)
            return;
        g.save();
        g.globalAlpha = Number((0.07 + 0.08 * heat).toFixed(3));
        for (var i = 0; i < 7; i++) {
            var x = ((((0.153 * i + 0.006 * t * (1 + 0.4 * (i % 3))) % 1.2) + 1.2) % 1.2 - 0.1) * W;
            var y = mistY(i);
            var rx = mistRx(i);
            g.drawImage(scene.mist, x - rx, y - 0.32 * rx, 2 * rx, 0.64 * rx);
        }
        g.restore();
    }

    function ridgePath(g) {
        var ridge = scene.ridge;
        g.moveTo(0, ridge[0]);
        for (var i = 1; i < ridge.length; i++)
            g.lineTo(2 * i, ridge[i]);
    }

    /** The peaks over the scene. Their layers are clear above the ridge (its line's joins and the
        layers' scaling reach a few pixels at most), so they are drawn only from 6 CSS px above its
        highest point (scene.peaksTop) down: a clip on whole device rows, which leaves every pixel
        the whole layers would (drawing clear pixels changes none). */
    function drawPeaks(g, heat) {
        if (!scene.peaks0)
            return;
        var W = scene.W, H = scene.H;
        g.save();
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.beginPath();
        g.rect(0, scene.peaksTop, g.canvas.width, g.canvas.height - scene.peaksTop);
        g.clip();
        g.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
        // Below 0.001 the heat moves neither alpha (three decimals): the layer at no heat is exact.
        if (heat < 0.001) {
            g.drawImage(scene.peaks0, 0, 0, W, H);
        } else {
            g.drawImage(scene.peaksRock, 0, 0, W, H);
            g.globalAlpha = Number((0.2 + 0.25 * heat).toFixed(3));
            g.drawImage(scene.peaksLit, 0, 0, W, H);
            g.globalAlpha = 1;
            strokeRidge(g, (0.22 + 0.4 * heat).toFixed(3));
        }
        g.restore();
    }

    function drawShrines(g, heat) {
        var lintelTop = 'rgba(200,180,250,' + (0.25 + 0.4 * heat).toFixed(3) + ')';
        for (var i = 0; i < MAST.length; i++) {
            var mx = Math.round(MAST[i] * scene.W) + 0.5;
            var sy = ridgeAt(MAST[i]);
            [mx - 13, mx + 7].forEach(function (left, j) {
                g.fillStyle = scene.stones[2 * i + j];
                g.beginPath();
                g.moveTo(left, sy + 3);
                g.lineTo(left + 6, sy + 3);
                g.lineTo(left + 5.4, sy - 15);
                g.lineTo(left + 0.6, sy - 15);
                g.closePath();
                g.fill();
            });
            g.fillStyle = '#2c2737';
            g.fillRect(mx - 15, sy - 19, 30, 5);
            g.fillStyle = lintelTop;
            g.fillRect(mx - 15, sy - 19, 30, 1);
        }
    }

    function drawLabels(g, rodY, x0, x1, right) {
        g.font = '600 8.5px Montserrat, -apple-system, sans-serif';
        g.textBaseline = 'alphabetic';
        g.textAlign = 'left';
        g.fillStyle = 'rgba(224,150,90,.95)';
        g.fillText('CEILING  ' + minus(Number(face.v.ceiling).toFixed(1)) + ' dB', x0 + 4, rodY - 9);
        g.textAlign = 'right';
        g.fillStyle = face.v.bypass ? 'rgba(203,163,94,.9)' : 'rgba(236,230,255,.85)';
        g.fillText(right, x1 - 4, rodY - 9);
    }

    /** After a throw in the middle of a drawing: a save, clip or alpha it left in force would hold
        for every later frame, so the context starts again from its defaults (setting the width,
        even to the same value, does that and clears the canvas). */
    function resetScene() {
        scene.drawn = null;
        try {
            if (canvas)
                canvas.width = canvas.width;
        } catch (e) { /* the next frame draws over whatever is left */ }
    }

    /** The scene's inputs for one drawing; draw() paints from them and compares them with the
        last drawing's to skip a frame that has nothing new. */
    function frameInputs(t) {
        var heat = show.heat, work = scene.work;
        smooth(scene.lvl, TOP, work.lvl);
        smooth(scene.out, face.v.ceiling, work.out);
        cloudTops(work.lvl, work.ysIn);
        cloudTops(work.out, work.ysOut);
        glowHeat(work.hot);
        var right = face.v.bypass ? 'BYPASSED' : 'HELD  ' + minus((show.gr > 0.05 ? -show.gr : 0).toFixed(1)) + ' dB';
        return {
            t: t,
            heat: heat,
            rodY: Math.round(Y(face.v.ceiling)) + 0.5,
            mistT: mistTime(t),
            // The time sways the billows.
            swayT: billows(work.ysIn) || billows(work.ysOut) ? t : 0,
            // Everything else that depends on the heat, the ceiling and bypass, as drawn.
            looks: (heat > 0.01 ? (0.16 * heat).toFixed(3) : '-') + ' ' + (0.07 + 0.08 * heat).toFixed(3) + ' '
                   + (heat < 0.001 ? '-' : (0.2 + 0.25 * heat).toFixed(3) + ' ' + (0.22 + 0.4 * heat).toFixed(3)) + ' '
                   + (0.25 + 0.4 * heat).toFixed(3) + ' '
                   + minus(Number(face.v.ceiling).toFixed(1)) + ' ' + right,
            right: right
        };
    }

    /** How this frame differs from the drawing on the canvas: SAME (nothing to draw), MIST (only
        the mist moved) or ALL. */
    var SAME = 0, MIST = 1, ALL = 2;
    function changeFromDrawn(f) {
        var d = scene.drawn, work = scene.work;
        if (!d || d.rodY !== f.rodY || d.swayT !== f.swayT || d.looks !== f.looks)
            return ALL;
        for (var k = 0; k < scene.n; k++)
            if (d.ysIn[k] !== work.ysIn[k] || d.ysOut[k] !== work.ysOut[k] || d.hot[k] !== work.hot[k])
                return ALL;
        return d.mistT === f.mistT ? SAME : MIST;
    }

    function rememberDrawn(f) {
        var d = scene.drawn, work = scene.work;
        if (!d)
            d = scene.drawn = { ysIn: new Float64Array(scene.n), ysOut: new Float64Array(scene.n), hot: new Float64Array(scene.n) };
        d.rodY = f.rodY;
        d.swayT = f.swayT;
        d.looks = f.looks;
        d.mistT = f.mistT;
        d.ysIn.set(work.ysIn);
        d.ysOut.set(work.ysOut);
        d.hot.set(work.hot);
    }

    /** Draws the scene at t seconds, unless the canvas already shows what it would draw. A frame
        in which only the mist moved is painted offscreen and only the band of rows the mist covers
        copied onto the canvas: the page then repaints those rows alone (a drawing marks the union
        of its calls' bounds as changed, and a 'copy' the whole canvas). The offscreen canvas has
        the canvas's size and transforms, so its pixels are those the canvas would get. */
    function draw(t) {
        var g = canvas && sceneContext();
        if (!g || !scene.W || !scene.n || !scene.backdrop)
            return;
        var f = frameInputs(t);
        var change = changeFromDrawn(f);
        if (change === SAME)
            return;
        scene.drawn = null;     // until this drawing is complete
        var band = scene.band;
        if (change === MIST && band && band.g) {
            paint(band.g, f);
            g.setTransform(1, 0, 0, 1, 0, 0);
            g.globalCompositeOperation = 'source-over';     // the scene is opaque: its pixels replace the canvas's
            g.drawImage(band.c, 0, band.y, band.c.width, band.h, 0, band.y, band.c.width, band.h);
        } else {
            paint(g, f);
        }
        rememberDrawn(f);
    }

    function paint(g, f) {
        var W = scene.W, heat = f.heat, rodY = f.rodY, work = scene.work;
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.globalCompositeOperation = 'copy';
        g.drawImage(scene.backdrop, 0, 0);
        g.globalCompositeOperation = 'source-over';
        g.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);

        var x0 = EDGE, x1 = W - EDGE;

        if (heat > 0.01) {
            var glow = g.createLinearGradient(0, 0, 0, rodY);
            glow.addColorStop(0, 'rgba(120,96,200,0)');
            glow.addColorStop(1, 'rgba(150,120,230,' + (0.16 * heat).toFixed(3) + ')');
            g.fillStyle = glow;
            g.fillRect(0, 0, W, rodY);
        }

        cloud(g, f.t, work.ysIn, PAD, RISING);
        cloud(g, f.t, work.ysOut, rodY + 2.5, LETOUT);

        drawMasts(g, rodY);
        drawRod(g, rodY, x0, x1);
        drawGlow(g, rodY, x0);
        drawMist(g, f.mistT, heat);
        drawPeaks(g, heat);
        drawShrines(g, heat);
        drawLabels(g, rodY, x0, x1, f.right);
    }

    // Layout on the window events, at most once per animation frame: a scale change fires both
    // events at once, a window drag one resize per step. Events of one task are laid out together
    // when the task ends; once a layout has run since the last frame began, the next frame does it.
    var relayout = false, laidOut = false;
    function layoutSoon() {
        if (relayout)
            return;
        relayout = true;
        Promise.resolve().then(function () {
            if (laidOut)
                return;
            relayout = false;
            try {
                layout();
            } catch (e) { /* the next event or frame tries again */ }
        });
    }
    window.addEventListener('resize', layoutSoon);
    window.addEventListener('qxwindow', layoutSoon);

    // Labels drawn before their font had loaded are drawn again once it has.
    try {
        document.fonts.addEventListener('loadingdone', function () { scene.drawn = null; });
    } catch (e) { /* no font events: the labels' font is there from the start */ }

    /* ---- Frame loop: ballistics of the meters and readouts. */

    var els = {
        mIn: document.getElementById('mIn'), mGr: document.getElementById('mGr'), mOut: document.getElementById('mOut'),
        nIn: document.getElementById('nIn'), nGr: document.getElementById('nGr'), nOut: document.getElementById('nOut'),
        rTp: document.getElementById('rTp'), rLu: document.getElementById('rLu')
    };

    // Each meter's fill and the height last written to it: a frame writes a height only when it
    // changed (the meters rest, empty or still, through most frames at rest).
    function meter(el) {
        return { el: el, fill: null, height: '' };
    }
    var meters = { In: meter(els.mIn), Gr: meter(els.mGr), Out: meter(els.mOut) };

    function fill(m, share) {
        if (!m.el)
            return;
        if (!m.fill || m.fill.parentNode !== m.el) {
            m.fill = m.el.querySelector('i');
            if (!m.fill) {
                m.fill = document.createElement('i');
                m.el.appendChild(m.fill);
            }
            m.height = m.fill.style.height;
        }
        var h = (clamp(share, 0, 1) * 92).toFixed(1) + 'px';
        if (h !== m.height) {
            m.fill.style.height = h;
            m.height = h;
        }
    }

    function text(el, t) {
        if (el && el.textContent !== t)
            el.textContent = t;
    }

    function level(db) {
        return clamp((db + 60) / 60, 0, 1);
    }

    // The values of the last frame that took reports. Reports come at their own pace (about thirty
    // a second hosted, against sixty frames), so a frame without a new one while the audio is
    // active keeps them: read as silence, they made steady readings flicker (a steady 4 dB of
    // reduction read -4.0, -3.7, -3.4) and a true-peak hold ending in such a frame blank out.
    // They are kept for at most QUIET ms: a preview whose worklet stopped posting while it still
    // plays (a context the system suspended) reads as silence then, as the editor does.
    var QUIET = 500;
    // A host whose blocks are longer than the push interval leaves some pushes without a chunk
    // ("live" false) while its audio plays, so "live" false ends the display only once no live
    // report has come for this long (ms); blocks of 8192 samples at 44.1 kHz are 186 ms.
    var GAP = 200;
    var heard = { inDb: -120, outDb: -120, lvl: -120, red: 0, tp: -120 };

    var prev = 0;
    function frame(now) {
        // Asked for first, and each part of the frame swallows its own failure: a throw loses at
        // most this frame's meters or its drawing, never the loop.
        requestAnimationFrame(frame);
        try {
            faceStep(now);
        } catch (e) { /* the next frame starts afresh */ }
        try {
            draw(now / 1000);
        } catch (e) {
            resetScene();
        }
    }

    function faceStep(now) {
        var dt = clamp((now - (prev || now)) / 1000, 0, 0.1);
        prev = now;
        laidOut = false;
        if (!scene.W || relayout) {
            relayout = false;
            layout();
        }
        if (scene.W)
            fitHistory();

        var active = HOST ? live.last > 0 && now - live.last < (hostPlaying ? QUIET : GAP)
                          : !!(engine && engine.playing);
        var got = active && live.n > 0;
        if (got) {
            heard.inDb = dB(live.inPk);
            heard.outDb = dB(live.outPk);
            heard.lvl = dB(live.inLvl);
            heard.red = live.gr;
            heard.tp = dB(live.tpk);
        } else if (!active || now - live.last >= QUIET) {
            heard.inDb = heard.outDb = heard.lvl = heard.tp = -120;
            heard.red = 0;
        }
        var inDb = heard.inDb, outDb = heard.outDb, lvl = heard.lvl, red = heard.red, tp = heard.tp;
        if (got)
            show.lufs = live.lufsS;
        else if (!active)
            show.lufs = -200;
        live.inPk = live.outPk = live.inLvl = live.gr = live.tpk = live.n = 0;

        show.inDb = inDb >= show.inDb ? inDb : Math.max(inDb, show.inDb - 30 * dt);
        show.outDb = outDb >= show.outDb ? outDb : Math.max(outDb, show.outDb - 30 * dt);
        show.hIn = Math.max(show.inDb, show.hIn - 8 * dt);
        show.hOut = Math.max(show.outDb, show.hOut - 8 * dt);
        show.gr = red >= show.gr ? red : Math.max(red, 0, show.gr - 18 * dt);
        var target = red > 0 ? clamp(red / 6, 0, 1) : 0;
        var rate = red > 6 * show.heat ? 14 : 2.2;
        show.heat += (target - show.heat) * Math.min(1, dt * rate);
        if (tp > show.tpHold || now - show.tpT > 1500) {
            show.tpHold = tp;
            show.tpT = now;
        }

        fill(meters.In, level(show.hIn));
        fill(meters.Out, level(show.hOut));
        fill(meters.Gr, show.gr / 12);
        text(els.nIn, show.hIn <= -60 ? DASH : minus(show.hIn.toFixed(1)));
        text(els.nOut, show.hOut <= -60 ? DASH : minus(show.hOut.toFixed(1)));
        text(els.nGr, show.gr > 0.05 ? minus((-show.gr).toFixed(1)) : '0.0');
        text(els.rTp, show.tpHold > -60 ? minus(show.tpHold.toFixed(1)) : DASH);
        text(els.rLu, show.lufs > -70 ? minus(show.lufs.toFixed(1)) : DASH);

        historyStep(dt, lvl, outDb, red, active);
    }

    layout();
    requestAnimationFrame(frame);
})();
