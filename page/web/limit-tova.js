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

    /* ---- Scene: the sky and the copper rod at the ceiling. */

    var TOP = 3, BOT = -40, PAD = 18, EDGE = 26;
    var canvas = document.getElementById('scene');
    var scene = { W: 0, H: 0, dpr: 1 };

    function Y(db) {
        return PAD + (TOP - clamp(db, BOT - 10, TOP)) / (TOP - BOT) * (scene.H - PAD);
    }

    function layout() {
        if (!canvas)
            return;
        var w = canvas.clientWidth, h = canvas.clientHeight;
        if (!w || !h)
            return;
        var app = document.getElementById('app');
        var z = parseFloat(app && app.style.zoom);
        if (!isFinite(z) || z <= 0)
            z = 1;
        scene.dpr = Math.min((window.devicePixelRatio || 1) * z, 2.5);
        scene.W = w;
        scene.H = h;
        canvas.width = Math.round(w * scene.dpr);
        canvas.height = Math.round(h * scene.dpr);
    }

    function draw() {
        var g = canvas && canvas.getContext('2d');
        if (!g || !scene.W)
            return;
        var W = scene.W, H = scene.H;
        g.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
        var sky = g.createLinearGradient(0, 0, 0, H);
        sky.addColorStop(0, '#0c0b18');
        sky.addColorStop(0.55, '#1b1830');
        sky.addColorStop(1, '#2c2442');
        g.fillStyle = sky;
        g.fillRect(0, 0, W, H);
        var y = Y(face.v.ceiling);
        var hot = face.v.bypass ? 0 : show.heat;
        g.lineCap = 'round';
        g.strokeStyle = 'rgba(255,150,80,' + (0.15 + 0.5 * hot).toFixed(3) + ')';
        g.lineWidth = 9;
        g.beginPath();
        g.moveTo(EDGE, y);
        g.lineTo(W - EDGE, y);
        g.stroke();
        var rod = g.createLinearGradient(0, y - 2, 0, y + 2);
        rod.addColorStop(0, '#ffd9b0');
        rod.addColorStop(0.5, '#c9814a');
        rod.addColorStop(1, '#6b3a1c');
        g.strokeStyle = rod;
        g.lineWidth = 3.5;
        g.stroke();
    }

    window.addEventListener('resize', layout);
    window.addEventListener('qxwindow', layout);

    /* ---- Frame loop: ballistics of the meters and readouts. */

    var els = {
        mIn: document.getElementById('mIn'), mGr: document.getElementById('mGr'), mOut: document.getElementById('mOut'),
        nIn: document.getElementById('nIn'), nGr: document.getElementById('nGr'), nOut: document.getElementById('nOut'),
        rTp: document.getElementById('rTp'), rLu: document.getElementById('rLu')
    };

    function fill(el, share) {
        if (!el)
            return;
        var f = el.querySelector('i');
        if (!f) {
            f = document.createElement('i');
            el.appendChild(f);
        }
        f.style.height = (clamp(share, 0, 1) * 92).toFixed(1) + 'px';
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
    var heard = { inDb: -120, outDb: -120, lvl: -120, red: 0, tp: -120 };

    var prev = 0;
    function frame(now) {
        var dt = clamp((now - (prev || now)) / 1000, 0, 0.1);
        prev = now;
        if (!scene.W)
            layout();

        var active = HOST ? hostPlaying && now - live.last < 500 : !!(engine && engine.playing);
        var got = active && live.n > 0;
        if (got) {
            heard.inDb = dB(live.inPk);
            heard.outDb = dB(live.outPk);
            heard.lvl = dB(live.inLvl);
            heard.red = live.gr;
            heard.tp = dB(live.tpk);
        } else if (!active) {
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

        fill(els.mIn, level(show.hIn));
        fill(els.mOut, level(show.hOut));
        fill(els.mGr, show.gr / 12);
        text(els.nIn, show.hIn <= -60 ? DASH : minus(show.hIn.toFixed(1)));
        text(els.nOut, show.hOut <= -60 ? DASH : minus(show.hOut.toFixed(1)));
        text(els.nGr, show.gr > 0.05 ? minus((-show.gr).toFixed(1)) : '0.0');
        text(els.rTp, show.tpHold > -60 ? minus(show.tpHold.toFixed(1)) : DASH);
        text(els.rLu, show.lufs > -70 ? minus(show.lufs.toFixed(1)) : DASH);

        draw();
        requestAnimationFrame(frame);
    }

    layout();
    requestAnimationFrame(frame);
})();
