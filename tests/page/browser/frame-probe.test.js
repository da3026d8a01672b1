'use strict';
// The benchmarks' frame probe (bench/frame-probe.js) on a small page of its own: a frame counts as
// drawn when the page drew on the #scene canvas or changed the DOM in it, and not when it drew
// only elsewhere or wrote what was already there.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup } = require('./harness');

const env = setup({ before, after });
const probe = fs.readFileSync(path.join(__dirname, '..', '..', '..', 'bench', 'frame-probe.js'), 'utf8');

const FIXTURE = '<!doctype html><body><div id="app"><canvas id="scene" width="40" height="20"></canvas>' +
                '<canvas id="off" width="40" height="20"></canvas><b id="n">1.0</b><i id="m"></i></div></body>';

// Each action runs in every animation frame, k counting the frames; what it should count.
const CASES = [
    ['nothing', '', { scene: false, dom: false }],
    ['a drawing on another canvas', "off.getContext('2d').fillRect(0, 0, 4, 4)", { scene: false, dom: false }],
    ['the same text and height written again', "n.textContent = '1.0'; m.style.height = '5px'", { scene: false, dom: false }],
    ['a text and a height changed and set back', "n.textContent = k; n.textContent = '1.0'; m.style.height = k + 'px'; m.style.height = '5px'",
        { scene: false, dom: false }],
    ['a rectangle on the scene', "scene.getContext('2d').fillRect(0, 0, 4, 4)", { scene: true, dom: false }],
    ['an image drawn on the scene', "scene.getContext('2d').drawImage(off, 0, 0)", { scene: true, dom: false }],
    ['a new text', 'n.textContent = String(k)', { scene: false, dom: true }],
    ['a new height', "m.style.height = k + 'px'", { scene: false, dom: true }],
    ['the scene given its own size again (which clears it)', 'scene.width = 40', { scene: false, dom: true }],
];

test('the frame probe counts the frames that draw on the scene or change the DOM, and only those', async () => {
    const context = await env.browser.newContext({ viewport: { width: 400, height: 300 } });
    const page = await context.newPage();
    try {
        for (const [name, action, expected] of CASES) {
            await page.setContent(FIXTURE);
            await page.evaluate((act) => {
                const n = document.getElementById('n');
                const m = document.getElementById('m');
                const scene = document.getElementById('scene');
                const off = document.getElementById('off');
                m.style.height = '5px';
                const step = new Function('k', 'n', 'm', 'scene', 'off', act);
                let k = 0;
                (function frame() {
                    step(++k, n, m, scene, off);
                    requestAnimationFrame(frame);
                })();
            }, action);
            await page.evaluate(probe);
            await page.waitForFunction(() => JSON.parse(window.__benchProbe.read()).n >= 20);
            const c = JSON.parse(await page.evaluate(() => window.__benchProbe.read()));
            const all = (on) => (on ? c.n : 0);
            assert.deepEqual({ scene: c.scene, dom: c.dom, drawn: c.drawn },
                             { scene: all(expected.scene), dom: all(expected.dom), drawn: all(expected.scene || expected.dom) }, name);
        }
    } finally {
        await context.close();
    }
});
