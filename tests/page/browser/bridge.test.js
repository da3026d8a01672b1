'use strict';
// The hosted page against a stand-in bridge: the handshake, gating of requests until the first
// push, the 250 ms freshness rule, window-size requests, the fit to the visible part, relabelling.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { setup, openPage, sent, resizeTo, shotDir } = require('./harness');

const env = setup({ before, after });

const knobText = (page, label) =>
    page.evaluate((l) => document.querySelector('.tovaKnob[aria-label="' + l + '"] b').textContent, label);
const push = (page, d) => page.evaluate((x) => window.__push(x), d);

function state(p, extra) {
    return Object.assign({ p: Object.assign({ gain: 6, ceiling: -1, bypass: false }, p),
                           x: { type: 'meter', live: false }, peak: 0, rms: 0, clip: 1,
                           bpm: 120, playing: false, ppq: 0, hasPos: false }, extra);
}

test('opening says "ready" once and asks for no window size, whatever the stored choice', async () => {
    for (const stored of [undefined, '1.25', '0.75', 'fit']) {
        const { context, page, errors } = await openPage(env, { hosted: true, stored });
        const all = await sent(page);
        assert.deepEqual(all, [{ t: 'ready' }], 'stored ' + stored);
        if (stored)
            assert.equal(await page.evaluate(() => document.getElementById('winSize').value), stored);
        assert.equal(await page.evaluate(() => QXHost.active && QXTova.HOST && document.body.classList.contains('hosted')), true);
        assert.deepEqual(errors, []);
        await context.close();
    }
});

test('size menu changes ask for a window scale only when it changes ("fit" counts as 100 %)', async () => {
    const { context, page } = await openPage(env, { hosted: true, stored: '1.25' });
    await page.selectOption('#winSize', '1.1');
    await page.selectOption('#winSize', 'fit');
    await page.selectOption('#winSize', '1');
    await page.selectOption('#winSize', '0.75');
    assert.deepEqual(await sent(page, 'zoom'), [{ t: 'zoom', v: 1.1 }, { t: 'zoom', v: 1 }, { t: 'zoom', v: 0.75 }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('qxwin2.qx-limit-tova')), '0.75');
    // Hosted, the scaler's zoom has no effect: the face keeps the bridge's transform scale.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), String(1000 / 900));
    await context.close();
});

test('"set" and "ui" wait for the first push; "grab" and "msg" do not', async () => {
    const { context, page } = await openPage(env, { hosted: true });
    await page.evaluate(() => {
        QXHost.set('gain', 12);
        QXHost.saveUi('early');
        QXHost.grab('gain', 1);
        QXHost.msg({ type: 'resetMeter' });
    });
    await page.click('#tovaPower');     // the face moves, but nothing is sent before the processor spoke
    assert.deepEqual(await sent(page), [{ t: 'ready' }, { t: 'grab', id: 'gain', v: true },
                                        { t: 'msg', v: { type: 'resetMeter' } }]);
    assert.deepEqual(await page.evaluate(() => QXHost.touched), {});
    assert.equal(await page.evaluate(() => QXHost.started), false);

    await page.clock.runFor(300);
    await push(page, state({}, { ui: '', sr: 48000, standalone: false }));
    assert.equal(await page.evaluate(() => QXHost.started && QXHost.sr), 48000);
    await page.evaluate(() => {
        QXHost.set('gain', 12);
        QXHost.saveUi('x'.repeat(9000));
        QXHost.msg({ type: 'set', k: 'match', v: new Float32Array([0.5, 0.25]) });
    });
    const all = await sent(page);
    assert.deepEqual(all.slice(3), [{ t: 'set', id: 'gain', v: 12 }, { t: 'ui', v: 'x'.repeat(8000) },
                                    { t: 'msg', v: { type: 'set', k: 'match', v: [0.5, 0.25] } }]);
    await context.close();
});

test('a "set" or "ui" the face sends while it takes the first push is dropped; during the second it goes', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true });
    await page.clock.runFor(300);
    // The face reads "p" only inside its own callback: a push whose "p" sends on being read stands
    // for a face that answers a push with requests of its own.
    const reads = await page.evaluate(() => {
        let count = 0;
        const pushSending = (v) => Object.defineProperty(
            { x: { type: 'meter' }, peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false,
              ui: '', sr: 48000, standalone: false },
            'p', { enumerable: true, get() {
                count++;
                QXHost.set('gain', v);
                QXHost.saveUi('ui ' + v);
                return { gain: 6, ceiling: -1, bypass: false };
            } });
        window.__push(pushSending(7));
        const afterFirst = count;
        window.__push(pushSending(8));
        return [afterFirst, count];
    });
    assert.ok(reads[0] > 0 && reads[1] > reads[0], 'the face read "p" in both pushes: ' + reads);
    const second = Array.from({ length: reads[1] - reads[0] }, () => [{ t: 'set', id: 'gain', v: 8 }, { t: 'ui', v: 'ui 8' }]);
    assert.deepEqual((await sent(page)).filter((r) => r.t === 'set' || r.t === 'ui'), second.flat());
    assert.equal(await page.evaluate(() => 'gain' in QXHost.touched), true);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a failing bridge loses requests quietly, and a push the face chokes on still starts the stream', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true });
    // A push whose "p" throws when the face reads it: the face's callbacks fail, the stream goes on.
    const first = await page.evaluate(() => {
        window.__push(Object.defineProperty({ clip: 1, ui: '' }, 'p', { get() { throw new Error('unreadable'); } }));
        return QXHost.started;
    });
    assert.equal(first, true);

    const thrown = await page.evaluate(() => {
        window.__JUCE__.backend.emitEvent = () => { throw new Error('bridge down'); };
        const calls = [() => QXHost.set('gain', 3), () => QXHost.grab('gain', true), () => QXHost.saveUi('x'),
                       () => QXHost.msg({ type: 'resetMeter' }), () => QXHost.msg(null)];
        return calls.map((f) => { try { f(); return null; } catch (e) { return String(e); } });
    });
    assert.deepEqual(thrown, [null, null, null, null, null]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the face takes pushed values only when the page has not sent that value for 250 ms', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true });
    // The page's clock has just started: nothing is fresh yet, so an early push changes nothing.
    await push(page, state({ gain: 12, bypass: true }, { ui: '', sr: 44100, standalone: false }));
    assert.equal(await knobText(page, 'Gain'), '+6.0 dB');
    assert.equal(await page.textContent('#tovaPower'), 'On');

    await page.clock.runFor(300);
    await push(page, state({ gain: 12, ceiling: -0.04, bypass: true }));
    assert.equal(await knobText(page, 'Gain'), '+12.0 dB');
    assert.equal(await knobText(page, 'Ceiling'), '\u22120.0 dB');
    assert.equal(await page.textContent('#tovaPower'), 'Off');
    assert.equal(await page.getAttribute('#tovaPower', 'aria-pressed'), 'false');

    // A local move: the keyboard raises the gain by 2 % of its range and sends it.
    await page.focus('.tovaKnob[aria-label="Gain"]');
    await page.keyboard.press('ArrowUp');
    const moved = (await sent(page, 'set')).pop();
    assert.equal(moved.id, 'gain');
    assert.ok(Math.abs(moved.v - 12.48) < 1e-9, String(moved.v));
    await page.clock.runFor(240);
    await push(page, state({ gain: 3, bypass: true }));
    assert.equal(await knobText(page, 'Gain'), '+12.5 dB', 'within 250 ms the page keeps its own value');
    await page.clock.runFor(20);
    await push(page, state({ gain: 3, bypass: true }));
    assert.equal(await knobText(page, 'Gain'), '+3.0 dB');

    // The power button sends bypass as a number; a pushed toggle of the same value changes nothing.
    await page.click('#tovaPower');
    assert.deepEqual((await sent(page, 'set')).pop(), { t: 'set', id: 'bypass', v: 0 });
    assert.equal(await page.textContent('#tovaPower'), 'On');

    // Pushes the face cannot use are ignored and the stream goes on.
    await page.clock.runFor(300);
    for (const bad of [null, 'qxState', 5, [], { p: null }, { p: { gain: '7', ceiling: null } }, { x: 'meter' }])
        await push(page, bad);
    assert.equal(await knobText(page, 'Gain'), '+3.0 dB');
    await push(page, state({ gain: 24 }));
    assert.equal(await knobText(page, 'Gain'), '+24.0 dB');
    assert.deepEqual(errors, []);
    await context.close();
});

test('a pushed "clip" scales the face to fit the visible part of the view', async () => {
    const { context, page } = await openPage(env, { hosted: true, viewport: { width: 1000, height: 700 } });
    const geometry = () => page.evaluate(() => {
        const app = document.getElementById('app');
        return { transform: app.style.transform, origin: app.style.transformOrigin,
                 body: [document.body.style.width, document.body.style.height],
                 zoom: getComputedStyle(app).zoom, inline: app.style.zoom, clip: QXHost.clip };
    });
    const scaleOf = (t) => Number(/^scale\(([0-9.e-]+)\)$/.exec(t)[1]);
    let g = await geometry();
    assert.ok(Math.abs(scaleOf(g.transform) - 1000 / 900) < 1e-5, g.transform);     // min(1000/900, 700/560)
    assert.equal(g.origin, '0px 0px');
    assert.deepEqual(g.body, ['1000px', '700px']);

    await push(page, state({}, { clip: 0.5 }));
    g = await geometry();
    const z = Math.min(500 / 900, 350 / 560);
    assert.ok(Math.abs(scaleOf(g.transform) - z) < 1e-5, g.transform);
    assert.deepEqual(g.body, ['500px', '350px']);
    assert.equal(g.zoom, String(z));
    assert.equal(g.inline, String(z));

    for (const clip of [0.503, 0.2, 0.1, 1.5, NaN, '1']) {
        await push(page, state({}, { clip }));
        assert.equal((await geometry()).clip, 0.5, 'clip ' + clip);
    }
    assert.ok(Math.abs(scaleOf((await geometry()).transform) - z) < 1e-5);
    await push(page, state({}, { clip: 1 }));
    assert.equal((await geometry()).clip, 1);

    await resizeTo(page, 450, 560);
    await page.clock.runFor(100);
    assert.equal((await geometry()).transform, 'scale(0.5)');
    await context.close();
});

test('in the standalone program plug-in format labels read "Standalone"', async () => {
    const { context, page } = await openPage(env, { hosted: true });
    const write = (texts) => page.evaluate((list) => list.map((t) => {
        const s = document.createElement('span');
        s.textContent = t;
        document.querySelector('.tovaFoot').appendChild(s);
        return s;
    }).length, texts);
    const read = () => page.evaluate(() => Array.from(document.querySelectorAll('.tovaFoot > span:not([id]):not(.tovaGet)'))
        .map((s) => s.textContent));
    const labels = ['VST3 \u00b7 Audio Unit \u00b7 48.0 kHz', 'VST3\u00b7AU', 'VST3 \u00b7 48 kHz',
                    'Audio Unit \u00b7 VST3', 'Audio Unit only'];

    await write(labels.slice(0, 1));
    await push(page, state({}, { standalone: false }));
    await push(page, state({}));
    assert.deepEqual(await read(), labels.slice(0, 1));

    await push(page, state({}, { standalone: true }));
    await write(labels.slice(1));
    await page.clock.runFor(1);
    assert.deepEqual(await read(), ['Standalone \u00b7 48.0 kHz', 'Standalone', 'Standalone \u00b7 48 kHz',
                                    'Standalone', 'Audio Unit only']);
    // A face that writes a label again later is relabelled too.
    await page.evaluate(() => {
        document.querySelector('.tovaFoot > span:not([id]):not(.tovaGet)').firstChild.nodeValue = 'VST3 \u00b7 AU';
    });
    await page.clock.runFor(1);
    assert.equal((await read())[0], 'Standalone');
    await context.close();
});

test('hosted screenshot', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true, viewport: { width: 900, height: 560 } });
    await page.clock.runFor(300);
    await push(page, state({ gain: 9.5, ceiling: -0.3 }, { ui: '', sr: 48000, standalone: false }));
    await page.clock.runFor(100);
    const report = { type: 'meter', live: true, inPk: 1.4, outPk: 0.96, inLvl: 0.5, gr: 3.2, clip: 0, tpk: 0.965, lufsS: -9.4 };
    for (let i = 0; i < 15; i++) {      // about half a second of pushes
        await push(page, state({ gain: 9.5, ceiling: -0.3 }, { x: report }));
        await page.clock.runFor(33);
    }
    assert.equal(await page.textContent('#rLu'), '\u22129.4');
    assert.equal(await page.textContent('#rTp'), '\u22120.3');
    // The held readouts decay between animation frames, and how many frames the browser runs
    // between two pushes varies with the machine's load: check the form and the neighbourhood.
    assert.match(await page.textContent('#nGr'), /^\u2212[1-3]\.\d$/);
    assert.match(await page.textContent('#nOut'), /^\u2212[01]\.\d$/);
    await page.screenshot({ path: path.join(shotDir, 'page-hosted.png') });
    assert.deepEqual(errors, []);
    await context.close();
});
