'use strict';
// The plain-browser preview with the real clock: the context's rate from the address, the play
// button and the source menu, the monitor level, files (a WAV, junk, the size limit, a name made of
// markup), the two built-in sounds, double starts, races of Play, Stop, files and sources while a
// file is read, a browser that wants a click before audio, the hosted substitute, and the
// limiter's output under the ceiling while Gain and Ceiling move.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, launch, pageErrors } = require('./harness');

const env = setup({ before, after });
const browsers = {};

before(async () => {
    browsers.free = await launch(['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
                                  '--use-fake-ui-for-media-stream']);
    browsers.strict = await launch(['--autoplay-policy=document-user-activation-required']);
});

after(async () => {
    for (const b of Object.values(browsers))
        await b.close();
});

// A processor that passes its input through and reports its peaks like the limiter does, for the
// tests that are about the engine around it rather than the limiter.
const STAND_IN = `registerProcessor('veyra-limit', class extends AudioWorkletProcessor {
    constructor() {
        super();
        this.ready = false;
        this.n = 0;
        this.pk = 0;
        this.port.onmessage = (e) => {
            if (e.data && e.data.type === 'state')
                this.ready = true;
            if (e.data && e.data.type === 'fail')
                this.port.postMessage({ type: 'fault', message: e.data.message });
        };
    }
    process(inputs, outputs) {
        const i = inputs[0], o = outputs[0];
        for (let c = 0; c < o.length; c++) {
            const s = i[c] || i[0];
            if (!s)
                continue;
            o[c].set(s);
            for (let k = 0; k < s.length; k++)
                this.pk = Math.max(this.pk, Math.abs(s[k]));
        }
        this.n += o[0].length;
        if (this.n >= 512) {
            if (this.ready)
                this.port.postMessage({ type: 'meter', inPk: this.pk, outPk: this.pk, gr: 0, clip: 0, lufsS: -20 });
            this.n = 0;
            this.pk = 0;
        }
        return true;
    }
});`;
const BROKEN = 'throw new Error("no such processor here");';

// Installed before the page's scripts: counts contexts, worklet nodes, gain nodes and buffer
// starts, records what goes out through message ports and every text the status line shows,
// taps the worklet node's output (largest magnitude per block), counts file reads, and, when
// asked, loads a stand-in processor instead of the page's own module.
function instrument(o) {
    const A = window.__audio = { contexts: [], nodes: [], gains: [], starts: 0, posts: [], taps: [],
                                 reads: 0, texts: [], statusElements: 0, dialogs: 0, states: [],
                                 click: 0, built: 0, meters: [], when: [], pickers: [], held: {} };
    window.addEventListener('click', (e) => {
        if (e.isTrusted && !A.click)
            A.click = performance.now();
    }, true);
    const AC = window.AudioContext;
    window.AudioContext = class extends AC {
        constructor(...a) {
            super(...a);
            A.contexts.push(this);
            A.states.push([performance.now(), this.state]);
            this.addEventListener('statechange', () => A.states.push([performance.now(), this.state]));
        }
    };
    const WN = window.AudioWorkletNode;
    window.AudioWorkletNode = class extends WN {
        constructor(ctx, name, opts) {
            super(ctx, name, opts);
            A.nodes.push({ name, opts: JSON.parse(JSON.stringify(opts || {})) });
            A.built = performance.now();
            A.node = this;
            this.port.addEventListener('message', (e) => {
                if (e.data && e.data.type === 'meter')
                    A.meters.push([performance.now(), e.data]);
            });
            const rec = ctx.createScriptProcessor(1024, 2, 2);
            rec.onaudioprocess = (e) => {
                let m = 0;
                for (let c = 0; c < 2; c++) {
                    const d = e.inputBuffer.getChannelData(c);
                    for (let k = 0; k < d.length; k++)
                        m = Math.max(m, Math.abs(d[k]));
                }
                A.taps.push(m);
            };
            this.connect(rec);
            rec.connect(ctx.destination);
        }
    };
    const createGain = BaseAudioContext.prototype.createGain;
    BaseAudioContext.prototype.createGain = function () {
        const g = createGain.call(this);
        A.gains.push(g);
        return g;
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...a) {
        A.starts++;
        A.when.push([a[0], this.context.currentTime]);
        return start.apply(this, a);
    };
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (m, ...rest) {
        A.posts.push(JSON.parse(JSON.stringify(m)));
        return post.call(this, m, ...rest);
    };
    const arrayBuffer = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
        A.reads++;
        return arrayBuffer.call(this);
    };
    const readAs = FileReader.prototype.readAsArrayBuffer;
    FileReader.prototype.readAsArrayBuffer = function (b) {
        A.reads++;
        return readAs.call(this, b);
    };
    // Each time a file picker is asked for: the event being handled then ("click play"), or null
    // when it is asked for after the event's own task.
    const inputClick = HTMLInputElement.prototype.click;
    HTMLInputElement.prototype.click = function () {
        if (this.type === 'file')
            A.pickers.push(window.event ? window.event.type + ' ' + window.event.target.id : null);
        return inputClick.call(this);
    };
    if (o.gate) {
        // Each decode waits until the test releases it by the name of its file (A.names maps a
        // file's length in bytes to its name).
        const decode = BaseAudioContext.prototype.decodeAudioData;
        A.names = {};
        BaseAudioContext.prototype.decodeAudioData = function (bytes, ok, fail) {
            const name = A.names[bytes.byteLength];
            const done = decode.call(this, bytes);
            done.catch(() => {});
            const p = new Promise((release) => { A.held[name] = release; }).then(() => done);
            if (ok || fail)
                p.then(ok, fail);
            return p;
        };
    }
    window.alert = () => { A.dialogs++; };
    if (o.refuse) {
        // As WebKit does: a context may not be resumed before the user has clicked.
        const resume = AudioContext.prototype.resume;
        AudioContext.prototype.resume = function () {
            return A.click ? resume.call(this) : Promise.reject(new DOMException('no gesture yet', 'NotAllowedError'));
        };
    }
    if (o.module) {
        const url = 'data:application/javascript;charset=utf-8,' + encodeURIComponent(o.module);
        const addModule = AudioWorklet.prototype.addModule;
        AudioWorklet.prototype.addModule = function () {
            return addModule.call(this, url);
        };
    }
    if (o.hosted) {
        window.__sent = [];
        window.__JUCE__ = { backend: {
            emitEvent(id, payload) { window.__sent.push({ id, payload: JSON.parse(JSON.stringify(payload)) }); },
            addEventListener() {}
        } };
    }
    document.addEventListener('DOMContentLoaded', () => {
        const s = document.getElementById('status');
        if (!s)
            return;
        new MutationObserver(() => {
            A.texts.push(s.textContent);
            A.statusElements += s.children.length;
        }).observe(s, { childList: true, subtree: true, characterData: true });
    });
}

// Opens the page with the real clock. Options: search (address query), module (worklet code
// loaded instead of the page's own), hosted (a stand-in bridge), refuse (resuming a context
// before the first click fails), gate (decodes wait to be released).
async function open(browser, opts = {}) {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const errors = pageErrors(page);
    page.on('dialog', (d) => {
        errors.push('dialog ' + d.message());
        d.dismiss().catch(() => {});
    });
    await page.addInitScript(instrument, { module: opts.module || null, hosted: !!opts.hosted, refuse: !!opts.refuse,
                                           gate: !!opts.gate });
    await page.goto(env.url + 'index.html' + (opts.search || ''));
    return { context, page, errors };
}

const audio = (page) => page.evaluate(() => {
    const A = window.__audio;
    return { contexts: A.contexts.length, nodes: A.nodes.length, starts: A.starts, reads: A.reads,
             texts: A.texts.slice(), statusElements: A.statusElements, dialogs: A.dialogs,
             rate: A.contexts.length ? A.contexts[A.contexts.length - 1].sampleRate : 0,
             state: A.contexts.length ? A.contexts[A.contexts.length - 1].state : '' };
});
const hostPosts = (page) => page.evaluate(() => window.__audio.posts.filter((m) => m && m.type === 'host'));
const text = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000, polling: 20 });
const statusIs = (page, t) => until(page, (x) => document.getElementById('status').textContent === x, t);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function button(page) {
    return page.evaluate(() => {
        const b = document.getElementById('play');
        return { text: b.textContent, on: b.classList.contains('on') };
    });
}

// A 16-bit PCM WAV file: stereo, a 440 Hz tone at half scale.
function wav(seconds, rate) {
    const n = Math.round(seconds * rate);
    const data = Buffer.alloc(n * 4);
    for (let i = 0; i < n; i++) {
        const v = Math.round(0.5 * 32767 * Math.sin(2 * Math.PI * 440 * i / rate));
        data.writeInt16LE(v, 4 * i);
        data.writeInt16LE(v, 4 * i + 2);
    }
    const h = Buffer.alloc(44);
    h.write('RIFF', 0);
    h.writeUInt32LE(36 + data.length, 4);
    h.write('WAVE', 8);
    h.write('fmt ', 12);
    h.writeUInt32LE(16, 16);
    h.writeUInt16LE(1, 20);
    h.writeUInt16LE(2, 22);
    h.writeUInt32LE(rate, 24);
    h.writeUInt32LE(rate * 4, 28);
    h.writeUInt16LE(4, 32);
    h.writeUInt16LE(16, 34);
    h.write('data', 36);
    h.writeUInt32LE(data.length, 40);
    return Buffer.concat([h, data]);
}

async function pick(page, files, how) {
    const chooser = page.waitForEvent('filechooser', { timeout: 10000 });
    await how();
    await (await chooser).setFiles(files);
}

test('the address sets the preview\'s rate; a rate out of range leaves the browser\'s own', async () => {
    const cases = [['?rate=48000', 48000, 'Drum loop \u00b7 48.0 kHz'], ['?rate=44100', 44100, 'Drum loop \u00b7 44.1 kHz'],
                   ['?rate=8000', 8000, 'Drum loop \u00b7 8.0 kHz'], ['?rate=5000', 44100, 'Drum loop \u00b7 44.1 kHz'],
                   ['?rate=250000', 44100, 'Drum loop \u00b7 44.1 kHz'], ['?rate=fast', 44100, 'Drum loop \u00b7 44.1 kHz'],
                   ['', 44100, 'Drum loop \u00b7 44.1 kHz']];
    for (const [search, rate, status] of cases) {
        const { context, page, errors } = await open(browsers.free, { search, module: STAND_IN });
        assert.equal(await text(page, '#status'), 'Press Play');
        await page.click('#play');
        await statusIs(page, status);
        const a = await audio(page);
        assert.equal(a.rate, rate, search);
        assert.deepEqual(await button(page), { text: 'Stop', on: true });
        assert.deepEqual(errors, [], search);
        await context.close();
    }
});

test('Play, Stop, a change of source (stop is posted before start) and a reported fault', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN });
    await page.click('#play');
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    // The worklet node: one input, one stereo output, two channels per input, explicit.
    const a = await page.evaluate(() => window.__audio.nodes);
    assert.deepEqual(a, [{ name: 'veyra-limit', opts: { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
                                                         channelCount: 2, channelCountMode: 'explicit' } }]);
    // Its settings went out before the song started.
    const posts = await page.evaluate(() => window.__audio.posts);
    assert.equal(posts[0].type, 'state');
    assert.deepEqual(Object.assign({}, posts[0].state), {
        look: 1.5, attack: 100, release: 150, link: 100, out: 0, style: 'transparent', auto: true, tp: true,
        match: false, mix: 100, gain: 6, ceiling: -1, bypass: false });
    assert.deepEqual(await hostPosts(page), [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);

    await page.evaluate(() => { window.__audio.posts.length = 0; });
    await page.selectOption('#source', 'pink');
    await statusIs(page, 'Pink noise \u00b7 44.1 kHz');
    assert.deepEqual(await hostPosts(page), [{ type: 'host', playing: false }, { type: 'host', playing: true, ppq: 0 }]);
    assert.equal((await audio(page)).starts, 2);

    // A fault the processor reports is shown, as text, and the sound goes on.
    await page.evaluate(() => window.__audio.node.port.postMessage({ type: 'fail', message: '<b>bad</b> state' }));
    await statusIs(page, 'Audio engine recovered: <b>bad</b> state');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#status *').length), 0);
    assert.deepEqual(await button(page), { text: 'Stop', on: true });

    await page.evaluate(() => { window.__audio.posts.length = 0; });
    await page.click('#play');
    assert.equal(await text(page, '#status'), 'Audio idle');
    assert.deepEqual(await button(page), { text: 'Play', on: false });
    assert.deepEqual(await hostPosts(page), [{ type: 'host', playing: false }]);

    // Idle, a change of source only chooses; Play then plays it.
    await page.selectOption('#source', 'loop');
    await pause(150);
    assert.equal(await text(page, '#status'), 'Audio idle');
    await page.click('#play');
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    const b = await audio(page);
    assert.equal(b.contexts, 1);
    assert.equal(b.nodes, 1);
    assert.equal(b.starts, 3);
    assert.deepEqual(errors, []);
    await context.close();
});

test('two starts at once share one set-up: one context, one node, one source, no error', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN });
    await page.evaluate(() => {
        const b = document.getElementById('play');
        b.click();
        b.click();
    });
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    await pause(200);
    const a = await audio(page);
    assert.deepEqual([a.contexts, a.nodes, a.starts], [1, 1, 1]);
    assert.ok(!a.texts.some((t) => /could not/.test(t)), a.texts.join(' | '));
    assert.deepEqual(await button(page), { text: 'Stop', on: true });
    // The song was started once.
    assert.deepEqual((await hostPosts(page)).filter((m) => m.playing), [{ type: 'host', playing: true, ppq: 0 }]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a browser that wants a click before audio: "?play" waits, and a click on Play starts it', async () => {
    // Chromium keeps the context suspended until the click; a browser that refuses to resume it
    // before then (WebKit) is played by the stand-in for resume. Nothing here may run script in the
    // page before the click: the driver's own evaluations count as a user's gesture. The page logs
    // its context's states and the first click itself.
    for (const refuse of [false, true])
        await clickFirst(refuse);
});

async function clickFirst(refuse) {
    const { context, page, errors } = await open(browsers.strict, { search: '?play', module: STAND_IN, refuse });
    await pause(800);
    await page.click('#play');
    await until(page, () => document.getElementById('status').textContent === 'Drum loop \u00b7 44.1 kHz');
    await until(page, () => window.__audio.taps.some((m) => m > 0.1));
    const log = await page.evaluate(() => ({ states: window.__audio.states, click: window.__audio.click,
                                             built: window.__audio.built, texts: window.__audio.texts }));
    assert.ok(log.built < log.click, 'the node was made before the click (by "?play")');
    const before = log.states.filter(([t]) => t < log.click).map(([, s]) => s);
    const after = log.states.filter(([t]) => t >= log.click).map(([, s]) => s);
    assert.deepEqual(before, ['suspended'], 'until the click the context waits (refused ' + refuse + ')');
    assert.deepEqual(after, ['running']);
    assert.deepEqual(log.texts.filter((t) => t !== 'Drum loop \u00b7 44.1 kHz' && t !== 'Press Play'), [], 'no other status');
    const a = await audio(page);
    assert.deepEqual([a.contexts, a.nodes, a.starts, a.state], [1, 1, 1, 'running']);
    assert.deepEqual(await button(page), { text: 'Stop', on: true });
    assert.deepEqual(errors, []);
    await context.close();
}

test('a file chosen before any click, where resuming needs one: it waits for Play, then plays', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN, refuse: true });
    await pick(page, { name: 'tone.wav', mimeType: 'audio/wav', buffer: wav(0.5, 44100) },
               () => page.evaluate(() => document.getElementById('audioFile').click()));
    await until(page, () => window.__audio.texts.includes('Press Play'));
    let a = await audio(page);
    assert.deepEqual(a.texts, ['Reading tone.wav\u2026', 'Press Play']);
    assert.equal(a.starts, 0);
    await page.click('#play');
    await statusIs(page, 'tone.wav \u00b7 44.1 kHz');
    a = await audio(page);
    assert.deepEqual([a.contexts, a.nodes, a.starts], [1, 1, 1]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('races of Play, Stop, files and sources: the latest wins over a file still being read', async () => {
    // Each race runs on an engine of its own, its audio graph made first. Steps: "play" clicks Play
    // (Stop while playing), "stop" stops from the script, "pink" / "file" choose from the menu
    // ("file" opens the picker), "A" / "B" choose that file, "none" loads no file, "release X" lets
    // the decode of X end; the words of one step happen in one task. Each step is left to settle
    // before the next. A file is kept when read even where it does not start.
    const races = [
        ['Play, then Stop at once', ['play stop'], [false, 'Press Play', 0, 'loop', 0]],
        ['a new source, then Stop at once', ['play', 'pink play'], [false, 'Audio idle', 1, 'pink', 0]],
        ['Stop while a file is read', ['play', 'A', 'play', 'release A'], [false, 'Audio idle', 1, 'loop', 0]],
        ['stop, idle, while a file is read', ['A', 'stop', 'release A'], [false, 'Audio idle', 0, 'loop', 0]],
        ['file A, then B, B read first', ['play', 'A', 'B', 'release B', 'release A'], [true, 'B.wav \u00b7 44.1 kHz', 2, 'file', 0]],
        ['file A, then B, A read first', ['play', 'A', 'B', 'release A', 'release B'], [true, 'B.wav \u00b7 44.1 kHz', 2, 'file', 0]],
        ['another source while a file is read', ['play', 'A', 'pink', 'release A'], [true, 'Pink noise \u00b7 44.1 kHz', 2, 'pink', 0]],
        ['another source, idle, while a file is read', ['A', 'pink', 'release A'], [false, 'Audio idle', 0, 'pink', 0]],
        ['Play of the drum loop while a file is read', ['A', 'play', 'release A'], [true, 'Drum loop \u00b7 44.1 kHz', 1, 'loop', 0]],
        ['Play of the file source while its file is read', ['file', 'A', 'play', 'release A'], [true, 'A.wav \u00b7 44.1 kHz', 1, 'file', 1]],
        ['no file while a file is read', ['A', 'none', 'release A'], [true, 'A.wav \u00b7 44.1 kHz', 1, 'file', 0]],
        ['Stop while a file is read, then Play: the file was kept', ['play', 'file', 'A', 'play', 'release A', 'play'],
         [true, 'A.wav \u00b7 44.1 kHz', 2, 'file', 1]]
    ];
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN, gate: true });
    const files = { A: wav(0.2, 44100).toString('base64'), B: wav(0.3, 44100).toString('base64') };
    const result = {}, wanted = {};
    for (const [what, steps, want] of races) {
        const got = await page.evaluate(async ([steps, files]) => {
            const A = window.__audio;
            const make = (tag, props) => Object.assign(document.createElement(tag), props);
            const source = make('select', {});
            for (const [v, t] of [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026']])
                source.appendChild(make('option', { value: v, textContent: t }));
            let pickers = 0;
            const els = { source, play: make('button', { textContent: 'Play' }), status: make('span', { textContent: 'Press Play' }),
                          file: make('input', { type: 'file', click: () => { pickers++; } }) };
            const bytes = {};
            for (const [name, b64] of Object.entries(files)) {
                bytes[name] = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                A.names[bytes[name].length] = name + '.wav';
            }
            const e = Veyra.preview({ code: '', name: 'veyra-limit', els });
            await e.ensure();
            const starts = A.starts;
            const settle = () => new Promise((r) => setTimeout(r, 120));
            const act = {
                play: () => els.play.click(),
                stop: () => e.stop(),
                none: () => e.loadFile(undefined),
                pink: () => { source.value = 'pink'; source.dispatchEvent(new Event('change')); },
                file: () => { source.value = 'file'; source.dispatchEvent(new Event('change')); },
                A: () => choose('A'),
                B: () => choose('B')
            };
            function choose(name) {
                const t = new DataTransfer();
                t.items.add(new File([bytes[name]], name + '.wav', { type: 'audio/wav' }));
                els.file.files = t.files;
                els.file.dispatchEvent(new Event('change'));
            }
            for (const step of steps) {
                const [word, name] = step.split(' ');
                if (word === 'release') {
                    for (let i = 0; i < 200 && !A.held[name + '.wav']; i++)
                        await new Promise((r) => setTimeout(r, 10));
                    if (!A.held[name + '.wav'])
                        throw new Error('no decode of ' + name + ' in ' + steps.join(', '));
                    A.held[name + '.wav']();
                    delete A.held[name + '.wav'];
                } else {
                    step.split(' ').forEach((w) => act[w]());
                }
                await settle();
            }
            const out = [e.playing, els.status.textContent, A.starts - starts, source.value, pickers];
            e.stop();
            if (e.ctx)
                await e.ctx.close();
            return out;
        }, [steps, files]);
        result[what] = got;
        wanted[what] = want;
    }
    // Final playing state, status, sources started, the menu's value, pickers asked for.
    assert.deepEqual(result, wanted);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a processor that cannot be loaded: the status says why, and Play tries again afresh', async () => {
    const { context, page } = await open(browsers.free, { module: BROKEN });
    await page.click('#play');
    await until(page, () => /^Audio could not start: /.test(document.getElementById('status').textContent));
    assert.deepEqual(await button(page), { text: 'Play', on: false });
    await page.click('#play');
    await until(page, () => window.__audio.texts.filter((t) => /^Audio could not start: /.test(t)).length === 2);
    const a = await audio(page);
    assert.equal(a.contexts, 2);
    assert.equal(a.starts, 0);
    assert.equal(await page.evaluate(() => window.__audio.contexts[0].state), 'closed');
    await context.close();
});

test('the monitor level: silent at -60 dB, 10^(dB/20) above, reached by a glide', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN });
    const got = await page.evaluate(async () => {
        const made = [];
        for (const v of ['-60', '-59.5', '-30', '-12', '0']) {
            const r = document.createElement('input');
            r.type = 'range';
            r.min = '-60';
            r.max = '0';
            r.step = 'any';
            r.value = v;
            const e = Veyra.preview({ code: '', name: 'veyra-limit', els: { monitor: r } });
            await e.ensure();
            made.push([Number(v), e.mon.gain.value]);
            await e.ctx.close();
        }
        return made;
    });
    for (const [v, g] of got) {
        const want = v <= -60 ? 0 : Math.fround(Math.pow(10, v / 20));
        assert.equal(g, want, v + ' dB');
    }

    // The face's monitor: -12 dB at first; moved, it glides there with a 20 ms time constant.
    await page.click('#play');
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    const mon = () => page.evaluate(() => window.__audio.gains[window.__audio.gains.length - 1].gain.value);
    assert.equal(await mon(), Math.fround(Math.pow(10, -12 / 20)));
    await page.evaluate(() => {
        const m = document.getElementById('monitor');
        m.value = '-60';
        m.dispatchEvent(new Event('input'));
    });
    const early = await mon();
    assert.ok(early > 0.01, 'no jump: ' + early);
    await pause(400);
    assert.ok(await mon() < 1e-5);
    await page.evaluate(() => {
        const m = document.getElementById('monitor');
        m.value = '0';
        m.dispatchEvent(new Event('input'));
    });
    await pause(400);
    assert.ok(Math.abs(await mon() - 1) < 1e-4);
    assert.deepEqual(errors, []);
    await context.close();
});

test('audio files: the picker, a WAV under its name, junk, the size limit, a name made of markup', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN });
    // The file source with no file loaded opens the picker and plays nothing (the picker is
    // dismissed each time).
    await pick(page, [], () => page.selectOption('#source', 'file'));
    await pick(page, [], () => page.click('#play'));
    await until(page, () => window.__audio.contexts.length === 1);
    await pause(200);
    assert.equal((await audio(page)).starts, 0);
    assert.deepEqual(await button(page), { text: 'Play', on: false });
    // Both pickers were asked for inside the event itself, where a browser still grants them.
    assert.deepEqual(await page.evaluate(() => window.__audio.pickers), ['change source', 'click play']);

    // The drum loop plays; a file over the limit is refused before it is read, and the loop goes on.
    await page.selectOption('#source', 'loop');
    await page.click('#play');
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    await page.evaluate(() => {
        const input = document.getElementById('audioFile');
        const t = new DataTransfer();
        t.items.add(new File([new Uint8Array(100 * 1000 * 1000 + 1)], 'long.wav', { type: 'audio/wav' }));
        input.files = t.files;
        input.dispatchEvent(new Event('change'));
    });
    let a = await audio(page);
    assert.equal(await text(page, '#status'), 'That file is too large to preview (over 100 MB)');
    assert.equal(a.reads, 0);
    assert.equal(a.starts, 1);
    assert.deepEqual(await button(page), { text: 'Stop', on: true });
    assert.equal(await page.evaluate(() => document.getElementById('audioFile').value), '');

    // Junk chosen from the menu is refused with the reason; the loop goes on and the menu shows it.
    const junk = { name: 'junk.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF, but not really audio'.repeat(40)) };
    await pick(page, junk, () => page.selectOption('#source', 'file'));
    await statusIs(page, 'That file could not be read as audio');
    assert.equal(await page.evaluate(() => document.getElementById('source').value), 'loop');
    assert.equal((await audio(page)).starts, 1);
    assert.deepEqual(await button(page), { text: 'Stop', on: true });

    // A WAV whose name is markup plays under that name, shown as text.
    const name = '<img src=x onerror=alert(1)>.wav';
    await pick(page, { name, mimeType: 'audio/wav', buffer: wav(0.5, 44100) },
               () => page.selectOption('#source', 'file'));
    await statusIs(page, name + ' \u00b7 44.1 kHz');
    a = await audio(page);
    assert.ok(a.texts.includes('Reading ' + name + '\u2026'), a.texts.join(' | '));
    assert.equal(a.starts, 2);
    assert.equal(await page.evaluate(() => document.getElementById('source').value), 'file');
    await until(page, () => window.__audio.taps.slice(-4).some((m) => Math.abs(m - 0.5) < 0.01));

    // Junk again, while the file plays: the tone goes on. (The menu already says "file", so the
    // picker is opened as its own.)
    const picker = () => page.evaluate(() => document.getElementById('audioFile').click());
    await pick(page, junk, picker);
    await statusIs(page, 'That file could not be read as audio');
    a = await audio(page);
    assert.equal(a.starts, 2);
    assert.deepEqual(await button(page), { text: 'Stop', on: true });
    await page.evaluate(() => { window.__audio.taps.length = 0; });
    await until(page, () => window.__audio.taps.length > 4 && window.__audio.taps.slice(-4).every((m) => Math.abs(m - 0.5) < 0.01));

    // The same file chosen again is taken again (the input was cleared).
    await pick(page, { name, mimeType: 'audio/wav', buffer: wav(0.5, 44100) }, picker);
    await statusIs(page, name + ' \u00b7 44.1 kHz');
    a = await audio(page);
    assert.equal(a.starts, 3);
    assert.equal(a.statusElements, 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.equal(a.dialogs, 0);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the drum loop is the same every time; pink noise differs every time at -18 dBFS RMS', async () => {
    const { context, page, errors } = await open(browsers.free);
    const loops = await page.evaluate(() => [48000, 44100].map((rate) => {
        const c = new OfflineAudioContext(2, 1, rate);
        const a = Veyra.sounds.drumLoop(c), b = Veyra.sounds.drumLoop(c);
        let peak = 0, same = a.length === b.length && a.sampleRate === rate, panned = false;
        for (let ch = 0; ch < 2; ch++) {
            const x = a.getChannelData(ch), y = b.getChannelData(ch), other = a.getChannelData(1 - ch);
            for (let i = 0; i < x.length; i++) {
                peak = Math.max(peak, Math.abs(x[i]));
                same = same && x[i] === y[i];
                panned = panned || x[i] !== other[i];
            }
        }
        return { rate, length: a.length, channels: a.numberOfChannels, peak, same, panned,
                 first: [a.getChannelData(0)[0], a.getChannelData(1)[0]] };
    }));
    assert.deepEqual(loops.map((l) => [l.rate, l.length, l.channels, l.peak, l.same, l.panned]),
                     [[48000, 221538, 2, Math.fround(0.7), true, true], [44100, 203538, 2, Math.fround(0.7), true, true]]);
    // The first sample holds the first kick's first draw and the first hat's, which comes after every
    // draw of the seven kicks' clicks (4 ms each) and the five snares (0.4 s each; the last, 0.3 s long, is cut by the loop's end);
    // the hat sits at pan -0.35, so the right channel takes 0.65 of it.
    let seed = 7;
    const draw = () => {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return seed / 0x3fffffff - 1;
    };
    for (const l of loops) {
        const beat = 60 / 104;
        let clicks = 0;
        while (clicks / l.rate < 0.004)
            clicks++;
        const lastSnare = Math.min(Math.round(0.3 * l.rate), l.length - Math.round(7.5 * beat * l.rate));
        const before = 7 * clicks + 4 * Math.round(0.4 * l.rate) + lastSnare - 1;
        seed = 7;
        const kick = 0.3 * draw();
        for (let i = 0; i < before; i++)
            draw();
        const hat = 0.11 * draw();
        const want = (kick + hat) / (kick + 0.65 * hat);
        assert.ok(Math.abs(l.first[0] / l.first[1] - want) < 1e-5, l.rate + ': ' + l.first + ' vs ratio ' + want);
    }

    const pink = await page.evaluate(() => {
        const c = new OfflineAudioContext(2, 1, 44100);
        const a = Veyra.sounds.pinkNoise(c), b = Veyra.sounds.pinkNoise(c);
        const rms = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / x.length);
        let differ = 0;
        const a0 = a.getChannelData(0), b0 = b.getChannelData(0), a1 = a.getChannelData(1);
        for (let i = 0; i < a0.length; i++)
            differ += a0[i] !== b0[i] && a0[i] !== a1[i] ? 1 : 0;
        return { length: a.length, channels: a.numberOfChannels, differ,
                 rms: [a, b].map((x) => [rms(x.getChannelData(0)), rms(x.getChannelData(1))]) };
    });
    assert.equal(pink.length, 8 * 44100);
    assert.equal(pink.channels, 2);
    assert.ok(pink.differ > pink.length * 0.99, String(pink.differ));
    for (const r of pink.rms.flat())
        assert.ok(Math.abs(r / Math.pow(10, -18 / 20) - 1) < 1e-6, String(r));
    assert.deepEqual(errors, []);
    await context.close();
});

test('hosted, the preview is a substitute that makes no audio and routes its messages', async () => {
    const { context, page, errors } = await open(env.browser, { hosted: true });
    const r = await page.evaluate(async () => {
        const seen = { ready: [], messages: [], states: [] };
        const e = Veyra.preview({ code: 'x', name: 'veyra-limit', onReady: (x) => seen.ready.push(x === e),
                                  onMessage: (d) => seen.messages.push(d) });
        const early = seen.ready.length;
        e.onState = (s) => seen.states.push(s);
        e.post({ type: 'state', state: { gain: 3, ceiling: -2 } });
        e.post({ type: 'resetMeter' });
        e.post(null);
        e.feed({ type: 'meter', outPk: 0.5 });
        await Promise.all([e.ensure(), e.start(), e.loadFile(new File(['x'], 'a.wav'))]);
        e.stop();
        await new Promise((done) => setTimeout(done, 10));
        return { early, seen, host: e.host, ctx: e.ctx, node: e.node, mon: e.mon, src: e.src, playing: e.playing,
                 buffers: e.buffers, contexts: window.__audio.contexts.length, nodes: window.__audio.nodes.length,
                 play: !!document.getElementById('play'),
                 sent: window.__sent.filter((s) => s.id === 'qx' && s.payload.t === 'msg').map((s) => s.payload) };
    });
    assert.equal(r.early, 0, 'onReady waits for the current script to finish');
    assert.deepEqual(r.seen, { ready: [true], messages: [{ type: 'meter', outPk: 0.5 }], states: [{ gain: 3, ceiling: -2 }] });
    assert.deepEqual([r.host, r.ctx, r.node, r.mon, r.src, r.playing, r.buffers],
                     [true, { sampleRate: 48000, currentTime: 0, state: 'running' }, {}, null, null, false, {}]);
    assert.deepEqual(r.sent, [{ t: 'msg', v: { type: 'resetMeter' } }]);
    assert.deepEqual([r.contexts, r.nodes, r.play], [0, 0, false]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('"?play" plays the drum loop through the limiter: the meters move and the output follows Gain and Ceiling under the ceiling', async () => {
    const { context, page, errors } = await open(browsers.free, { search: '?play' });
    await statusIs(page, 'Drum loop \u00b7 44.1 kHz');
    assert.deepEqual(await button(page), { text: 'Stop', on: true });
    await until(page, () => ['nIn', 'nOut', 'rTp'].every((id) => document.getElementById(id).textContent !== '\u2014') &&
                            document.getElementById('nGr').textContent !== '0.0' &&
                            parseFloat(document.querySelector('#mOut i').style.height) > 0);

    // Over about a second, once a change has settled: the largest magnitude of the output, tapped,
    // and of the input, as the processor reports it, leaving out the input's last 300 ms (the tap
    // hears it later); and the largest reduction reported.
    const settings = () => page.evaluate(() => window.__audio.posts.filter((m) => m.type === 'state').pop().state);
    async function measure() {
        await pause(400);
        await page.evaluate(() => { window.__audio.taps.length = 0; window.__audio.meters.length = 0; });
        await pause(1200);
        const r = await page.evaluate(() => {
            const end = performance.now() - 300;
            const meters = window.__audio.meters;
            return { taps: window.__audio.taps, ins: meters.filter(([t]) => t < end).map(([, m]) => m.inPk),
                     gr: meters.map(([, m]) => m.gr) };
        });
        assert.ok(r.taps.length > 20 && r.ins.length > 40, r.taps.length + ' ' + r.ins.length);
        return { out: Math.max(...r.taps), in: Math.max(...r.ins), gr: Math.max(...r.gr) };
    }
    async function press(label, key, times) {
        await page.focus('.tovaKnob[aria-label="' + label + '"]');
        for (let i = 0; i < times; i++)
            await page.keyboard.press(key);
    }
    const lin = (db) => Math.pow(10, db / 20);
    // Never over the ceiling nor over the driven loop (peak 0.7); not far under the lower of the
    // driven input and the ceiling (a kick held well under the ceiling, or a release still under
    // way after a change, keeps the output a little lower).
    async function follows(what) {
        const s = await settings();
        const m = await measure();
        const g = lin(s.gain), c = lin(s.ceiling);
        assert.ok(m.out <= Math.min(c, 0.7 * g) + 1e-6 && m.out > Math.min(m.in * g, c) * lin(-2),
                  what + ': gain ' + s.gain + ', ceiling ' + s.ceiling + ', in ' + m.in + ', out ' + m.out);
        return [s, m];
    }

    // Gain 6 dB drives the loop's 0.7 over the ceiling of -1 dB.
    let [s, m] = await follows('at first');
    assert.deepEqual([s.gain, s.ceiling, s.bypass], [6, -1, false]);
    assert.ok(m.gr > 2, String(m.gr));
    // Gain 0: the loop passes under the ceiling.
    await press('Gain', 'ArrowDown', 13);
    [s] = await follows('gain down');
    assert.equal(s.gain, 0);
    // Ceiling about -6 dB: the loop is held under it.
    await press('Ceiling', 'ArrowDown', 21);
    [s] = await follows('ceiling down');
    assert.ok(s.ceiling < -6 && s.ceiling > -6.1, String(s.ceiling));
    // All the gain there is: held under the ceiling by 18 dB and more.
    await press('Gain', 'ArrowUp', 50);
    [s, m] = await follows('gain up');
    assert.equal(s.gain, 24);
    assert.ok(m.gr > 18, String(m.gr));
    assert.deepEqual(errors, []);
    await context.close();
});

test('the engine\'s own options: a custom sound with a side-chain, two inputs, the tap, and the live input', async () => {
    const { context, page, errors } = await open(browsers.free, { module: STAND_IN });
    const r = await page.evaluate(async () => {
        const A = window.__audio;
        const make = (tag, props) => Object.assign(document.createElement(tag), props);
        const source = make('select', {});
        for (const [v, t] of [['duo', 'Two <b>voices</b>'], ['input', 'Live input']])
            source.appendChild(make('option', { value: v, textContent: t }));
        const els = { source, play: make('button', {}), status: make('span', {}),
                      monitor: make('input', { type: 'range', min: -60, max: 0, value: -12 }) };
        document.body.appendChild(els.status);
        let made = 0;
        const tapped = [];
        const e = Veyra.preview({
            code: '', name: 'veyra-limit', els, inputs: 2,
            custom: { duo: (ctx) => {
                made++;
                const main = ctx.createBuffer(2, 4410, ctx.sampleRate), side = ctx.createBuffer(2, 2205, ctx.sampleRate);
                main.getChannelData(0).fill(0.25);
                side.getChannelData(0).fill(0.5);
                return { main, side };
            } },
            tap: (x) => tapped.push(x === e && !!x.src)
        });
        const out = {};
        A.when.length = 0;
        await e.start();
        await e.start();
        out.duo = { made, tapped: tapped.slice(), when: A.when.slice(), status: els.status.textContent,
                    html: els.status.innerHTML, sideIn: !!e.sideIn, side: !!e.sideSrc, playing: e.playing,
                    kept: !!e.buffers.duo, node: A.nodes[A.nodes.length - 1] };

        // The live input: the monitor is silenced before the microphone is asked for.
        const gUM = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = (c) => {
            out.asked = { constraints: c, monitor: els.monitor.value, gain: e.mon.gain.value };
            return gUM(c);
        };
        source.value = 'input';
        await e.start();
        out.input = { status: els.status.textContent, live: !!e.stream, side: e.sideSrc, playing: e.playing,
                      tracks: e.stream ? e.stream.getTracks().map((t) => t.readyState) : [] };
        const stream = e.stream;
        e.stop();
        out.stopped = { stream: e.stream, src: e.src, playing: e.playing, button: els.play.textContent,
                        tracks: stream.getTracks().map((t) => t.readyState) };
        return out;
    });
    assert.deepEqual(r.duo.node.opts.numberOfInputs, 2);
    assert.equal(r.duo.made, 1, 'made once and kept');
    assert.deepEqual(r.duo.tapped, [true, true]);
    assert.equal(r.duo.when.length, 4);
    for (const pair of [r.duo.when.slice(0, 2), r.duo.when.slice(2)]) {
        assert.equal(pair[0][0], pair[1][0], 'main and side start together');
        // The context's clock steps on between the page reading it and the start call (by a render
        // quantum or two, and by more on a loaded machine), so the lead is 0.05 s as read, never more,
        // and the start still lies ahead of the clock.
        const ahead = pair[0][0] - pair[0][1];
        assert.ok(ahead <= 0.05 + 1e-9 && ahead > 0, `0.05 s ahead (${ahead})`);
    }
    assert.equal(r.duo.status, 'Two <b>voices</b> \u00b7 44.1 kHz');
    assert.equal(r.duo.html, 'Two &lt;b&gt;voices&lt;/b&gt; \u00b7 44.1 kHz');
    assert.deepEqual([r.duo.sideIn, r.duo.side, r.duo.playing, r.duo.kept], [true, true, true, true]);
    assert.deepEqual(r.asked, { constraints: { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } },
                                monitor: '-60', gain: 0 });
    assert.deepEqual(r.input, { status: 'Live input \u00b7 monitor muted \u00b7 44.1 kHz', live: true, side: null, playing: true, tracks: ['live'] });
    assert.deepEqual(r.stopped, { stream: null, src: null, playing: false, button: 'Play', tracks: ['ended'] });
    assert.deepEqual(errors, []);
    await context.close();
});
