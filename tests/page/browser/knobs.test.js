'use strict';
// The face's knobs and power switch under the pointer, the wheel and the keys, at the hosted window
// scales 1 and 1.5 and at plain-browser zooms; change gestures only around drags; pushed values;
// both knob kinds (the face's and the controls kit's) letting go of the pointer.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openPage, sent, buildKnob } = require('./harness');

const env = setup({ before, after });

const push = (page, d) => page.evaluate((x) => window.__push(x), d);

function state(p) {
    return { p: Object.assign({ gain: 6, ceiling: -1, bypass: false }, p), x: { type: 'meter', live: false },
             peak: 0, rms: 0, clip: 1, bpm: 120, playing: false, ppq: 0, hasPos: false };
}

const knob = (label) => '.tovaKnob[aria-label="' + label + '"]';
const shown = (page, label) => page.getAttribute(knob(label), 'aria-valuetext');
const needle = (page, label) => page.getAttribute(knob(label) + ' line.n', 'transform');

// The centre of a knob's dial in viewport pixels (bounding rectangles are scaled by zoom and by
// transforms alike in chromium).
async function centre(page, label) {
    const r = await page.evaluate((s) => {
        const b = document.querySelector(s + ' svg').getBoundingClientRect();
        return [b.x + b.width / 2, b.y + b.height / 2];
    }, knob(label));
    return { x: r[0], y: r[1] };
}

// Drags a knob upwards by `up` design pixels (negative: downwards) in a few pointer moves; z is
// the face's scale, so the pointer travels up * z viewport pixels.
async function drag(page, label, up, z, shift) {
    const c = await centre(page, label);
    await page.mouse.move(c.x, c.y);
    if (shift)
        await page.keyboard.down('Shift');
    await page.mouse.down();
    for (let i = 1; i <= 4; i++)
        await page.mouse.move(c.x, c.y - up * z * i / 4);
    await page.mouse.up();
    if (shift)
        await page.keyboard.up('Shift');
}

const scales = [
    { name: 'hosted, window scale 1', hosted: true, viewport: { width: 900, height: 560 }, z: 1 },
    { name: 'hosted, window scale 1.5', hosted: true, viewport: { width: 1350, height: 840 }, z: 1.5 },
    { name: 'plain browser zoomed to fit a small window', viewport: { width: 800, height: 500 }, z: 0.868056 },
    { name: 'plain browser at 150 %', stored: '1.5', viewport: { width: 1400, height: 900 }, z: 1.5 }
];

for (const s of scales) {
    test('knob drag law, clamping, wheel, keys and double click: ' + s.name, async () => {
        const { context, page, errors } = await openPage(env, s);
        const z = Number(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom));
        assert.ok(Math.abs(z - s.z) < 1e-4, 'scale ' + z);
        if (s.hosted) {
            await page.clock.runFor(300);
            await push(page, state({}));
        }
        assert.equal(await shown(page, 'Gain'), '+6.0 dB');
        assert.equal(await shown(page, 'Ceiling'), '\u22121.0 dB');

        // 180 design px cover the whole range, counted from the pointer-down point.
        await drag(page, 'Gain', -80, z);
        assert.equal(await shown(page, 'Gain'), '+0.0 dB', 'clamped at the bottom');
        assert.equal(await needle(page, 'Gain'), 'rotate(' + (-2.36 * 180 / Math.PI) + ')');
        await drag(page, 'Gain', 90, z);
        assert.equal(await shown(page, 'Gain'), '+12.0 dB');
        await drag(page, 'Gain', 175, z, true);         // Shift: 700 px for the whole range
        assert.equal(await shown(page, 'Gain'), '+18.0 dB');
        await drag(page, 'Gain', 300, z);
        assert.equal(await shown(page, 'Gain'), '+24.0 dB', 'clamped at the top');
        assert.equal(await needle(page, 'Gain'), 'rotate(' + (2.36 * 180 / Math.PI) + ')');

        // The wheel moves 1 % of the range per event; the arrows 2 %, 0.5 % with Shift.
        const c = await centre(page, 'Gain');
        await page.mouse.move(c.x, c.y);
        await page.mouse.wheel(0, 100);
        assert.equal(await shown(page, 'Gain'), '+23.8 dB');
        await page.mouse.wheel(0, -100);
        await page.mouse.wheel(0, -100);
        assert.equal(await shown(page, 'Gain'), '+24.0 dB');
        await page.keyboard.press('ArrowDown');
        assert.equal(await shown(page, 'Gain'), '+23.5 dB');
        await page.keyboard.press('Shift+ArrowLeft');
        assert.equal(await shown(page, 'Gain'), '+23.4 dB');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowUp');
        assert.equal(await shown(page, 'Gain'), '+24.0 dB');

        await page.dblclick(knob('Gain') + ' svg');
        assert.equal(await shown(page, 'Gain'), '+6.0 dB');

        // The ceiling's range runs below zero: its text carries the true minus sign.
        await drag(page, 'Ceiling', -30, z);
        assert.equal(await shown(page, 'Ceiling'), '\u22123.0 dB');
        await drag(page, 'Ceiling', 300, z);
        assert.equal(await shown(page, 'Ceiling'), '0.0 dB');
        await drag(page, 'Ceiling', -300, z);
        assert.equal(await shown(page, 'Ceiling'), '\u221212.0 dB');
        assert.equal(await page.textContent(knob('Ceiling') + ' b'), '\u221212.0 dB');
        assert.deepEqual(errors, []);
        await context.close();
    });
}

test('hosted, the knobs send values and change gestures only around drags; equal values are not sent', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true, viewport: { width: 900, height: 560 } });
    await page.clock.runFor(300);
    await push(page, state({}));
    const mark = async () => (await sent(page)).length;
    const since = async (n) => (await sent(page)).slice(n);

    let n = await mark();
    await drag(page, 'Gain', 90, 1);
    let got = await since(n);
    assert.deepEqual(got[0], { t: 'grab', id: 'gain', v: true });
    assert.deepEqual(got[got.length - 1], { t: 'grab', id: 'gain', v: false });
    const sets = got.slice(1, -1);
    assert.ok(sets.length >= 1 && sets.every((r) => r.t === 'set' && r.id === 'gain'), JSON.stringify(got));
    assert.equal(sets[sets.length - 1].v, 18);

    // Wheel and keys move the value without a gesture.
    n = await mark();
    const c = await centre(page, 'Gain');
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, -100);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+ArrowUp');
    got = await since(n);
    assert.deepEqual(got.map((r) => r.t + ' ' + r.id), ['set gain', 'set gain', 'set gain']);
    const near = (a, b) => Math.abs(a - b) < 1e-9;
    assert.ok(near(got[0].v, 18.24) && near(got[1].v, 17.76) && near(got[2].v, 17.88), JSON.stringify(got));

    // At the end of the range a further step changes nothing and sends nothing; a key that is not an
    // arrow does nothing and keeps its default action.
    await drag(page, 'Gain', 300, 1);
    n = await mark();
    await page.focus(knob('Gain'));
    await page.keyboard.press('ArrowUp');
    await page.mouse.wheel(0, -100);
    const other = await page.evaluate((s) => {
        const e = new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true, cancelable: true });
        document.querySelector(s).dispatchEvent(e);
        return e.defaultPrevented;
    }, knob('Gain'));
    assert.equal(other, false);
    assert.deepEqual(await since(n), []);

    // A double click restores the default and sends it.
    n = await mark();
    await page.dblclick(knob('Gain') + ' svg');
    got = await since(n);
    assert.deepEqual(got.filter((r) => r.t === 'set'), [{ t: 'set', id: 'gain', v: 6 }]);
    assert.deepEqual(got.filter((r) => r.t === 'grab').map((r) => r.v), [true, false, true, false]);

    // The power button: bypass as a number, "On"/"Off" with aria-pressed.
    n = await mark();
    await page.click('#tovaPower');
    assert.equal(await page.textContent('#tovaPower'), 'Off');
    assert.equal(await page.getAttribute('#tovaPower', 'aria-pressed'), 'false');
    await page.click('#tovaPower');
    assert.equal(await page.textContent('#tovaPower'), 'On');
    assert.equal(await page.getAttribute('#tovaPower', 'aria-pressed'), 'true');
    assert.deepEqual(await since(n), [{ t: 'set', id: 'bypass', v: 1 }, { t: 'set', id: 'bypass', v: 0 }]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a push sets the controls unless the page moved them within 250 ms; values that are no finite number are ignored', async () => {
    const { context, page, errors } = await openPage(env, { hosted: true, viewport: { width: 900, height: 560 } });
    await page.clock.runFor(300);
    await push(page, state({ gain: 12, ceiling: -6, bypass: true }));
    assert.deepEqual([await shown(page, 'Gain'), await shown(page, 'Ceiling'), await page.textContent('#tovaPower')],
                     ['+12.0 dB', '\u22126.0 dB', 'Off']);

    await page.focus(knob('Ceiling'));
    await page.keyboard.press('ArrowUp');               // -6 + 0.24
    await page.clock.runFor(200);
    await push(page, state({ gain: 3, ceiling: -9, bypass: true }));
    assert.deepEqual([await shown(page, 'Gain'), await shown(page, 'Ceiling')], ['+3.0 dB', '\u22125.8 dB']);
    await page.clock.runFor(60);
    await push(page, state({ gain: 3, ceiling: -9, bypass: true }));
    assert.equal(await shown(page, 'Ceiling'), '\u22129.0 dB');

    const before = await page.evaluate(() => document.querySelector('.tovaPlate').innerHTML);
    for (const bad of [NaN, Infinity, -Infinity, '12', '<b>1</b>', null, [], {}])
        await page.evaluate((v) => window.__push({ p: { gain: v, ceiling: v, bypass: v } }), bad);
    assert.equal(await page.evaluate(() => document.querySelector('.tovaPlate').innerHTML), before);
    assert.deepEqual([await shown(page, 'Gain'), await shown(page, 'Ceiling'), await page.textContent('#tovaPower')],
                     ['+3.0 dB', '\u22129.0 dB', 'Off']);
    // The knob still moves from where it was.
    await page.focus(knob('Gain'));
    await page.keyboard.press('ArrowUp');
    assert.equal(await shown(page, 'Gain'), '+3.5 dB');
    assert.deepEqual(errors, []);
    await context.close();
});

// Pointer and wheel sequences, each run on the face's Gain knob (hosted, from 6 dB) and on a kit
// knob whose range (0..76/3 from 6) makes its drag law move as far per pixel as the face's (24 per
// 180 px), so both end on the same values; only the wheel's step differs. Steps: pointer events
// dispatched to the knob, `up` px above its centre (pointers 2 and 3 cannot be captured, as when
// a capture fails), the real mouse (captured), a wheel event. Every sequence is followed by moves
// with a button held for each pointer, which must find no drag open. Per kind: the value shown,
// the values sent ("set" for the face, onInput for the kit) and the face's change gestures.
const down = (id, up) => ['pointerdown', id, up];
const move = (id, up, buttons = 1) => ['pointermove', id, up, buttons];
const ended = (type, id) => [type, id];
const wheel = (dx, dy) => ['wheel', dx, dy];
const letGo = [
    { name: 'a drag, released', steps: [down(2, 0), move(2, 45), ended('pointerup', 2)],
      value: 12, sent: [12], grabs: [true, false] },
    { name: 'the capture lost mid-drag', steps: [down(2, 0), move(2, 45), ended('lostpointercapture', 2), move(2, 90)],
      value: 12, sent: [12], grabs: [true, false] },
    { name: 'cancelled mid-drag', steps: [down(2, 0), move(2, 45), ended('pointercancel', 2), move(2, 90)],
      value: 12, sent: [12], grabs: [true, false] },
    { name: 'the release unseen: moves with no button held',
      steps: [down(2, 0), move(2, 45), move(2, 90, 0), move(2, 135, 0)],
      value: 12, sent: [12], grabs: [true, false] },
    { name: 'ended, then the capture lost and a cancel',
      steps: [down(2, 0), move(2, 45), ended('pointerup', 2), ended('lostpointercapture', 2), ended('pointercancel', 2)],
      value: 12, sent: [12], grabs: [true, false] },
    { name: 'a second pointer while one drags',
      steps: [down(2, 0), down(3, 60), move(3, 30), move(2, 45), ended('pointerup', 3), move(3, 0), move(2, 90),
              ended('pointerup', 2)],
      value: 18, sent: [12, 18], grabs: [true, false] },
    { name: 'the same pointer pressed again after an unseen release',
      steps: [down(2, 0), move(2, 45), down(2, 45), move(2, 90), ended('pointerup', 2)],
      value: 18, sent: [12, 18], grabs: [true, false] },
    { name: 'sideways wheel events between upright ones',
      steps: [wheel(100, 0), wheel(0, -100), wheel(-100, 0), wheel(0, 100), wheel(40, 0)],
      value: 6, sent: { face: [6.24, 6], kit: [6.304, 6] }, grabs: [] },
    { name: 'the real mouse: a drag, released',
      steps: [['mouse.down', 0], ['mouse.move', 15], ['mouse.move', 30], ['mouse.up']],
      value: 10, sent: [8, 10], grabs: [true, false] },
    { name: 'the real mouse: the capture taken away mid-drag',
      steps: [['mouse.down', 0], ['mouse.move', 15], ['release', 1], ['mouse.move', 30], ['mouse.up']],
      value: 8, sent: [8], grabs: [true, false] }
];

const kinds = {
    face: { target: knob('Gain'), centre: knob('Gain') + ' svg' },
    kit: { target: '#kit .knob', centre: '#kit .knob' }
};

async function runSteps(page, kind, steps) {
    const k = kinds[kind];
    const c = await page.evaluate((sel) => {
        const b = document.querySelector(sel).getBoundingClientRect();
        return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    }, k.centre);
    for (const s of steps) {
        if (s[0] === 'mouse.down') {
            await page.mouse.move(c.x, c.y - s[1]);
            await page.mouse.down();
        } else if (s[0] === 'mouse.move') {
            await page.mouse.move(c.x, c.y - s[1]);
        } else if (s[0] === 'mouse.up') {
            await page.mouse.up();
        } else {
            await page.evaluate(([sel, s, c]) => {
                const el = document.querySelector(sel);
                if (s[0] === 'release')
                    el.releasePointerCapture(s[1]);
                else if (s[0] === 'wheel')
                    el.dispatchEvent(new WheelEvent('wheel', { deltaX: s[1], deltaY: s[2], clientX: c.x, clientY: c.y,
                                                               bubbles: true, cancelable: true }));
                else
                    el.dispatchEvent(new PointerEvent(s[0], {
                        pointerId: s[1], isPrimary: s[1] === 2, clientX: c.x, clientY: c.y - (s[2] || 0),
                        button: s[0] === 'pointermove' ? -1 : 0,
                        buttons: s[0] === 'pointerdown' ? 1 : s[0] === 'pointermove' ? s[3] : 0,
                        bubbles: true, cancelable: true
                    }));
            }, [k.target, s, c]);
        }
    }
    for (const id of [1, 2, 3])
        await page.evaluate(([sel, id, c]) => document.querySelector(sel).dispatchEvent(new PointerEvent('pointermove', {
            pointerId: id, clientX: c.x, clientY: c.y - 150, buttons: 1, bubbles: true, cancelable: true
        })), [k.target, id, c]);
}

test('both knob kinds let go: lost captures, cancels, unseen releases, a second pointer, sideways wheels', async (t) => {
    const r = (x) => Math.round(x * 1e6) / 1e6;
    const pick = (x, kind) => (Array.isArray(x) ? x : x[kind]);
    for (const row of letGo) {
        await t.test(row.name, async () => {
            const { context, page, errors } = await openPage(env, { hosted: true, viewport: { width: 900, height: 560 } });
            await page.clock.runFor(300);
            await push(page, state({}));
            await buildKnob(page, { label: 'Kit', min: 0, max: 76 / 3, value: 6 });
            const n = (await sent(page)).length;
            await runSteps(page, 'face', row.steps);
            const face = (await sent(page)).slice(n);
            await runSteps(page, 'kit', row.steps);
            const got = {
                face: {
                    value: Number((await shown(page, 'Gain')).replace('\u2212', '-').replace(' dB', '')),
                    sent: face.filter((m) => m.t === 'set').map((m) => (m.id === 'gain' ? r(m.v) : m)),
                    grabs: face.filter((m) => m.t === 'grab').map((m) => (m.id === 'gain' ? m.v : m))
                },
                kit: await page.evaluate(() => ({ value: window.__knob.get(), sent: window.__inputs }))
            };
            got.kit.value = r(got.kit.value);
            got.kit.sent = got.kit.sent.map(r);
            assert.deepEqual(got, {
                face: { value: row.value, sent: pick(row.sent, 'face'), grabs: row.grabs },
                kit: { value: row.value, sent: pick(row.sent, 'kit') }
            });
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});
