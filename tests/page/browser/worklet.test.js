'use strict';
// The preview's worklet module in the browser's own audio worklet: joined from the page's scripts as
// the face joins it, loaded from a data address, and the limiter rendering offline.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, openPage } = require('./harness');

const env = setup({ before, after });

test('the joined module registers "veyra-limit", which limits in the browser\'s audio worklet', async () => {
    const { context, page, errors } = await openPage(env);
    const r = await page.evaluate(async () => {
        const code = 'const B=(' + veyraWorkletBase.toString() + ')();const M=(' + veyraLimitMath.toString()
            + ')();(' + veyraLimitWorklet.toString() + ')(B,M);';
        const rate = 48000, frames = rate / 2;
        const ctx = new OfflineAudioContext(2, frames, rate);
        await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(code));
        const node = new AudioWorkletNode(ctx, 'veyra-limit', {
            numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
            channelCountMode: 'explicit'
        });
        const posted = [];
        node.port.onmessage = (e) => posted.push(e.data);
        const buffer = ctx.createBuffer(2, frames, rate);
        let seed = 3;
        for (let c = 0; c < 2; c++) {
            const d = buffer.getChannelData(c);
            for (let i = 0; i < frames; i++) {
                seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
                d[i] = 0.95 * (seed / 4294967296 * 2 - 1);
            }
        }
        const src = ctx.createBufferSource();
        src.buffer = buffer;
        src.connect(node);
        node.connect(ctx.destination);
        src.start(0);
        const out = await ctx.startRendering();
        let peak = 0, finite = true;
        for (let c = 0; c < 2; c++)
            for (const v of out.getChannelData(c)) {
                finite = finite && Number.isFinite(v);
                peak = Math.max(peak, Math.abs(v));
            }
        return { peak: peak, finite: finite, faults: posted.filter((m) => m.type === 'fault').length };
    });
    // The settings' defaults: gain 6 dB into a ceiling of -1 dB.
    assert.equal(r.finite, true);
    assert.equal(r.faults, 0);
    assert.ok(r.peak <= Math.pow(10, -1 / 20) * (1 + 1e-6) && r.peak > 0.5, String(r.peak));
    assert.deepEqual(errors, []);
    await context.close();
});
