/* The preview sound engine of a plain-browser page: Veyra.preview builds an engine that plays a
   source (drum loop, pink noise, an audio file, the live input, or a sound of the page's own)
   through the page's processor in an audio worklet, with a monitor level; Veyra.sounds holds the
   two built-in sound generators. Hosted, the plug-in makes the sound and the engine stands aside. */
(function () {
    'use strict';

    var Veyra = window.Veyra;
    if (!Veyra)
        return;

    // Largest audio file the preview reads (bytes). A ten-minute 16-bit 44.1 kHz stereo WAV or a
    // six-minute 24-bit 48 kHz one fits; the decoded sound is held in 32-bit floats at the
    // context's rate, so a larger file can cost the page gigabytes before it plays.
    var FILE_LIMIT = 100 * 1000 * 1000;
    var FILE_LIMIT_TEXT = '100 MB';

    var MONITOR_GLIDE = 0.02;
    var WANTS_CLICK = {};

    /* ---- Sounds. */

    // Stereo pink noise, 8 s at the context's rate, each channel at exactly -18 dBFS RMS.
    function pinkNoise(ctx) {
        var rate = ctx.sampleRate;
        var n = Math.round(8 * rate);
        var buf = ctx.createBuffer(2, n, rate);
        var target = Math.pow(10, -18 / 20);
        var x = new Float64Array(n);
        for (var c = 0; c < 2; c++) {
            var b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
            var sum = 0;
            for (var i = 0; i < n; i++) {
                var w = Math.random() * 2 - 1;
                b0 = 0.99886 * b0 + 0.0555179 * w;
                b1 = 0.99332 * b1 + 0.0750759 * w;
                b2 = 0.969 * b2 + 0.153852 * w;
                b3 = 0.8665 * b3 + 0.3104856 * w;
                b4 = 0.55 * b4 + 0.5329522 * w;
                b5 = -0.7616 * b5 - 0.016898 * w;
                var v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * w;
                b6 = 0.115926 * w;
                x[i] = v;
                sum += v * v;
            }
            var k = sum > 0 ? target / Math.sqrt(sum / n) : 0;
            var out = buf.getChannelData(c);
            for (i = 0; i < n; i++)
                out[i] = x[i] * k;
        }
        return buf;
    }

    // Two bars of 4/4 at 104 beats per minute (kick, snare, hats, bass), the same every time,
    // peaking at 0.7.
    function drumLoop(ctx) {
        var rate = ctx.sampleRate;
        var beat = 60 / 104;
        var len = Math.round(8 * beat * rate);
        var L = new Float64Array(len), R = new Float64Array(len);
        var TAU = 2 * Math.PI;

        var seed = 7;
        function draw() {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            return seed / 0x3fffffff - 1;
        }

        function lay(at, dur, pan, sound) {
            var s = Math.round(at * rate), n = Math.round(dur * rate);
            var gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
            for (var i = 0; i < n && s + i < len; i++) {
                var v = sound(i / rate);
                L[s + i] += v * gl;
                R[s + i] += v * gr;
            }
        }

        function kick(t) {
            var v = Math.sin(TAU * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95;
            if (t < 0.004)
                v += 0.3 * draw();
            return v;
        }

        function snare(t) {
            return 0.5 * draw() * Math.exp(-t / 0.085) + 0.4 * Math.sin(TAU * 190 * t) * Math.exp(-t / 0.05);
        }

        var lastHat = 0;
        function hat(a) {
            return function (t) {
                var w = draw();
                var v = w - lastHat;
                lastHat = w;
                return v * a * Math.exp(-t / 0.028);
            };
        }

        function bass(f) {
            return function (t) {
                return (Math.sin(TAU * f * t) + 0.3 * Math.sin(2 * TAU * f * t) + 0.12 * Math.sin(3 * TAU * f * t)) *
                    0.3 * Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) *
                    Math.min(1, (2 * beat - 0.02 - t) / 0.02);
            };
        }

        [0, 1.5, 2, 4, 5.5, 6, 6.75].forEach(function (b) { lay(b * beat, 0.6, 0, kick); });
        [1, 3, 5, 7].forEach(function (b) { lay(b * beat, 0.4, 0.1, snare); });
        lay(7.5 * beat, 0.3, -0.1, function (t) { return 0.5 * snare(t); });
        for (var b = 0; b < 16; b++) {
            var odd = b % 2 === 1;
            lay(b * 0.5 * beat, 0.15, odd ? 0.35 : -0.35, hat(odd ? 0.2 : 0.11));
        }
        [55, 55, 65.41, 49].forEach(function (f, i) { lay(i * 2 * beat, 2 * beat - 0.02, 0, bass(f)); });

        var peak = 0;
        for (var i = 0; i < len; i++)
            peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
        var k = peak > 0 ? 0.7 / peak : 0;
        var buf = ctx.createBuffer(2, len, rate);
        var outL = buf.getChannelData(0), outR = buf.getChannelData(1);
        for (i = 0; i < len; i++) {
            outL[i] = L[i] * k;
            outR[i] = R[i] * k;
        }
        return buf;
    }

    Veyra.sounds = { pinkNoise: pinkNoise, drumLoop: drumLoop };

    /* ---- Engine. */

    // Monitor range value (dB, -60..0) to gain: silent at -60 and below.
    function monitorGain(v) {
        v = Number(v);
        if (!(v > -60))
            return 0;
        return Math.pow(10, v / 20);
    }

    function setText(el, t) {
        if (el)
            el.textContent = t;
    }

    function errorText(e) {
        if (e && typeof e === 'object' && e.message)
            return String(e.message);
        return String(e);
    }

    // The context's rate from the address ("?rate=48000"), when it is one the preview accepts.
    function addressRate() {
        var r;
        try {
            r = Number(new URLSearchParams(window.location.search).get('rate'));
        } catch (e) {
            return 0;
        }
        return r >= 8000 && r <= 192000 ? r : 0;
    }

    // Hosted: the plug-in makes the sound. Settings go to the page's own onState, anything else to
    // the engine in the plug-in; what that engine reports can be fed back through onMessage.
    function hosted(o) {
        var done = function () { return Promise.resolve(); };
        var sub = {
            host: true,
            ctx: { sampleRate: 48000, currentTime: 0, state: 'running' },
            node: {},
            mon: null,
            src: null,
            playing: false,
            buffers: {},
            post: function (msg) {
                if (!msg || typeof msg !== 'object')
                    return;
                if (msg.type === 'state') {
                    if (typeof sub.onState === 'function')
                        sub.onState(msg.state);
                } else {
                    window.QXHost.msg(msg);
                }
            },
            feed: function (d) {
                if (o.onMessage)
                    o.onMessage(d);
            },
            ensure: done,
            start: done,
            loadFile: done,
            stop: function () {}
        };
        setTimeout(function () {
            if (o.onReady)
                o.onReady(sub);
        }, 0);
        return sub;
    }

    function preview(o) {
        o = o || {};
        if (window.QXHost && window.QXHost.active)
            return hosted(o);

        var els = o.els || {};
        var custom = o.custom || {};
        var twoInputs = o.inputs === 2;

        var engine = {
            ctx: null,
            node: null,
            mon: null,
            src: null,
            sideSrc: null,
            sideIn: null,
            stream: null,
            file: null,
            fileName: '',
            playing: false,
            buffers: {}
        };

        var building = null;        // the set-up under way (a promise), shared by every caller
        var waking = null;          // its context, made at once so a click can resume it
        var startCount = 0;         // the latest start or stop wins over one still waiting
        var fileCount = 0;          // the latest file chosen wins over one still decoding
        var reading = 0;            // the file being read that starts when read (its fileCount), or 0
        var readingText = '';       // the status shown while it is read
        var playingValue = null;    // the source value that is playing
        var playingText = '';       // the status of what plays

        function status(t) {
            setText(els.status, t);
        }

        function post(msg, transfer) {
            if (!engine.node)
                return;
            if (transfer)
                engine.node.port.postMessage(msg, transfer);
            else
                engine.node.port.postMessage(msg);
        }

        function build() {
            var AC = window.AudioContext || window.webkitAudioContext;
            var rate = addressRate();
            var ctx = rate ? new AC({ sampleRate: rate, latencyHint: 'interactive' })
                           : new AC({ latencyHint: 'interactive' });
            waking = ctx;
            var url = 'data:application/javascript;charset=utf-8,' + encodeURIComponent(String(o.code || ''));
            var loaded;
            try {
                loaded = ctx.audioWorklet.addModule(url);
            } catch (e) {
                loaded = Promise.reject(e);
            }
            return loaded.then(function () {
                var node = new AudioWorkletNode(ctx, o.name, {
                    numberOfInputs: twoInputs ? 2 : 1,
                    numberOfOutputs: 1,
                    outputChannelCount: [2],
                    channelCount: 2,
                    channelCountMode: 'explicit'
                });
                if (twoInputs) {
                    engine.sideIn = ctx.createGain();
                    engine.sideIn.connect(node, 0, 1);
                }
                var mon = ctx.createGain();
                mon.gain.value = monitorGain(els.monitor ? els.monitor.value : -12);
                node.connect(mon);
                mon.connect(ctx.destination);
                node.port.onmessage = function (e) {
                    if (o.onMessage) {
                        try { o.onMessage(e.data); } catch (err) { /* the page's own business */ }
                    }
                };
                engine.mon = mon;
                engine.ctx = ctx;
                engine.node = node;
                if (o.onReady) {
                    try { o.onReady(engine); } catch (e) { /* the page's own business */ }
                }
            }).catch(function (e) {
                // A failed set-up leaves nothing behind: the next try starts afresh.
                building = null;
                waking = null;
                engine.sideIn = null;
                try {
                    ctx.close().catch(function () { /* closed already */ });
                } catch (err) { /* closed already */ }
                throw e;
            });
        }

        function ensure() {
            if (engine.ctx)
                return Promise.resolve();
            if (!building) {
                try {
                    building = build();
                } catch (e) {
                    building = null;
                    waking = null;
                    return Promise.reject(e);
                }
            }
            return building;
        }

        // Asks the context to run while the user's gesture that called us is still current: a
        // browser may keep a new context suspended until then (WebKit does).
        function wake() {
            var ctx = engine.ctx || waking;
            if (ctx && ctx.state === 'suspended') {
                try {
                    ctx.resume().catch(function () { /* start reports it */ });
                } catch (e) { /* start reports it */ }
            }
        }

        function halt() {
            [engine.src, engine.sideSrc].forEach(function (s) {
                if (!s)
                    return;
                try { s.disconnect(); } catch (e) { /* disconnected already */ }
                try {
                    if (s.stop)
                        s.stop();
                } catch (e) { /* ended already */ }
            });
            engine.src = null;
            engine.sideSrc = null;
            if (engine.stream) {
                try {
                    engine.stream.getTracks().forEach(function (t) { t.stop(); });
                } catch (e) { /* gone already */ }
                engine.stream = null;
            }
            engine.playing = false;
            playingValue = null;
            post({ type: 'host', playing: false });
            if (els.play) {
                els.play.textContent = 'Play';
                els.play.classList.remove('on');
            }
        }

        function stop() {
            startCount++;
            halt();
            overrule();
        }

        // A start, a stop or another source chosen while a file is read wins over it: the file is
        // still kept when read, but nothing starts then, and the status no longer says it is read.
        function overrule() {
            if (!reading)
                return;
            reading = 0;
            if (els.status && els.status.textContent === readingText)
                status(engine.playing ? playingText : 'Audio idle');
        }

        function setMonitor(db) {
            var mon = engine.mon;
            if (!mon)
                return;
            mon.gain.setTargetAtTime(monitorGain(db), engine.ctx.currentTime, MONITOR_GLIDE);
        }

        function loop(buffer) {
            var s = engine.ctx.createBufferSource();
            s.buffer = buffer;
            s.loop = true;
            return s;
        }

        function optionText(value) {
            var sel = els.source;
            if (sel && sel.options) {
                for (var i = 0; i < sel.options.length; i++) {
                    if (sel.options[i].value === value)
                        return sel.options[i].textContent;
                }
            }
            return value;
        }

        function openPicker() {
            if (els.file)
                els.file.click();
        }

        function start() {
            var mine = ++startCount;
            var value = els.source ? els.source.value : 'loop';
            var ready = ensure();
            wake();
            if (value === 'file' && reading)
                return Promise.resolve();   // the file being read starts when it is read
            overrule();
            // The picker is opened here, inside the click that asked for it: a browser may refuse
            // it once the click's task is over.
            if (value === 'file' && !engine.file)
                openPicker();
            return ready.then(function () {
                if (mine !== startCount)
                    return;
                value = els.source ? els.source.value : 'loop';
                return engine.ctx.resume().catch(function (e) {
                    // Refused for want of a user's gesture (WebKit says so where Chromium waits):
                    // not a failure; a click on Play starts it.
                    throw e && e.name === 'NotAllowedError' ? WANTS_CLICK : e;
                });
            }).then(function () {
                if (mine !== startCount)
                    return;
                halt();
                var ctx = engine.ctx;
                if (value === 'input') {
                    if (els.monitor)
                        els.monitor.value = '-60';
                    engine.mon.gain.cancelScheduledValues(0);
                    engine.mon.gain.value = 0;
                    return navigator.mediaDevices.getUserMedia({
                        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false }
                    }).then(function (stream) {
                        if (mine !== startCount) {
                            stream.getTracks().forEach(function (t) { t.stop(); });
                            return;
                        }
                        engine.stream = stream;
                        engine.src = ctx.createMediaStreamSource(stream);
                        began(value, 'Live input \u00b7 monitor muted');
                    });
                }
                if (value === 'file' && !engine.file)
                    return;
                var label, main, side = null;
                if (Object.prototype.hasOwnProperty.call(custom, value) && typeof custom[value] === 'function') {
                    var made = engine.buffers[value] || (engine.buffers[value] = custom[value](ctx) || {});
                    main = made.main;
                    side = made.side || null;
                    label = optionText(value);
                } else if (value === 'file') {
                    main = engine.file;
                    label = engine.fileName;
                } else if (value === 'pink') {
                    main = engine.buffers.pink || (engine.buffers.pink = pinkNoise(ctx));
                    label = 'Pink noise';
                } else {
                    main = engine.buffers.loop || (engine.buffers.loop = drumLoop(ctx));
                    label = 'Drum loop';
                }
                var when = ctx.currentTime + 0.05;
                engine.src = loop(main);
                engine.src.start(when);
                if (side && engine.sideIn) {
                    engine.sideSrc = loop(side);
                    engine.sideSrc.connect(engine.sideIn);
                    engine.sideSrc.start(when);
                }
                began(value, label);
            }).catch(function (e) {
                if (mine !== startCount)
                    return;
                halt();
                status(e === WANTS_CLICK ? 'Press Play' : 'Audio could not start: ' + errorText(e));
            });
        }

        function began(value, label) {
            engine.src.connect(engine.node);
            if (o.tap)
                o.tap(engine);
            engine.playing = true;
            playingValue = value;
            post({ type: 'host', playing: true, ppq: 0 });
            if (els.play) {
                els.play.textContent = 'Stop';
                els.play.classList.add('on');
            }
            playingText = label + ' \u00b7 ' + (engine.ctx.sampleRate / 1000).toFixed(1) + ' kHz';
            status(playingText);
        }

        // A file that is not taken leaves what plays alone, and the menu showing it.
        function refuse(t) {
            status(t);
            if (engine.playing && els.source && playingValue !== null)
                els.source.value = playingValue;
        }

        function read(file) {
            if (typeof file.arrayBuffer === 'function')
                return file.arrayBuffer();
            return new Promise(function (resolve, reject) {
                var r = new FileReader();
                r.onload = function () { resolve(r.result); };
                r.onerror = function () { reject(r.error); };
                r.readAsArrayBuffer(file);
            });
        }

        function loadFile(file) {
            if (!file)
                return Promise.resolve();
            var mine = ++fileCount;
            overrule();
            var name = String(file.name || '');
            if (!(file.size <= FILE_LIMIT)) {
                refuse('That file is too large to preview (over ' + FILE_LIMIT_TEXT + ')');
                return Promise.resolve();
            }
            var ready = ensure();
            wake();
            reading = mine;
            readingText = 'Reading ' + name + '\u2026';
            status(readingText);
            return ready.then(function () {
                return read(file);
            }).then(function (bytes) {
                return new Promise(function (resolve, reject) {
                    // The callback form also serves browsers whose decode returns no promise.
                    var p = engine.ctx.decodeAudioData(bytes, resolve, reject);
                    if (p && p.then)
                        p.then(resolve, reject);
                });
            }).then(function (buffer) {
                if (mine !== fileCount)
                    return;
                engine.file = buffer;
                engine.fileName = name;
                if (reading !== mine)
                    return;
                reading = 0;
                if (els.source)
                    els.source.value = 'file';
                return start();
            }, function () {
                if (mine !== fileCount || reading !== mine)
                    return;
                reading = 0;
                refuse('That file could not be read as audio');
            });
        }

        engine.ensure = ensure;
        engine.post = post;
        engine.start = start;
        engine.stop = stop;
        engine.loadFile = loadFile;

        if (els.play) {
            els.play.addEventListener('click', function () {
                if (engine.playing) {
                    stop();
                    status('Audio idle');
                } else {
                    start();
                }
            });
        }
        if (els.source) {
            els.source.addEventListener('change', function () {
                if (els.source.value === 'file')
                    openPicker();
                else if (engine.playing)
                    start();
                else
                    overrule();
            });
        }
        if (els.file) {
            els.file.addEventListener('change', function () {
                var f = els.file.files && els.file.files[0];
                if (f)
                    loadFile(f);
                els.file.value = '';
            });
        }
        if (els.monitor) {
            els.monitor.addEventListener('input', function () {
                setMonitor(els.monitor.value);
            });
        }
        return engine;
    }

    Veyra.preview = preview;
})();
