'use strict';
// The face's meters and readouts against the page clock: reports folded per frame, the falls, the
// holds, the heat's time constants, "—" when there is nothing live; texts from outside the page
// shown as text.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openPage } = require('./harness');

const env = setup({ before, after });

const DASH = '\u2014';
const M = '\u2212';

// Installed before the page's scripts: a hook that hands the test the face's displayed values
// (window.__face), a recorder of them after every animation frame (window.__rec), and a feed of
// state pushes on the page's own clock (window.__feed).
function faceProbe() {
    window.__tovaProbe = (face) => {
        window.__face = face;
        window.__rec = [];
        requestAnimationFrame(function rec(t) {
            const s = face.show;
            window.__rec.push({ t, gr: s.gr, heat: s.heat, hIn: s.hIn, tp: s.tpHold });
            requestAnimationFrame(rec);
        });
    };
    window.__feed = (x, every) => {
        clearInterval(window.__feedId);
        if (!x)
            return;
        const send = () => window.__push({ p: { gain: 6, ceiling: -1, bypass: false },
                                           x: Object.assign({ type: 'meter', live: true }, x) });
        send();
        window.__feedId = setInterval(send, every || 16);
    };
}

// Opens the page with the probe. Options as openPage, plus preview: the text of a stand-in for the
// preview engine's script (plain browser), served in its place.
async function openFace(opts = {}) {
    const browser = env.browser;
    const real = browser.newContext;
    if (opts.preview) {
        browser.newContext = async function (o) {
            const context = await real.call(browser, o);
            await context.route('**/veyra-audio.js', (r) => r.fulfill({ contentType: 'text/javascript', body: opts.preview }));
            return context;
        };
    }
    try {
        return await openPage(env, Object.assign({ init: faceProbe }, opts));
    } finally {
        browser.newContext = real;
    }
}

const readouts = (page) => page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const h = (id) => { const i = document.querySelector('#' + id + ' i'); return i ? parseFloat(i.style.height) : null; };
    return { nIn: t('nIn'), nGr: t('nGr'), nOut: t('nOut'), rTp: t('rTp'), rLu: t('rLu'),
             mIn: h('mIn'), mGr: h('mGr'), mOut: h('mOut') };
});
const feed = (page, x, every) => page.evaluate(([r, e]) => window.__feed(r, e), [x, every]);
const shown = (page) => page.evaluate(() => Object.assign({}, window.__face.show));
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, (what || '') + ': ' + a + ' vs ' + b);

test('the chassis texts', async () => {
    for (const hosted of [false, true]) {
        const { context, page } = await openFace({ hosted });
        const t = await page.evaluate(() => {
            const q = (s) => document.querySelector(s);
            return {
                name: q('.tovaName').innerHTML, seal: q('.tovaSeal').textContent,
                foot: Array.from(q('.tovaFoot').children).map((c) => c.id || c.className),
                get: [q('.tovaGet').textContent, q('.tovaGet').title],
                status: Array.from(q('#tovaStatus').children).map((c) => c.id),
                statusShown: getComputedStyle(q('#tovaStatus')).visibility
            };
        });
        assert.deepEqual(t, {
            name: '<b>Limit</b><span>Limiter \u00b7 Tova</span>', seal: 'Tova \u00b7 Free', foot: ['tovaStatus', 'tovaGet'],
            get: ['Get the full version',
                  'Veyra Limit: five styles, lookahead, release and stereo link, BS.1770 loudness metering'],
            status: ['play', 'source', 'status', 'monitor', 'audioFile'].slice(0, hosted ? 0 : 5),
            statusShown: hosted ? 'hidden' : 'visible'
        }, hosted ? 'hosted' : 'plain');
        await context.close();
    }
});

test('nothing live: dashes, "0.0" and empty meters; reports with "live" false are not shown', async () => {
    const { context, page, errors } = await openFace({ hosted: true });
    const idle = { nIn: DASH, nGr: '0.0', nOut: DASH, rTp: DASH, rLu: DASH, mIn: 0, mGr: 0, mOut: 0 };
    await page.clock.runFor(100);
    assert.deepEqual(await readouts(page), idle);
    await feed(page, { live: false, inPk: 1, outPk: 1, inLvl: 1, gr: 6, tpk: 1, lufsS: -10 }, 33);
    await page.clock.runFor(500);
    assert.deepEqual(await readouts(page), idle);
    assert.deepEqual(errors, []);
    await context.close();
});

test('levels, true peak and loudness; falls at 8 dB/s after the audio stops, loudness gone within 200 ms', async () => {
    const { context, page, errors } = await openFace({ hosted: true });
    await feed(page, { inPk: 0.5, outPk: 0.25, inLvl: 0.7, tpk: 0.3, lufsS: -14.04, gr: 0, clip: 0 }, 33);
    await page.clock.runFor(300);
    // -6.02 dB fills (60 - 6.02) / 60 of 92 px; -12.04 dB (60 - 12.04) / 60.
    assert.deepEqual(await readouts(page), { nIn: M + '6.0', nGr: '0.0', nOut: M + '12.0', rTp: M + '10.5',
                                             rLu: M + '14.0', mIn: 82.8, mGr: 0, mOut: 73.5 });

    // The processor stops: reports say "live" false. The face takes that as the end once no live
    // report has come for 200 ms (a long host block leaves a push or two without a chunk).
    await feed(page, { live: false }, 33);
    await page.clock.runFor(150);
    let r = await readouts(page);
    assert.equal(r.rLu, M + '14.0');
    await page.clock.runFor(90);
    r = await readouts(page);
    assert.equal(r.rLu, DASH);
    // The falls start when the display goes idle, 200 ms after the last live report.
    await page.clock.runFor(960);
    r = await readouts(page);
    const start = 20 * Math.log10(0.5);
    near(-Number(r.nIn.replace(M, '')), start - 8, 0.25, 'In after a second');
    near(-Number(r.nOut.replace(M, '')), 20 * Math.log10(0.25) - 8, 0.25, 'Out after a second');
    // Down to -60 dB: (60 - 6.02) / 8 = 6.75 s after the stop.
    await page.clock.runFor(5500);
    r = await readouts(page);
    assert.ok(r.nIn !== DASH && Number(r.nIn.replace(M, '-')) < -57, r.nIn);
    await page.clock.runFor(400);
    r = await readouts(page);
    assert.deepEqual([r.nIn, r.nOut, r.rTp, r.rLu, r.mIn, r.mOut], [DASH, DASH, DASH, DASH, 0, 0]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('each meter and number shows its own value through runs of frames that wrote nothing new', async () => {
    // In and Out at one level (each meter keeps its own last height), then a fall to empty that
    // must end on 0, then the first level again after other heights were written in between.
    const { context, page } = await openFace({ hosted: true });
    const level = { nIn: M + '6.0', nOut: M + '6.0', mIn: 82.8, mOut: 82.8, rLu: M + '14.0' };
    const phases = [[{ inPk: 0.5, outPk: 0.5, lufsS: -14 }, 400, level],
                    [{ live: false }, 8000, { nIn: DASH, nOut: DASH, mIn: 0, mOut: 0, rLu: DASH }],
                    [{ inPk: 0.5, outPk: 0.5, lufsS: -14 }, 400, level]];
    for (const [x, ms, want] of phases) {
        await feed(page, x, 33);
        await page.clock.runFor(ms);
        const r = await readouts(page);
        assert.deepEqual({ nIn: r.nIn, nOut: r.nOut, mIn: r.mIn, mOut: r.mOut, rLu: r.rLu }, want, JSON.stringify(x));
    }
    await context.close();
});

test('the numbers\' edges: levels and true peak at -60 dB, loudness at -70 LUFS', async () => {
    const { context, page } = await openFace({ hosted: true });
    const cases = [[{ inPk: 0.001, outPk: 0.001, tpk: 0.001, lufsS: -70 }, [DASH, DASH, DASH, DASH]],
                   [{ inPk: 0.0011, outPk: 0.00101, tpk: 0.0011, lufsS: -69.9 }, [M + '59.2', M + '59.9', M + '59.2', M + '69.9']],
                   [{ inPk: 1, outPk: 0.99999, tpk: 1.2, lufsS: 0 }, ['0.0', M + '0.0', '1.6', '0.0']],
                   [{ inPk: 0, outPk: -1, tpk: 'x', lufsS: -200 }, [DASH, DASH, DASH, DASH]]];
    for (const [x, want] of cases) {
        await feed(page, null);
        await page.evaluate(() => {
            const f = window.__face;
            Object.assign(f.show, { inDb: -120, outDb: -120, hIn: -120, hOut: -120, tpHold: -120, tpT: 0 });
            Object.assign(f.live, { inPk: 0, outPk: 0, tpk: 0 });
        });
        await feed(page, x);
        await page.clock.runFor(50);
        const r = await readouts(page);
        assert.deepEqual([r.nIn, r.nOut, r.rTp, r.rLu], want, JSON.stringify(x));
    }
    await context.close();
});

test('hosted blocks longer than the push interval: pushes without a chunk between live ones change nothing', async () => {
    const { context, page } = await openFace({ hosted: true });
    // Blocks of 2048 samples at 48 kHz (42.7 ms) against pushes every 33 ms: about one push in four
    // finds no chunk run since the one before.
    await page.evaluate(() => {
        let k = 0;
        const x = { type: 'meter', inPk: 0.5, outPk: 0.25, inLvl: 0.5, tpk: 0.3, gr: 4, clip: 0, lufsS: -14 };
        window.__feedId = setInterval(() => {
            const live = k++ % 4 !== 3;
            window.__push({ p: { gain: 6, ceiling: -1, bypass: false }, x: Object.assign({}, x, { live }) });
        }, 33);
    });
    await page.clock.runFor(500);
    const seen = new Set();
    for (let i = 0; i < 40; i++) {
        await page.clock.runFor(16);
        const r = await readouts(page);
        seen.add([r.nIn, r.nGr, r.nOut, r.rTp, r.rLu].join(' '));
    }
    assert.deepEqual([...seen], [[M + '6.0', M + '4.0', M + '12.0', M + '10.5', M + '14.0'].join(' ')]);
    await context.close();
});

test('without reports the face stays live for 500 ms, then shows nothing', async () => {
    const { context, page } = await openFace({ hosted: true });
    await feed(page, { inPk: 1, outPk: 0.5, tpk: 1, lufsS: -9 }, 33);
    await page.clock.runFor(200);
    await feed(page, null);
    await page.clock.runFor(450);
    assert.equal((await readouts(page)).rLu, M + '9.0');
    await page.clock.runFor(100);
    assert.equal((await readouts(page)).rLu, DASH);
    await context.close();
});

test('true-peak hold: a higher peak at once, a lower one after 1.5 s', async () => {
    const { context, page } = await openFace({ hosted: true });
    await feed(page, { tpk: 1 });
    await page.clock.runFor(40);
    await feed(page, { tpk: 0.5 });
    const peakAt = await page.evaluate(() => window.__face.show.tpT);
    assert.equal((await readouts(page)).rTp, '0.0');
    const until = async (t) => page.clock.runFor(Math.max(0, Math.round(t - await page.evaluate(() => performance.now()))));
    await until(peakAt + 1450);
    assert.equal((await readouts(page)).rTp, '0.0', 'held');
    await until(peakAt + 1550);
    assert.equal((await readouts(page)).rTp, M + '6.0', 'released to the current peak');
    await feed(page, { tpk: 0.9 });
    await page.clock.runFor(20);
    assert.equal((await readouts(page)).rTp, M + '0.9');
    // Reports stop: once the hold ends, nothing.
    await feed(page, null);
    await page.clock.runFor(1600);
    assert.equal((await readouts(page)).rTp, DASH);
    await context.close();
});

test('Held: reduction plus pre-clip, "0.0" below 0.05 dB, a fall of 18 dB/s that never drops below the reduction', async () => {
    const { context, page } = await openFace({ hosted: true });
    const cases = [[{ gr: 0.04 }, '0.0', 0.3], [{ gr: 0.06 }, M + '0.1', 0.5], [{ gr: 2, clip: 1 }, M + '3.0', 23],
                   [{ gr: 2, clip: -1 }, M + '2.0', 15.3], [{ gr: -1, clip: 'x' }, '0.0', 0],
                   [{ gr: 20 }, M + '20.0', 92], [{ gr: 0, clip: 0.5 }, M + '0.5', 3.8]];
    for (const [x, text, fill] of cases) {
        await feed(page, null);
        await page.evaluate(() => { window.__face.show.gr = window.__face.live.gr = 0; });
        await feed(page, x);
        await page.clock.runFor(50);
        const r = await readouts(page);
        assert.deepEqual([r.nGr, r.mGr], [text, fill], JSON.stringify(x));
    }

    // From 12 dB to none: 18 dB/s in every frame of the fall.
    await feed(page, { gr: 12 });
    await page.clock.runFor(100);
    await page.evaluate(() => { window.__rec.length = 0; });
    await feed(page, { gr: 0 });
    await page.clock.runFor(1000);
    const fall = await page.evaluate(() => window.__rec);
    const rates = [];
    for (let i = 1; i < fall.length; i++) {
        if (fall[i].gr > 0 && fall[i].gr < fall[i - 1].gr)
            rates.push((fall[i - 1].gr - fall[i].gr) / ((fall[i].t - fall[i - 1].t) / 1000));
    }
    assert.ok(rates.length >= 35, 'frames falling: ' + rates.length);
    rates.forEach((r) => near(r, 18, 1e-6, 'fall rate'));
    assert.equal(fall[fall.length - 1].gr, 0);

    // From 12 dB to a steady 4 dB: the shown reduction falls to 4 and stays there.
    await feed(page, { gr: 12 });
    await page.clock.runFor(100);
    await page.evaluate(() => { window.__rec.length = 0; });
    await feed(page, { gr: 4 });
    await page.clock.runFor(1000);
    const rec = await page.evaluate(() => window.__rec.map((f) => f.gr));
    assert.ok(Math.min(...rec) >= 4, 'lowest ' + Math.min(...rec));
    assert.equal(rec[rec.length - 1], 4);
    assert.equal((await readouts(page)).nGr, M + '4.0');
    await context.close();
});

test('steady reports at the editor\'s pace read steadily in every frame', async () => {
    // Pushes every 33 ms against frames every 16 ms: half the frames bring no report.
    const { context, page } = await openFace({ hosted: true });
    await feed(page, { inPk: 0.5, outPk: 0.5, inLvl: 0.5, gr: 4, tpk: 0.5, lufsS: -12 }, 33);
    await page.clock.runFor(300);
    await page.evaluate(() => {
        window.__texts = [];
        requestAnimationFrame(function f() {
            window.__texts.push(['nIn', 'nGr', 'nOut', 'rTp', 'rLu'].map((id) => document.getElementById(id).textContent).join(' '));
            requestAnimationFrame(f);
        });
    });
    await page.clock.runFor(3200);      // across two ends of the true-peak hold
    const texts = await page.evaluate(() => window.__texts);
    assert.ok(texts.length > 190, String(texts.length));
    assert.deepEqual([...new Set(texts)], [[M + '6.0', M + '4.0', M + '6.0', M + '6.0', M + '12.0'].join(' ')]);
    const heat = (await page.evaluate(() => window.__rec.slice(-100))).map((f) => f.heat);
    near(Math.min(...heat), 4 / 6, 1e-6, 'heat');
    await context.close();
});

test('heat warms with a time constant of 1/14 s and cools with one of 1/2.2 s', async () => {
    const { context, page } = await openFace({ hosted: true });
    // Feeds x in every frame and measures how long the heat takes to cover 1 - 1/e of its way
    // from where it stood to `to`.
    const time = async (x, to, settle) => {
        await page.evaluate(() => { window.__rec.length = 0; });
        await page.clock.runFor(16);
        await feed(page, x);
        await page.clock.runFor(settle);
        await feed(page, null);
        const rec = await page.evaluate(() => window.__rec);
        const from = rec[0].heat;
        const target = from + (to - from) * (1 - Math.exp(-1));
        const moved = rec.findIndex((f) => f.heat !== from);
        const hit = rec.find((f) => (to > from ? f.heat >= target : f.heat <= target));
        assert.ok(moved > 0 && hit, 'reaches ' + target);
        return { span: (hit.t - rec[moved - 1].t) / 1000, last: rec[rec.length - 1].heat };
    };
    // A reduction of 6 dB or more in every frame: towards 1.
    const warm = await time({ gr: 8 }, 1, 600);
    near(warm.span, 1 / 14, 0.02, 'warming');
    near(warm.last, 1, 1e-3, 'warm');
    // No reduction: towards 0, slowly.
    const cool = await time({ gr: 0 }, 0, 3000);
    near(cool.span, 1 / 2.2, 0.025, 'cooling');
    near(cool.last, 0, 0.005, 'cold');
    // 3 dB: towards half.
    const half = await time({ gr: 3 }, 0.5, 600);
    near(half.span, 1 / 14, 0.02, 'warming to half');
    near(half.last, 0.5, 1e-3, 'half');
    await context.close();
});

test('pushed texts make no element and show nowhere as markup', async () => {
    const { context, page, errors } = await openFace({ hosted: true });
    const evil = '<img src=x onerror="window.__bad=1"><b>x</b>';
    const count = () => page.evaluate(() => document.getElementsByTagName('*').length);
    await page.clock.runFor(300);
    const n = await count();
    await page.evaluate((e) => {
        window.__push({ p: { gain: e, ceiling: e, bypass: e }, ui: e, sr: e, standalone: e, clip: e,
                        x: { type: 'meter', live: true, inPk: e, outPk: e, inLvl: e, gr: e, clip: e, tpk: e, lufsS: e } });
        window.__push({ p: { [e]: 1 }, x: { type: e, live: e } });
    }, evil);
    await page.clock.runFor(100);
    assert.equal(await count(), n);
    assert.equal(await page.evaluate(() => window.__bad), undefined);
    const r = await readouts(page);
    assert.deepEqual([r.nGr, r.rLu], ['0.0', DASH]);
    assert.equal(await page.getAttribute('.tovaKnob[aria-label="Gain"]', 'aria-valuetext'), '+6.0 dB');
    assert.deepEqual(errors, []);
    await context.close();
});

// A stand-in for the preview engine: records what the face gives it and posts.
const PREVIEW = `(function () {
    window.Veyra.preview = function (o) {
        window.__preview = o;
        window.__posts = [];
        return window.__engine = { playing: false, start: function () {}, post: function (m) { window.__posts.push(m); } };
    };
})();`;

test('plain browser: the preview gets the settings, its reports drive the meters, its fault text shows as text', async () => {
    const { context, page, errors } = await openFace({ preview: PREVIEW });
    const fixed = { look: 1.5, attack: 100, release: 150, link: 100, out: 0, style: 'transparent', auto: true, tp: true,
                    match: false, mix: 100 };
    await page.evaluate(() => window.__preview.onReady());
    await page.focus('.tovaKnob[aria-label="Ceiling"]');
    await page.keyboard.press('ArrowDown');
    await page.click('#tovaPower');
    const posts = await page.evaluate(() => window.__posts);
    const ceiling = -12 + 12 * (11 / 12 - 0.02);        // one arrow step of 2 % down from -1 dB
    assert.deepEqual(posts, [
        { type: 'state', state: Object.assign({}, fixed, { gain: 6, ceiling: -1, bypass: false }) },
        { type: 'state', state: Object.assign({}, fixed, { gain: 6, ceiling: ceiling, bypass: false }) },
        { type: 'state', state: Object.assign({}, fixed, { gain: 6, ceiling: ceiling, bypass: true }) }]);

    // Reports count only while the preview plays; other types and a non-finite loudness are ignored.
    const report = { type: 'meter', inPk: 0.5, outPk: 0.5, inLvl: 0.5, gr: 1, clip: 0, tpk: 0.5, lufsS: -20 };
    await page.evaluate((d) => window.__preview.onMessage(d), report);
    await page.clock.runFor(50);
    assert.equal((await readouts(page)).nIn, DASH);
    await page.evaluate((d) => {
        window.__engine.playing = true;
        window.__preview.onMessage(d);
        window.__preview.onMessage({ type: 'other', inPk: 1, gr: 30 });
        window.__preview.onMessage({ type: 'meter', lufsS: NaN });
    }, report);
    await page.clock.runFor(20);
    let r = await readouts(page);
    assert.deepEqual([r.nIn, r.nGr, r.rTp, r.rLu], [M + '6.0', M + '1.0', M + '6.0', M + '20.0']);

    const evil = '<img src=x onerror="window.__bad=1"><b>boom</b>';
    await page.evaluate((e) => window.__preview.onMessage({ type: 'fault', message: e }), evil);
    const status = await page.evaluate(() => {
        const s = document.getElementById('status');
        return [s.textContent, s.childElementCount];
    });
    assert.deepEqual(status, ['Audio engine recovered: ' + evil, 0]);
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => window.__bad), undefined);
    // Stopped: nothing live.
    await page.evaluate(() => { window.__engine.playing = false; });
    await page.clock.runFor(50);
    r = await readouts(page);
    assert.equal(r.rLu, DASH);
    assert.deepEqual(errors, []);
    await context.close();
});

test('plain browser: reports that stop while the preview plays are kept for 500 ms, then read as silence', async () => {
    const { context, page, errors } = await openFace({ preview: PREVIEW });
    await page.evaluate(() => {
        window.__engine.playing = true;
        const d = { type: 'meter', inPk: 0.5, outPk: 0.5, inLvl: 0.5, gr: 4, clip: 0, tpk: 0.5, lufsS: -20 };
        window.__feedId = setInterval(() => window.__preview.onMessage(d), 10);
    });
    await page.clock.runFor(300);
    // The worklet stops posting (a context the system suspended), the engine still says it plays.
    await page.evaluate(() => clearInterval(window.__feedId));
    const last = await page.evaluate(() => window.__face.live.last);
    const until = async (t) => page.clock.runFor(Math.max(0, Math.round(t - await page.evaluate(() => performance.now()))));
    await until(last + 450);
    let r = await readouts(page);
    assert.deepEqual([r.nIn, r.nGr, r.nOut], [M + '6.0', M + '4.0', M + '6.0'], 'kept');
    await until(last + 2000);
    r = await readouts(page);
    assert.equal(r.nGr, '0.0');
    near(Number(r.nIn.replace(M, '-')), 20 * Math.log10(0.5) - 8 * 1.5, 0.3, 'In falling at 8 dB/s');
    assert.ok((await shown(page)).heat < 0.05, 'cooled');
    assert.deepEqual(errors, []);
    await context.close();
});

test('a frame whose drawing throws loses that frame alone: the meters, numbers, rod label and scene go on', async () => {
    const { context, page, errors } = await openFace({ hosted: true });
    await feed(page, { inPk: 0.5, outPk: 0.25, inLvl: 0.5, gr: 2 }, 33);
    await page.clock.runFor(300);
    // One drawImage on the scene throws, inside a part drawn with its own alpha (the context's
    // state saved); the rod's labels are recorded from then on.
    await page.evaluate(() => {
        const P = CanvasRenderingContext2D.prototype;
        const draw = P.drawImage, text = P.fillText;
        window.__threw = 0;
        window.__labels = [];
        P.drawImage = function (...a) {
            if (this.canvas.id === 'scene' && this.globalAlpha < 1 && !window.__threw) {
                window.__threw = 1;
                throw new Error('lost');
            }
            return draw.apply(this, a);
        };
        P.fillText = function (...a) {
            if (this.canvas.id === 'scene')
                window.__labels.push(a[0]);
            return text.apply(this, a);
        };
    });
    const state = async () => {
        const r = await readouts(page);
        return page.evaluate((r) => {
            const g = document.getElementById('scene').getContext('2d');
            return { nIn: r.nIn, nGr: r.nGr, held: window.__labels[window.__labels.length - 1],
                     skyAlpha: g.getImageData(400, 4, 1, 1).data[3], threw: window.__threw };
        }, r);
    };
    await feed(page, { inPk: 1, outPk: 0.89, inLvl: 1, gr: 9 }, 33);
    await page.clock.runFor(300);
    assert.deepEqual(await state(), { nIn: '0.0', nGr: M + '9.0', held: 'HELD  ' + M + '9.0 dB', skyAlpha: 255, threw: 1 });
    await feed(page, { inPk: 0.5, outPk: 0.5, inLvl: 0.5, gr: 0 }, 33);
    await page.clock.runFor(1000);
    assert.deepEqual(await state(), { nIn: M + '6.0', nGr: '0.0', held: 'HELD  0.0 dB', skyAlpha: 255, threw: 1 });
    assert.deepEqual(errors, []);
    await context.close();
});
