'use strict';
// The page opened in a plain browser: every file found by its relative name, the bridge inert, and
// the window scaler (scales, the stored choice, the announcements, the settling of resizes).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { setup, openPage, resizeTo, shotDir, pageDir } = require('./harness');

const env = setup({ before, after });

const zoom = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-4, what + ': ' + a + ' vs ' + b);

test('opened in a plain browser the page loads its fifteen files and nothing else', async () => {
    env.requests.length = 0;
    const { context, page, errors } = await openPage(env);
    const asked = new Set(env.requests.filter((r) => r !== 'favicon.ico'));
    assert.deepEqual([...asked].sort(), ['Italiana-n400.woff2', 'Montserrat-n400.woff2', 'Montserrat-n500.woff2',
        'Montserrat-n600.woff2', 'index.html', 'limit-dsp.js', 'limit-tova.css', 'limit-tova.js', 'qx-host.js',
        'qx-tova.css', 'qx-tova.js', 'qx-window.js', 'veyra-audio.js', 'veyra-worklet.js', 'veyra.js'].sort());
    const fonts = await page.evaluate(() => ['400 10px Italiana', '400 10px Montserrat', '500 10px Montserrat',
        '600 10px Montserrat'].map((f) => document.fonts.check(f)));
    assert.deepEqual(fonts, [true, true, true, true]);
    const g = await page.evaluate(() => ({
        active: QXHost.active, host: QXTova.HOST, title: document.title,
        globals: ['Veyra', 'QXHost', 'QXWindow', 'QXTova'].every((k) => typeof window[k] === 'object'),
        worklet: ['veyraWorkletBase', 'veyraLimitMath', 'veyraLimitWorklet'].every((k) => typeof window[k] === 'function'),
        name: document.querySelector('.tovaName b').textContent,
        seal: document.querySelector('.tovaSeal').textContent,
        play: !!document.getElementById('play'),
        knobs: Array.from(document.querySelectorAll('.tovaKnob b')).map((b) => b.textContent)
    }));
    assert.deepEqual(g, { active: false, host: false, title: 'Veyra Limit Tova \u2014 Orlent', globals: true, worklet: true,
                          name: 'Limit', seal: 'Tova \u00b7 Free', play: true, knobs: ['+6.0 dB', '\u22121.0 dB'] });
    // Without a bridge, requests are dropped quietly.
    await page.evaluate(() => { QXHost.set('gain', 3); QXHost.grab('gain', true); QXHost.msg({ a: 1 }); QXHost.attach({}); });
    assert.deepEqual(await page.evaluate(() => [QXHost.started, QXHost.touched]), [false, {}]);
    assert.deepEqual(errors, []);
    await page.clock.runFor(50);
    await page.screenshot({ path: path.join(shotDir, 'page-browser.png') });
    await context.close();
});

test('the page also opens from disk', async () => {
    const context = await env.browser.newContext({ viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const failed = [];
    page.on('requestfailed', (r) => failed.push(r.url()));
    page.on('pageerror', (e) => failed.push(String(e)));
    await page.goto('file://' + path.join(pageDir, 'index.html'));
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(failed, []);
    assert.equal(await page.evaluate(() => document.fonts.check('400 10px Italiana')), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.tovaKnob').length), 2);
    await context.close();
});

test('the size menu lists the sizes and the scale follows the choice and the window', async () => {
    const { context, page } = await openPage(env, { viewport: { width: 1000, height: 700 } });
    const menu = await page.evaluate(() => {
        const s = document.getElementById('winSize');
        return { options: Array.from(s.options).map((o) => [o.value, o.textContent]), value: s.value,
                 title: s.title, cls: s.classList.contains('qxWinSize'), css: !!document.getElementById('qxWinCss'),
                 w: document.getElementById('app').style.getPropertyValue('--w') };
    });
    assert.deepEqual(menu, {
        options: [['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'], ['1.25', '125 %'],
                  ['1.5', '150 %'], ['fit', 'Fit']],
        value: '1', title: 'Window size \u2014 designed at 900 \u00d7 560', cls: true, css: true, w: '900px' });
    assert.equal(await zoom(page), 1);      // fit would be 1.0917; 100 % stays 1

    // 100 % gives way to a smaller window, once the resizes have settled for 80 ms.
    await resizeTo(page, 800, 500);
    await page.clock.runFor(79);
    assert.equal(await zoom(page), 1);
    await page.clock.runFor(2);
    near(await zoom(page), 500 / 576, '800 x 500');

    await page.selectOption('#winSize', 'fit');
    for (const [w, h, z] of [[300, 200, 0.5], [2000, 1300, 2], [1000, 700, 1000 / 916]]) {
        await resizeTo(page, w, h);
        await page.clock.runFor(100);
        near(await zoom(page), z, w + ' x ' + h);
    }

    // A fixed scale does not follow the window.
    await page.selectOption('#winSize', '1.5');
    assert.equal(await zoom(page), 1.5);
    await page.evaluate(() => { window.__applied = 0; addEventListener('qxwindow', () => window.__applied++); });
    await resizeTo(page, 400, 300);
    await page.clock.runFor(200);
    assert.equal(await zoom(page), 1.5);
    assert.equal(await page.evaluate(() => window.__applied), 0);
    await context.close();
});

test('a choice is stored at once and announced once with "qxwindow" then "resize"', async () => {
    const { context, page } = await openPage(env);
    await page.evaluate(() => {
        window.__events = [];
        addEventListener('qxwindow', () => window.__events.push('qxwindow'));
        addEventListener('resize', () => window.__events.push('resize'));
    });
    await page.selectOption('#winSize', '1.25');
    assert.deepEqual(await page.evaluate(() => [window.__events, localStorage.getItem('qxwin2.qx-limit-tova')]),
                     [['qxwindow', 'resize'], '1.25']);
    await page.clock.runFor(200);     // its own resize schedules nothing more
    assert.deepEqual(await page.evaluate(() => window.__events), ['qxwindow', 'resize']);
    assert.equal(await zoom(page), 1.25);
    await context.close();

    const again = await openPage(env, { stored: '1.25' });
    assert.equal(await again.page.evaluate(() => document.getElementById('winSize').value), '1.25');
    assert.equal(await zoom(again.page), 1.25);
    await again.context.close();
});

test('a stored value that is not a choice, or storage that fails, opens at 100 %', async () => {
    for (const stored of ['2', '', 'FIT', '1.0']) {
        const { context, page } = await openPage(env, { stored });
        assert.deepEqual(await page.evaluate(() => [document.getElementById('winSize').value,
            document.getElementById('winSize').selectedOptions[0].textContent]), ['1', '100 %'], 'stored ' + stored);
        assert.equal(await zoom(page), 1);
        await context.close();
    }

    const context = await env.browser.newContext({ viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage off'); } });
    });
    await page.goto(env.url + 'index.html');
    assert.equal(await page.evaluate(() => document.getElementById('winSize').value), '1');
    await page.selectOption('#winSize', '0.9');
    assert.equal(await zoom(page), 0.9);
    assert.deepEqual(errors, []);
    await context.close();
});
