'use strict';
// The scene canvas: its backing size, the rod's rows, the labels, the backdrop, the history and
// the glow. The scene's drawing calls are recorded (a wrapper around the 2D context, installed
// before the page's scripts) and its pixels read back from the canvas.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { setup, openPage } = require('./harness');

const env = setup({ before, after });

// Records, for the last few frames of the scene canvas, the cloud outlines (control and end y of
// each quadratic curve), the filled rectangles with their colours and the texts. A frame begins
// with the copy of the backdrop (an image drawn at its own size).
function recorder() {
    window.__frames = [];
    window.__sky = 0;
    const P = CanvasRenderingContext2D.prototype;
    const onScene = (g) => g.canvas && g.canvas.id === 'scene';
    let frame = null;
    const wrap = (name, record) => {
        const f = P[name];
        P[name] = function (...a) {
            if (onScene(this))
                record(this, a);
            return f.apply(this, a);
        };
    };
    wrap('drawImage', (g, a) => {
        if (a.length !== 3)
            return;
        window.__backdrop = a[0];
        frame = { q: [], rects: [], texts: [], stops: [] };
        window.__frames.push(frame);
        if (window.__frames.length > 3)
            window.__frames.shift();
    });
    wrap('quadraticCurveTo', (g, a) => frame && frame.q.push(a[1], a[3]));
    wrap('fillRect', (g, a) => frame && frame.rects.push([a[0], a[1], a[2], a[3], typeof g.fillStyle === 'string' ? g.fillStyle : '']));
    wrap('fillText', (g, a) => frame && frame.texts.push({ text: a[0], x: a[1], y: a[2], font: g.font, align: g.textAlign,
                                                           baseline: g.textBaseline, fill: g.fillStyle }));
    const stop = CanvasGradient.prototype.addColorStop;
    CanvasGradient.prototype.addColorStop = function (at, colour) {
        if (colour === '#0c0b18')
            window.__sky += 1;
        else if (frame)
            frame.stops.push(colour);
        return stop.call(this, at, colour);
    };
}

const meter = (o) => Object.assign({ type: 'meter', live: true, inPk: 0, outPk: 0, inLvl: 0, gr: 0, clip: 0, tpk: 0, lufsS: -200 }, o);
const params = (o) => Object.assign({ gain: 6, ceiling: -1, bypass: false }, o);

async function open(opts = {}) {
    const o = await openPage(env, Object.assign({ hosted: true, viewport: { width: 900, height: 560 }, init: recorder }, opts));
    if (opts.hosted !== false) {
        await o.page.clock.runFor(300);     // past the page's 250 ms freshness rule at start
        await push(o.page, params(opts.p), meter({ live: false }));
    }
    return o;
}

const push = (page, p, x) => page.evaluate(([p, x]) => window.__push({ p, x, peak: 0, rms: 0, clip: 1 }), [p, x]);

// Pushes the given report every 33 ms (live true), as the editor does, for ms of page time.
async function feed(page, ms, report, p) {
    await page.evaluate(([p, x]) => {
        clearInterval(window.__feed);
        window.__feed = setInterval(() => window.__push({ p, x, peak: 0, rms: 0, clip: 1 }), 33);
    }, [params(p), meter(report)]);
    await page.clock.runFor(ms);
}

async function stopFeed(page, ms) {
    await page.evaluate(() => clearInterval(window.__feed));
    await page.clock.runFor(ms);
}

// The last frame's clouds: the column tops (y, CSS px) of the rising storm and of the storm let out.
async function clouds(page) {
    const q = await page.evaluate(() => window.__frames[window.__frames.length - 1].q);
    const n = q.length / 8 + 1;
    const tops = (from) => {
        const ys = [];
        for (let k = 0; k < n - 1; k++)
            ys.push(q[from + 2 * k]);
        const last = from + 2 * (n - 2);
        ys.push(2 * q[last + 1] - q[last]);
        return ys;
    };
    return { n, input: tops(0), output: tops(4 * (n - 1)) };
}

// A canvas colour as the context gives it back, as [r, g, b, alpha in 255ths].
function rgba(text) {
    const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([0-9.]+))?\)$/.exec(text);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), Math.round(255 * (m[4] === undefined ? 1 : Number(m[4])))] : [text];
}

const lastFrame = (page) => page.evaluate(() => window.__frames[window.__frames.length - 1]);

test('the canvas backing follows the layout size, the device pixel ratio and the zoom, capped at 2.5', async () => {
    const cases = [
        { what: 'hosted, ratio 1', opts: {}, size: [860, 302] },
        { what: 'hosted, ratio 2', opts: { dpr: 2 }, size: [1720, 604] },
        { what: 'browser at 125 %', opts: { hosted: false, stored: '1.25', viewport: { width: 1200, height: 800 } }, size: [1075, 378] },
        { what: 'browser at 150 %, ratio 2', opts: { hosted: false, dpr: 2, stored: '1.5', viewport: { width: 1500, height: 1000 } },
          size: [2150, 755] }
    ];
    for (const c of cases) {
        const { context, page, errors } = await open(c.opts);
        await page.clock.runFor(50);
        const got = await page.evaluate(() => {
            const s = document.getElementById('scene');
            return [s.clientWidth, s.clientHeight, s.width, s.height];
        });
        assert.deepEqual(got, [860, 302].concat(c.size), c.what);
        // 203 columns of 4 px at 860 px, whatever the ratio.
        assert.equal((await clouds(page)).n, 203, c.what);
        assert.deepEqual(errors, [], c.what);
        await context.close();
    }
});

test('the rod lies three pixel rows high at the ceiling, with no halo along it', async () => {
    const { context, page } = await open();
    for (const [ceiling, rows] of [[0, [37, 38, 39]], [-1, [43, 44, 45]], [-12, [116, 117, 118]]]) {
        await push(page, params({ ceiling }), meter({ live: false }));
        await page.clock.runFor(20);
        // Rows from 12 above to 12 below the rod at x 120, 400 and 760 (clear of the masts and
        // the labels): the rod's rows are copper (red well above blue), every other row is the
        // backdrop's own pixel.
        const seen = await page.evaluate((mid) => {
            const g = document.getElementById('scene').getContext('2d');
            const b = window.__backdrop.getContext('2d');
            const out = [];
            for (const x of [120, 400, 760]) {
                const copper = [], changed = [];
                const d = g.getImageData(x, mid - 12, 1, 25).data, e = b.getImageData(x, mid - 12, 1, 25).data;
                for (let i = 0; i < 25; i++) {
                    if (d[4 * i] > 90 && d[4 * i] - d[4 * i + 2] > 60)
                        copper.push(mid - 12 + i);
                    if ([0, 1, 2].some((c) => d[4 * i + c] !== e[4 * i + c]))
                        changed.push(mid - 12 + i);
                }
                out.push(copper, changed);
            }
            return out;
        }, rows[1]);
        assert.deepEqual(seen, [rows, rows, rows, rows, rows, rows], 'ceiling ' + ceiling);
    }
    await context.close();
});

test('the labels name the ceiling and the reduction held, or that the limit is bypassed', async () => {
    const { context, page } = await open();
    const labels = async () => (await lastFrame(page)).texts;
    await page.clock.runFor(20);
    const font = '600 8.5px Montserrat, -apple-system, sans-serif';
    assert.deepEqual(await labels(), [
        { text: 'CEILING  \u22121.0 dB', x: 30, y: 35.5, font, align: 'left', baseline: 'alphabetic', fill: 'rgba(224, 150, 90, 0.95)' },
        { text: 'HELD  0.0 dB', x: 830, y: 35.5, font, align: 'right', baseline: 'alphabetic', fill: 'rgba(236, 230, 255, 0.85)' }
    ]);
    const cases = [
        [{ ceiling: 0 }, 0.04, 'CEILING  0.0 dB', 'HELD  0.0 dB', 29.5],
        [{ ceiling: -12 }, 0.06, 'CEILING  \u221212.0 dB', 'HELD  \u22120.1 dB', 108.5],
        [{ ceiling: -3.25 }, 4.25, 'CEILING  \u22123.3 dB', 'HELD  \u22124.3 dB', 50.5],
        [{ bypass: true }, 0, 'CEILING  \u22121.0 dB', 'BYPASSED', 35.5]
    ];
    for (const [p, gr, left, right, y] of cases) {
        // One report, then the next frame shows it (the held value has not fallen yet).
        await push(page, params(p), meter({ gr }));
        await page.clock.runFor(17);
        const [l, r] = await labels();
        assert.deepEqual([l.text, r.text, l.y, r.y], [left, right, y, y], JSON.stringify(p) + ' ' + gr);
        if (p.bypass)
            assert.equal(r.fill, 'rgba(203, 163, 94, 0.9)');
        await page.clock.runFor(600);
    }
    await context.close();
});

test('the backdrop is painted once per layout, the same at every load', async () => {
    const digests = [];
    for (let load = 0; load < 2; load++) {
        const { context, page } = await open();
        await page.clock.runFor(50);
        const data = await page.evaluate(() => {
            const skyStops = window.__sky;
            window.__sky = 0;
            return { skyStops, url: window.__backdrop.toDataURL() };
        });
        assert.equal(data.skyStops, 1, 'one sky painted at layout');
        digests.push(crypto.createHash('sha256').update(data.url).digest('hex'));
        await feed(page, 500, { inPk: 0.9, outPk: 0.8, inLvl: 0.9, gr: 2 });
        assert.equal(await page.evaluate(() => window.__sky), 0, 'no sky per frame');
        // A layout (a window resize) paints it again, the same.
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        const again = await page.evaluate(() => [window.__sky, window.__backdrop.toDataURL()]);
        assert.equal(again[0], 1);
        assert.equal(crypto.createHash('sha256').update(again[1]).digest('hex'), digests[load]);
        await context.close();
    }
    assert.equal(digests[0], digests[1]);
});

test('the storm rises, drains from the right after the audio stops, and a new width empties the history', async () => {
    const { context, page } = await open();
    const H = 302;
    const empty = (ys) => ys.every((y) => y >= H);
    let c = await clouds(page);
    assert.ok(empty(c.input) && empty(c.output), 'no storm before audio');

    // −6 dB in, −8 dB out: after 6 s every column but the faded ends stands at its level.
    const lin = (db) => Math.pow(10, db / 20);
    await feed(page, 6000, { inPk: lin(-6), outPk: lin(-8), inLvl: lin(-6), gr: 2 });
    c = await clouds(page);
    const Y = (db) => 18 + (3 - db) / 43 * (H - 18);
    for (let k = 10; k < 193; k++) {
        assert.ok(Math.abs(c.input[k] - Y(-6)) < 1e-6, 'input column ' + k + ': ' + c.input[k]);
        assert.ok(Math.abs(c.output[k] - Y(-8)) < 1e-6, 'output column ' + k + ': ' + c.output[k]);
    }
    assert.ok(Math.abs(c.input[5] - (H - (H - Y(-6)) * 0.5)) < 1e-6, 'faded in at the left end');

    // The processor stops (reports say "live" false): the newest columns are empty.
    await page.evaluate(() => clearInterval(window.__feed));
    await feed(page, 1000, { live: false });
    c = await clouds(page);
    const drained = c.input.slice(170).every((y) => y >= H);
    const held = c.input.slice(10, 150).every((y) => Math.abs(y - Y(-6)) < 1e-6);
    assert.ok(drained && held, 'after 1 s: drained from the right, older columns held');
    await feed(page, 5500, { live: false });
    c = await clouds(page);
    assert.ok(empty(c.input) && empty(c.output), 'after 6.5 s the storm is gone');

    // Audio again; a layout at the same width keeps the history, a new width starts it empty.
    await feed(page, 3000, { inPk: lin(-6), outPk: lin(-8), inLvl: lin(-6), gr: 2 });
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    await page.clock.runFor(17);
    c = await clouds(page);
    assert.equal(c.n, 203);
    assert.ok(Math.abs(c.input[150] - Y(-6)) < 1e-6, 'same width: history kept');
    await page.evaluate(() => {
        document.querySelector('.tovaScene').style.width = '700px';
        window.dispatchEvent(new Event('resize'));
    });
    await page.clock.runFor(17);
    c = await clouds(page);
    assert.equal(c.n, Math.floor((700 - 52) / 4) + 1);
    assert.ok(empty(c.input) && empty(c.output), 'new width: empty history');
    await stopFeed(page, 0);
    await context.close();
});

test('a sustained reduction makes the glow along the rod full, faded over ten columns at each end', async () => {
    const { context, page } = await open();
    // Core of each glowing column: a 4 x 2 px rectangle on the rod.
    const cores = async () => (await lastFrame(page)).rects.filter((r) => r[2] === 4 && r[3] === 2);
    assert.deepEqual(await cores(), [], 'no glow without reduction');
    for (const [gr, hot] of [[3, 0.5], [6, 1], [14, 1]]) {
        await feed(page, 6000, { inPk: 1.5, outPk: 0.89, inLvl: 1.5, gr });
        const got = (await cores()).map((r) => r.slice(0, 4).concat(rgba(r[4])));
        const n = 203, rodY = 44.5;
        const want = [];
        for (let k = 0; k < n; k++) {
            const h = hot * Math.min(1, Math.min(k, n - 1 - k) / 10);
            if (h >= 0.02)
                want.push([26 + 4 * k - 2, rodY - 1, 4, 2, 255, Math.round(150 + 50 * h), Math.round(90 + 50 * h),
                           Math.round(255 * Number((0.6 * h).toFixed(3)))]);
        }
        assert.deepEqual(got, want, 'reduction ' + gr);
        const sky = (await lastFrame(page)).stops.filter((c) => c.startsWith('rgba(150,120,230,'));
        assert.equal(sky.length, 1, 'the sky glows');
    }
    // The audio stops: the glow leaves with the history.
    await stopFeed(page, 6000);
    assert.deepEqual(await cores(), []);
    await context.close();
});

test('frames with nothing new are skipped and a frame in which only the mist moved is copied in as a band, never leaving a stale pixel', async () => {
    // Two pages driven alike; before each comparison the second lays out again (a resize at the
    // same size), so its next frame is drawn whole, and the two canvases must be the same.
    function counter() {
        window.__drew = { frames: 0, drawing: 0, bands: 0 };
        let drew = false, band = false;
        const P = CanvasRenderingContext2D.prototype;
        for (const name of ['drawImage', 'fill', 'fillRect', 'stroke', 'fillText']) {
            const f = P[name];
            P[name] = function (...a) {
                if (this.canvas && this.canvas.id === 'scene') {
                    drew = true;
                    band = band || (name === 'drawImage' && a.length === 9);
                }
                return f.apply(this, a);
            };
        }
        // Runs before the page's own frame: counts what the previous frame drew.
        requestAnimationFrame(function tick() {
            window.__drew.frames += 1;
            window.__drew.drawing += drew ? 1 : 0;
            window.__drew.bands += band ? 1 : 0;
            drew = band = false;
            requestAnimationFrame(tick);
        });
    }
    for (const dpr of [1, 1.5]) {
        const pages = [await open({ dpr, init: counter }), await open({ dpr, init: counter })];
        const both = (f) => Promise.all(pages.map((o) => f(o.page)));
        const compare = async (what) => {
            await pages[1].page.evaluate(() => window.dispatchEvent(new Event('resize')));
            await both((page) => page.clock.runFor(16));
            const [a, b] = await both((page) => page.evaluate(() => document.getElementById('scene').toDataURL()));
            assert.ok(a === b, 'dpr ' + dpr + ', ' + what + ': the canvas differs from a whole drawing');
        };
        await both((page) => feed(page, 1500, { inPk: 1.5, outPk: 0.89, inLvl: 1.5, gr: 8 }));
        await compare('loud');
        await both((page) => page.evaluate(() => clearInterval(window.__feed)));
        await both((page) => feed(page, 400, { live: false }));
        await compare('draining');
        await both((page) => feed(page, 7000, { live: false }));
        await compare('at rest');
        const rest = await both(async (page) => {
            const from = await page.evaluate(() => Object.assign({}, window.__drew));
            await page.clock.runFor(1000);
            const to = await page.evaluate(() => window.__drew);
            return { frames: to.frames - from.frames, drawing: to.drawing - from.drawing, bands: to.bands - from.bands };
        });
        assert.ok(rest[0].bands > 0 && rest[0].drawing === rest[0].bands && rest[0].drawing < rest[0].frames / 2,
                  'dpr ' + dpr + ', at rest only mist bands are drawn, in a few of the frames: ' + JSON.stringify(rest[0]));
        await compare('at rest, later');
        await both((page) => stopFeed(page, 0));
        await both((page) => push(page, params({ ceiling: -6 }), meter({ live: false })));
        await both((page) => page.clock.runFor(100));
        await compare('ceiling moved');
        await both((page) => push(page, params({ ceiling: -6, bypass: true }), meter({ live: false })));
        await both((page) => page.clock.runFor(100));
        await compare('bypassed');
        await both((page) => feed(page, 500, { inPk: 0.9, outPk: 0.8, inLvl: 0.9, gr: 3 }, { ceiling: -6, bypass: true }));
        await compare('audio again');
        await both((page) => stopFeed(page, 0));
        for (const o of pages) {
            assert.deepEqual(o.errors, []);
            await o.context.close();
        }
    }
});

test('the glow\'s halos kept in a strip from frame to frame match the glow drawn column by column', async () => {
    // The page keeps the halos only where a gradient's pixels do not depend on its place on the
    // canvas (WebKit's); chromium dithers gradients by position, so here it draws them column by
    // column. The first page's test of that is answered for it (its probe reads back alike), so it
    // keeps the strip; the dithering of its sprites then leaves up to 1 level.
    // Counts the halos drawn on the scene itself (4 x 16 px rectangles), and with strip true first
    // answers the page's test of a gradient's place.
    const init = (strip) => {
        const P = CanvasRenderingContext2D.prototype, get = P.getImageData, fillRect = P.fillRect;
        if (strip) {
            P.getImageData = function (x, y, w, h) {
                return this.canvas.width === 32 && this.canvas.height === 32 ? new ImageData(w, h) : get.call(this, x, y, w, h);
            };
        }
        window.__halos = 0;
        P.fillRect = function (...a) {
            if (this.canvas.id === 'scene' && a[2] === 4 && a[3] === 16)
                window.__halos += 1;
            return fillRect.apply(this, a);
        };
    };
    for (const dpr of [1, 1.25, 1.5, 2]) {
        const pages = [await open({ dpr, init: '(' + init + ')(true)' }), await open({ dpr, init: '(' + init + ')(false)' })];
        const both = (f) => Promise.all(pages.map((o) => f(o.page)));
        const compare = async (what) => {
            const [a, b] = await both((page) => page.evaluate(() => {
                const c = document.getElementById('scene');
                return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
            }));
            let worst = 0;
            for (let i = 0; i < a.length; i++)
                worst = Math.max(worst, Math.abs(a[i] - b[i]));
            assert.ok(worst <= 1, 'dpr ' + dpr + ', ' + what + ': ' + worst + ' levels from the glow drawn column by column');
            const drawn = await both((page) => page.evaluate(() => window.__halos));
            assert.ok(drawn[0] === 0 && drawn[1] > 0, 'dpr ' + dpr + ', ' + what + ': halos drawn on the scene ' + drawn);
        };
        await both((page) => feed(page, 1500, { inPk: 1.5, outPk: 0.89, inLvl: 1.5, gr: 8 }));
        await compare('loud');
        await both((page) => feed(page, 700, { inPk: 1.2, outPk: 0.5, inLvl: 1.2, gr: 3 }, { ceiling: -6 }));
        await compare('the ceiling moved, less reduction');
        await both((page) => feed(page, 900, { inPk: 1.5, outPk: 0.89, inLvl: 1.5, gr: 14 }, { ceiling: -3.4 }));
        await compare('more reduction again');
        await both((page) => stopFeed(page, 0));
        for (const o of pages) {
            assert.deepEqual(o.errors, []);
            await o.context.close();
        }
    }
});

test('a burst of window events lays the scene out once, and at most once per animation frame', async () => {
    const { context, page, errors } = await open({ hosted: false, viewport: { width: 1200, height: 800 } });
    await page.clock.runFor(50);
    const painted = () => page.evaluate(() => {
        const s = document.getElementById('scene');
        const n = window.__sky;
        window.__sky = 0;
        return [n, s.width, s.height];
    });
    const fire = (names) => page.evaluate((names) => names.forEach((n) => window.dispatchEvent(new Event(n))), names);
    assert.equal((await painted())[0], 1, 'start-up');
    // A scale change from the size menu announces itself with "qxwindow" and "resize" at once.
    await page.selectOption('#winSize', '1.25');
    assert.deepEqual(await painted(), [1, 1075, 378], 'scale change');
    await page.clock.runFor(50);
    assert.deepEqual(await painted(), [0, 1075, 378], 'nothing left over for the frames');
    // Events in tasks of their own before the next frame: the first lays out, the rest wait for
    // the frame, which lays out once for all of them.
    await fire(['resize']);
    await fire(['qxwindow', 'resize']);
    await fire(['resize', 'resize']);
    assert.equal((await painted())[0], 1, 'before the frame');
    await page.clock.runFor(17);
    assert.equal((await painted())[0], 1, 'at the frame');
    await page.clock.runFor(50);
    assert.equal((await painted())[0], 0, 'later frames');
    assert.deepEqual(errors, []);
    await context.close();
});

// In the page: the peaks drawn directly at a heat (rock, lit faces, ridge line, with the alphas
// written to three decimals) next to the scene's own pixels. Gives, for the pixels the rock covers
// whole (clear of the shrines, drawn over it), the largest channel difference on the lit faces
// (where the face light adds at least 10 levels and the ridge line nothing) and on the ridge line
// (where the line adds at least 10 levels), with how many pixels each holds.
function peaksAgainstDirect(heat) {
    const canvas = document.getElementById('scene');
    const W = canvas.clientWidth, H = canvas.clientHeight, dpr = canvas.width / W;
    let s = 41;
    const r = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296;
    const peaks = [{ x: 0.27, h: 0.36 * H, w: 0.13, lean: 1 }, { x: 0.73, h: 0.34 * H, w: 0.12, lean: 1.05 }];
    for (const base of [0.04, 0.13, 0.41, 0.5, 0.59, 0.86, 0.97])
        peaks.push({ x: base + 0.03 * (r() - 0.5), h: H * (0.12 + 0.13 * r()), w: 0.05 + 0.05 * r(), lean: 0.75 + 0.5 * r() });
    const fine = [];
    for (let i = 0, v = 0; i <= 600; i++)
        fine.push(v = 0.6 * v + (r() - 0.5));
    const ridgeAt = (x) => {
        let h = 0;
        for (const p of peaks) {
            const d = x - p.x, k = Math.abs(d) / (p.w * (d < 0 ? p.lean : 2 - p.lean));
            if (k < 1)
                h = Math.max(h, p.h * Math.pow(1 - k, 1.15));
        }
        return H - h - 2.2 * fine[Math.max(0, Math.min(600, Math.round(600 * x)))] * (0.5 + h / (0.4 * H));
    };
    const ridge = (g) => {
        let x = 0;
        g.moveTo(0, ridgeAt(0));
        for (x = 2; x <= W; x += 2)
            g.lineTo(x, ridgeAt(x / W));
        return x - 2;
    };
    const draw = (faces, line) => {
        const c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = canvas.height;
        const g = c.getContext('2d');
        g.setTransform(dpr, 0, 0, dpr, 0, 0);
        const outline = () => {
            g.beginPath();
            g.lineTo(ridge(g), H);
            g.lineTo(0, H);
            g.closePath();
        };
        outline();
        const rock = g.createLinearGradient(0, 0.6 * H, 0, H);
        rock.addColorStop(0, '#1d1928');
        rock.addColorStop(1, '#09080d');
        g.fillStyle = rock;
        g.fill();
        if (faces) {
            g.save();
            outline();
            g.clip();
            for (const p of peaks) {
                const px = p.x * W, py = H - p.h, half = p.w * (2 - p.lean) * W;
                const f = g.createLinearGradient(px, py, px + 0.6 * half, py + 0.7 * p.h);
                f.addColorStop(0, 'rgba(120,104,170,' + (0.2 + 0.25 * heat).toFixed(3) + ')');
                f.addColorStop(1, 'rgba(120,104,170,0)');
                g.fillStyle = f;
                g.beginPath();
                g.moveTo(px, py);
                g.lineTo(px + 0.9 * half, H);
                g.lineTo(px + 0.15 * half, H);
                g.closePath();
                g.fill();
            }
            g.restore();
        }
        if (line) {
            g.beginPath();
            ridge(g);
            g.strokeStyle = 'rgba(190,170,240,' + (0.22 + 0.4 * heat).toFixed(3) + ')';
            g.lineWidth = 1;
            g.stroke();
        }
        return g.getImageData(0, 0, c.width, c.height).data;
    };
    const rock = draw(false, false), lit = draw(true, false), full = draw(true, true);
    const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const masts = [0.27, 0.73].map((m) => Math.round(m * W) + 0.5);
    const out = { faces: { n: 0, max: 0 }, ridge: { n: 0, max: 0 } };
    const diff = (a, b, i) => Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
    for (let i = 0; i < got.length; i += 4) {
        const x = (i / 4) % canvas.width / dpr;
        if (rock[i + 3] !== 255 || masts.some((m) => Math.abs(x - m) <= 17))
            continue;
        const line = diff(full, lit, i);
        const part = line >= 10 ? out.ridge : line === 0 && diff(lit, rock, i) >= 10 ? out.faces : null;
        if (part) {
            part.n += 1;
            part.max = Math.max(part.max, diff(got, full, i));
        }
    }
    return out;
}

test('the peaks\' light under heat: lit faces and ridge line as drawn directly at their heat\'s alphas', async () => {
    for (const dpr of [1, 2]) {
        const { context, page, errors } = await open({ dpr, init: () => {
            window.__tovaProbe = (face) => { window.__show = face.show; };
        } });
        // Heat 0 at start; a steady 3 dB of reduction warms it to half, 8 dB to full.
        for (const [gr, heat] of [[0, 0], [3, 0.5], [8, 1]]) {
            if (gr)
                await feed(page, 1500, { inPk: 1.2, outPk: 0.89, inLvl: 1.2, gr });
            else
                await page.clock.runFor(50);
            const h = await page.evaluate(() => window.__show.heat);
            assert.ok(Math.abs(h - heat) < 1e-4, 'heat ' + h);
            const seen = await page.evaluate(peaksAgainstDirect, h);
            const what = 'ratio ' + dpr + ', heat ' + heat + ': ' + JSON.stringify(seen);
            assert.ok(seen.faces.n > 0 && seen.ridge.n > 0, what);
            assert.ok(seen.faces.max <= 2 && seen.ridge.max <= 2, what);
        }
        await stopFeed(page, 0);
        assert.deepEqual(errors, []);
        await context.close();
    }
});
