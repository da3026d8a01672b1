'use strict';
// Screenshots of the whole face at its design size, 900 x 560: opened in a plain browser (quiet),
// and hosted with loud meter reports (meters, readouts, clouds and glow). Each is kept in the
// shots folder and compared, reduced to a quarter in each direction, with a stored reference.
// Nothing but the page's fifteen files is requested.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, openPage, shotDir } = require('./harness');

const env = setup({ before, after });
const references = path.join(__dirname, 'references');
const SERVED = ['Italiana-n400.woff2', 'Montserrat-n400.woff2', 'Montserrat-n500.woff2', 'Montserrat-n600.woff2',
                'index.html', 'limit-dsp.js', 'limit-tova.css', 'limit-tova.js', 'qx-host.js', 'qx-tova.css', 'qx-tova.js',
                'qx-window.js', 'veyra-audio.js', 'veyra-worklet.js', 'veyra.js'].sort();

// Blocks of 4 x 4 pixels, compared by their largest channel difference: a missing knob, meter
// fill or the rod changes dozens of blocks by more than 16, a missing number ten or more; font
// anti-aliasing moves a block by a few steps at most, and content a pixel or two over (sub-pixel
// layout) matches a block grid shifted by as much.
const FACTOR = 4, THRESHOLD = 16, SHIFT = 2, MAX_OFF = 6, MAX_MEAN = 1.5;

// In a blank page of the same browser: the screenshot reduced to a PNG of a quarter size, and how
// far it is from the reference (when there is one): the mean difference of the reduction, and the
// reference pixels that no block grid shifted by up to SHIFT pixels matches within THRESHOLD.
async function reduceAndCompare(png, reference) {
    const context = await env.browser.newContext();
    const page = await context.newPage();
    const out = await page.evaluate(async ([shot, ref, factor, threshold, shift]) => {
        const pixels = async (b64) => {
            const img = new Image();
            img.src = 'data:image/png;base64,' + b64;
            await img.decode();
            const c = document.createElement('canvas');
            c.width = img.naturalWidth;
            c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            return g.getImageData(0, 0, c.width, c.height);
        };
        const full = await pixels(shot);
        const w = Math.floor(full.width / factor), h = Math.floor(full.height / factor);
        const area = factor * factor;
        const block = (x0, y0, ch) => {
            let sum = 0;
            for (let dy = 0; dy < factor; dy++)
                for (let dx = 0; dx < factor; dx++) {
                    const x = Math.min(full.width - 1, Math.max(0, x0 + dx)), y = Math.min(full.height - 1, Math.max(0, y0 + dy));
                    sum += full.data[4 * (y * full.width + x) + ch];
                }
            return Math.floor((sum + area / 2) / area);
        };
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const g = c.getContext('2d');
        const small = g.createImageData(w, h);
        for (let y = 0; y < h; y++)
            for (let x = 0; x < w; x++) {
                for (let ch = 0; ch < 3; ch++)
                    small.data[4 * (y * w + x) + ch] = block(x * factor, y * factor, ch);
                small.data[4 * (y * w + x) + 3] = 255;
            }
        g.putImageData(small, 0, 0);
        const result = { png: c.toDataURL('image/png').split(',')[1], size: [w, h] };
        if (ref) {
            const r = await pixels(ref);
            result.refSize = [r.width, r.height];
            if (r.width === w && r.height === h) {
                let sum = 0, off = 0;
                for (let y = 0; y < h; y++)
                    for (let x = 0; x < w; x++) {
                        const i = 4 * (y * w + x);
                        for (let ch = 0; ch < 3; ch++)
                            sum += Math.abs(small.data[i + ch] - r.data[i + ch]);
                        let best = 256;
                        for (let sy = -shift; sy <= shift && best > threshold; sy++)
                            for (let sx = -shift; sx <= shift && best > threshold; sx++) {
                                let most = 0;
                                for (let ch = 0; ch < 3; ch++)
                                    most = Math.max(most, Math.abs(block(x * factor + sx, y * factor + sy, ch) - r.data[i + ch]));
                                best = Math.min(best, most);
                            }
                        off += best > threshold ? 1 : 0;
                    }
                result.mean = sum / (3 * w * h);
                result.off = off;
            }
        }
        return result;
    }, [png.toString('base64'), reference ? reference.toString('base64') : null, FACTOR, THRESHOLD, SHIFT]);
    await context.close();
    return out;
}

async function checkShot(png, name) {
    fs.writeFileSync(path.join(shotDir, name + '.png'), png);
    const refFile = path.join(references, name + '.png');
    const ref = fs.existsSync(refFile) ? fs.readFileSync(refFile) : null;
    const r = await reduceAndCompare(png, ref);
    const small = path.join(shotDir, name + '-small.png');
    fs.writeFileSync(small, Buffer.from(r.png, 'base64'));
    assert.ok(ref, 'no reference ' + refFile + ' (this run\'s is ' + small + ')');
    assert.deepEqual(r.refSize, r.size, name + ': the reference has another size');
    assert.ok(r.mean <= MAX_MEAN && r.off <= MAX_OFF,
              name + ' differs from its reference: mean ' + r.mean.toFixed(2) + ', ' + r.off + ' blocks off by more than ' + THRESHOLD);
}

// The names the page asked for, each from the page's own server (the browser's own favicon
// request aside).
function servedNames(urls) {
    for (const url of urls)
        assert.ok(url.startsWith(env.url), 'request outside the page server: ' + url);
    return [...new Set(urls.map((u) => decodeURIComponent(u.slice(env.url.length).split('?')[0]) || 'index.html')
        .filter((n) => n !== 'favicon.ico'))].sort();
}

async function settleFonts(page) {
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.status), 'loaded');
    assert.deepEqual(await page.evaluate(() => ['400 10px Italiana', '500 10px Montserrat', '600 8.5px Montserrat']
        .map((f) => document.fonts.check(f))), [true, true, true]);
}

test('the face in a plain browser at 900 x 560 looks like its reference', async () => {
    const { context, page, errors, urls } = await openPage(env, { viewport: { width: 1000, height: 700 } });
    await settleFonts(page);
    await page.clock.runFor(200);
    const box = await page.evaluate(() => {
        const r = document.getElementById('app').getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    assert.deepEqual([box.width, box.height], [900, 560]);
    const png = await page.screenshot({ clip: box });
    await checkShot(png, 'face-plain');
    assert.deepEqual(servedNames(urls), SERVED);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the face hosted at 900 x 560 with loud audio looks like its reference', async () => {
    const { context, page, errors, urls } = await openPage(env, { hosted: true, viewport: { width: 900, height: 560 } });
    await settleFonts(page);
    await page.clock.runFor(300);
    const p = { gain: 6, ceiling: -1, bypass: false };
    await page.evaluate((p) => window.__push({ p, x: { type: 'meter', live: false }, peak: 0, rms: 0, clip: 1, ui: '', sr: 48000,
                                               standalone: false }), p);
    // A 0.8 sine driven 6 dB into a −1 dB ceiling: about 5 dB held, for 6 s (the whole history).
    await page.evaluate((p) => {
        window.__feed = setInterval(() => window.__push({ p, peak: 0.89, rms: 0.63, clip: 1, x: {
            type: 'meter', live: true, inPk: 0.8, outPk: 0.88, inLvl: 1.6, gr: 5.1, clip: 0, tpk: 0.885, lufsS: -2.0 } }), 33);
    }, p);
    await page.clock.runFor(6000);
    const png = await page.screenshot();
    await checkShot(png, 'face-hosted');
    assert.deepEqual(servedNames(urls), SERVED);
    assert.deepEqual(errors, []);
    await context.close();
});
