'use strict';
// The series' controls kit (veyra.js): its text and number helpers as tables, and its arc knob and
// segmented switch built into the page and worked with the pointer, the wheel, the keys and typing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openPage, buildKnob } = require('./harness');

const env = setup({ before, after });

test('fmtHz, fmtDb and parseNum', async () => {
    const { context, page } = await openPage(env);
    const hz = [[2400, '2.40 kHz'], [9999, '10.00 kHz'], [12000, '12.0 kHz'], [50, '50.0 Hz'], [250.4, '250 Hz'],
                [999.6, '1000 Hz'], [1000, '1.00 kHz'], [10000, '10.0 kHz'], [99.96, '100.0 Hz'], [100, '100 Hz'],
                [0, '0.0 Hz'], [20000, '20.0 kHz']];
    const db = [[[0], '+0.0 dB'], [[-3.25, 2], '-3.25 dB'], [[-0.04], '-0.0 dB'], [[6], '+6.0 dB'],
                [[-0], '+0.0 dB'], [[12.345, 0], '+12 dB'], [[-12, 1], '-12.0 dB'], [[0.05, 3], '+0.050 dB']];
    const num = [['2.4k', 2400], ['250 hz', 250], ['-3.5 dB', -3.5], ['.5', 0.5], ['5.', 5], ['abc', NaN],
                 ['+12 db', 12], ['20k', 20000], ['  7  ', 7], ['', NaN], ['-', NaN], ['.', NaN], ['k', NaN],
                 ['1e3', 1], [' 2.5 K', 2500], ['-.25', -0.25], ['3 kHz', 3000], ['+ 5', NaN], ['12abc', 12],
                 [null, NaN], [7, 7]];
    const got = await page.evaluate(([h, d, n]) => ({
        hz: h.map((c) => Veyra.fmtHz(c[0])),
        db: d.map((c) => Veyra.fmtDb.apply(null, c[0])),
        num: n.map((c) => Veyra.parseNum(c[0])),
        keys: Object.keys(Veyra).slice(0, 7),
        clamp: [Veyra.clamp(5, 0, 1), Veyra.clamp(-5, 0, 1), Veyra.clamp(0.5, 0, 1)]
    }), [hz, db, num]);
    assert.deepEqual(got.hz, hz.map((c) => c[1]));
    assert.deepEqual(got.db, db.map((c) => c[1]));
    assert.deepEqual(got.num, num.map((c) => c[1]));
    assert.deepEqual(got.keys, ['clamp', 'el', 'fmtHz', 'fmtDb', 'parseNum', 'knob', 'seg']);
    assert.deepEqual(got.clamp, [1, 0, 0.5]);
    // el sets text as text.
    const made = await page.evaluate(() => {
        const e = Veyra.el('span', 'a b', '<img src=x onerror="window.__bad=1">');
        const bare = Veyra.el('div');
        const zero = Veyra.el('i', null, 0);
        return [e.className, e.childElementCount, e.textContent, bare.className, bare.textContent, zero.textContent];
    });
    assert.deepEqual(made, ['a b', 0, '<img src=x onerror="window.__bad=1">', '', '', '0']);
    await context.close();
});

const knobState = (page) => page.evaluate(() => {
    const box = window.__knob.el;
    return {
        value: window.__knob.get(),
        inputs: window.__inputs.splice(0),
        text: box.querySelector('.value').textContent,
        aria: box.querySelector('.knob').getAttribute('aria-valuetext'),
        arc: box.querySelectorAll('path')[2].getAttribute('d'),
        marker: box.querySelector('.marker').style.transform
    };
});

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, (what || '') + ' ' + a + ' vs ' + b);

test('the kit knob: elements, drawing and set', async () => {
    const { context, page, errors } = await openPage(env);
    await buildKnob(page, { label: 'Drive', min: 0, max: 10, value: 12, def: 2 });
    const dom = await page.evaluate(() => {
        const box = window.__knob.el;
        const svg = box.querySelector('.knobWrap > svg');
        const paths = svg.querySelectorAll('path');
        const k = box.querySelector('.knobWrap > .knob');
        return {
            box: box.className, kids: Array.from(box.children).map((c) => c.className),
            viewBox: svg.getAttribute('viewBox'),
            ticks: (paths[0].getAttribute('d').match(/M/g) || []).length,
            tickLook: ['stroke', 'stroke-width', 'opacity'].map((a) => paths[0].getAttribute(a)),
            track: paths[1].getAttribute('d'),
            trackLook: ['stroke', 'stroke-width', 'stroke-linecap', 'fill'].map((a) => paths[1].getAttribute(a)),
            arcLook: ['stroke', 'stroke-width', 'stroke-linecap', 'fill'].map((a) => paths[2].getAttribute(a)),
            role: k.getAttribute('role'), name: k.getAttribute('aria-label'), tab: k.tabIndex,
            marker: !!k.querySelector('.marker'), label: box.querySelector('.label').textContent
        };
    });
    assert.deepEqual(dom, {
        box: 'knobBox', kids: ['knobWrap', 'value', 'label'], viewBox: '0 0 122 122', ticks: 21,
        tickLook: ['#8e9499', '1', '0.75'], track: 'M27.54 98.16A50 50 0 1 1 94.46 98.16',
        trackLook: ['#d6b66d30', '1.5', 'round', 'none'], arcLook: ['#d6b66d', '2.5', 'round', 'none'],
        role: 'slider', name: 'Drive', tab: 0, marker: true, label: 'Drive'
    });
    // The starting value is clamped to the range; the arc runs from the start to the value.
    let s = await knobState(page);
    assert.deepEqual(s, { value: 10, inputs: [], text: '10.00 u', aria: '10.00 u',
                          arc: 'M27.54 98.16A50 50 0 1 1 94.46 98.16', marker: 'translateX(-50%) rotate(138deg)' });

    // set: clamped; fire reports (even an unchanged value); no fire reports nothing; what is not
    // a finite number is ignored.
    await page.evaluate(() => {
        const k = window.__knob;
        k.set(5);
        k.set(5);
        k.set(-3, true);
        k.set(-3, true);
        for (const bad of [NaN, Infinity, -Infinity, '7', null, undefined, {}])
            k.set(bad, true);
    });
    s = await knobState(page);
    assert.equal(s.value, 0);
    assert.deepEqual(s.inputs, [0, 0]);
    assert.equal(s.arc, '', 'no arc at the start');
    assert.equal(s.marker, 'translateX(-50%) rotate(-138deg)');
    await page.evaluate(() => window.__knob.set(3.6));
    s = await knobState(page);
    // 0.36 of 276 degrees: 99.36 degrees, under 180, so the small arc.
    assert.equal(s.arc, 'M27.54 98.16A50 50 0 0 1 29.78 21.95');
    assert.equal(s.marker, 'translateX(-50%) rotate(-38.64deg)');
    assert.deepEqual([s.text, s.aria], ['3.60 u', '3.60 u']);

    // setEnabled changes the look only.
    const looks = await page.evaluate(() => {
        const k = window.__knob;
        k.setEnabled(false);
        const off = k.el.classList.contains('disabled');
        k.set(4, true);
        k.setEnabled(true);
        return [off, k.el.classList.contains('disabled'), k.get()];
    });
    assert.deepEqual(looks, [true, false, 4]);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the kit knob: pointer, wheel, keys and double click, each step reported', async () => {
    const { context, page, errors } = await openPage(env);
    await buildKnob(page, { label: 'Mix', min: 0, max: 100, value: 50 });
    const box = await page.evaluate(() => {
        const r = window.__knob.el.querySelector('.knob').getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    // Each move counts from the previous event: 95 px up raise half the range, in any steps.
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x, box.y - 40);
    await page.mouse.move(box.x, box.y - 95);
    let s = await knobState(page);
    near(s.value, 100);
    assert.equal(s.inputs.length, 2);
    near(s.inputs[0], 50 + 100 * 40 / 190);
    await page.mouse.move(box.x, box.y + 95);           // 190 px down: the whole range
    near((await knobState(page)).value, 0);
    await page.keyboard.down('Shift');
    await page.mouse.move(box.x, box.y + 95 - 190);     // 190 px up with Shift: 15 % of the range
    await page.keyboard.up('Shift');
    await page.mouse.up();
    near((await knobState(page)).value, 15);
    await page.mouse.move(box.x, box.y - 300);          // released: no more moves
    near((await knobState(page)).value, 15);

    // Wheel: 1.2 % per event (0.2 % with Shift), up raising; the page does not scroll.
    await page.mouse.move(box.x, box.y);
    await page.mouse.wheel(0, -100);
    near((await knobState(page)).value, 16.2);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Shift');
    near((await knobState(page)).value, 16);
    const wheel = await page.evaluate(() => {
        const e = new WheelEvent('wheel', { deltaY: 10, bubbles: true, cancelable: true });
        window.__knob.el.querySelector('.knob').dispatchEvent(e);
        return e.defaultPrevented;
    });
    assert.equal(wheel, true);

    // Keys: 1 % per press, 0.1 % with Shift; only the four arrows are taken.
    await page.focus('#kit .knob');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('ArrowLeft');
    s = await knobState(page);
    near(s.value, 14.8 + 0.9);          // the dispatched wheel event above lowered it by 1.2
    const taken = await page.evaluate(() => ['ArrowUp', 'ArrowLeft', 'PageUp', 'Home', 'a'].map((key) => {
        const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        window.__knob.el.querySelector('.knob').dispatchEvent(e);
        return e.defaultPrevented;
    }));
    assert.deepEqual(taken, [true, true, false, false, false]);

    // At an end a further step still reports, with the unchanged value.
    await page.evaluate(() => window.__knob.set(100));
    await knobState(page);
    await page.keyboard.press('ArrowUp');
    await page.mouse.wheel(0, -100);
    assert.deepEqual((await knobState(page)).inputs, [100, 100]);

    // Double click: the starting value when there is no default, else the default.
    await page.dblclick('#kit .knob');
    s = await knobState(page);
    assert.equal(s.value, 50);
    assert.equal(s.inputs[s.inputs.length - 1], 50);
    await buildKnob(page, { label: 'Mix', min: 0, max: 100, value: 50, def: 30 });
    await page.dblclick('#kit .knob');
    assert.equal((await knobState(page)).value, 30);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the kit knob: typing a value into its box', async () => {
    const { context, page, errors } = await openPage(env);
    await buildKnob(page, { label: 'Freq', min: 20, max: 20000, value: 1000, skew: 'log', origin: 20 });
    await page.evaluate(() => {
        window.__keys = 0;
        document.addEventListener('keydown', () => { window.__keys++; });
    });
    let s = await knobState(page);
    // log mapping: 1000 Hz lies at ln(50) / ln(1000) of the sweep.
    const p = Math.log(50) / Math.log(1000);
    const turn = Number(/^translateX\(-50%\) rotate\((.+)deg\)$/.exec(s.marker)[1]);
    assert.ok(Math.abs(turn - (-138 + 276 * p)) < 1e-3, s.marker);

    const field = async () => page.evaluate(() => {
        const f = window.__knob.el.querySelector('.value input');
        return f && { value: f.value, start: f.selectionStart, end: f.selectionEnd, focused: document.activeElement === f };
    });
    // Enter commits (clamped, reported); the field goes away and the box shows the value again.
    await page.click('#kit .value');
    assert.deepEqual(await field(), { value: '1000.00 u', start: 0, end: 9, focused: true });
    await page.click('#kit .value input');              // a click inside does not open another field
    assert.equal(await page.evaluate(() => window.__knob.el.querySelectorAll('.value input').length), 1);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('2.4k');
    await page.keyboard.press('Enter');
    s = await knobState(page);
    assert.deepEqual([s.value, s.inputs, s.text, await field()], [2400, [2400], '2400.00 u', null]);

    await page.click('#kit .value');
    await page.keyboard.type('50k');
    await page.keyboard.press('Enter');
    s = await knobState(page);
    assert.deepEqual([s.value, s.inputs], [20000, [20000]], 'a typed value beyond the range is clamped');

    // Escape cancels; a text that is no number leaves the value; leaving the field commits.
    await page.click('#kit .value');
    await page.keyboard.type('300');
    await page.keyboard.press('Escape');
    s = await knobState(page);
    assert.deepEqual([s.value, s.inputs, s.text], [20000, [], '20000.00 u']);
    await page.click('#kit .value');
    await page.keyboard.type('loud');
    await page.keyboard.press('Enter');
    s = await knobState(page);
    assert.deepEqual([s.value, s.inputs, s.text], [20000, [], '20000.00 u']);
    await page.click('#kit .value');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('440 hz');
    await page.click('body', { position: { x: 5, y: 400 } });
    s = await knobState(page);
    assert.deepEqual([s.value, s.inputs, await field()], [440, [440], null]);
    assert.equal(await page.evaluate(() => window.__keys), 0, 'no key typed in the field reached the page');
    assert.deepEqual(errors, []);
    await context.close();
});

test('the kit switch: one button per option, "on" by strict equality, onChange only on a change', async () => {
    const { context, page, errors } = await openPage(env);
    const got = await page.evaluate(() => {
        const changes = [];
        const s = Veyra.seg({ label: 'Style', options: [[0, 'Clean'], [1, 'Warm'], ['1', 'Text one']], value: 1,
                              onChange: (v) => changes.push(v) });
        const bare = Veyra.seg({ options: [['a', 'A']], value: 'a' });
        document.body.appendChild(s.el);
        const buttons = Array.from(s.el.querySelectorAll('.seg > button'));
        const on = () => buttons.map((b) => b.classList.contains('on'));
        const out = {
            kids: Array.from(s.el.children).map((c) => c.tagName + '.' + c.className),
            cap: s.el.querySelector('.cap').textContent,
            bareKids: Array.from(bare.el.children).map((c) => c.className),
            texts: buttons.map((b) => b.textContent), start: on()
        };
        buttons[1].click();                     // the current one: nothing
        buttons[2].click();
        out.afterClick = [on(), s.get(), changes.slice()];
        s.set(0);                               // programmatic: no onChange
        out.afterSet = [on(), s.get(), changes.slice()];
        s.setEnabled(false);
        out.disabled = s.el.classList.contains('disabled');
        buttons[1].click();                     // the look only: still works
        out.afterDisabled = [s.get(), changes.slice()];
        s.setEnabled(true);
        out.enabled = s.el.classList.contains('disabled');
        return out;
    });
    assert.deepEqual(got, {
        kids: ['SPAN.cap', 'DIV.seg'], cap: 'Style', bareKids: ['seg'],
        texts: ['Clean', 'Warm', 'Text one'], start: [false, true, false],
        afterClick: [[false, false, true], '1', ['1']],
        afterSet: [[true, false, false], 0, ['1']],
        disabled: true, afterDisabled: [1, ['1', 1]], enabled: false
    });
    assert.deepEqual(errors, []);
    await context.close();
});
