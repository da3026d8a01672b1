// Test support for the preview's worklet scripts: the module text built as the face builds it, run
// under a small stand-in for the audio-worklet globals, and float32 WAV files for veyra-render.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '../../../page/web');

/** The three global functions, as the page's classic scripts declare them. */
export function pageFunctions() {
    const context = vm.createContext({});
    for (const file of ['veyra-worklet.js', 'limit-dsp.js'])
        vm.runInContext(fs.readFileSync(path.join(webDir, file), 'utf8'), context, { filename: file });
    return {
        veyraWorkletBase: context.veyraWorkletBase,
        veyraLimitMath: context.veyraLimitMath,
        veyraLimitWorklet: context.veyraLimitWorklet
    };
}

/** The worklet module's text, joined from the functions' source text exactly as the face joins it. */
export function moduleText() {
    const f = pageFunctions();
    return 'const B=(' + f.veyraWorkletBase.toString() + ')();const M=(' + f.veyraLimitMath.toString()
        + ')();(' + f.veyraLimitWorklet.toString() + ')(B,M);';
}

/** A message port with the worklet's shape: what the processor posts is kept in `sent`; deliver
    hands a message to the processor's handler. */
class Port {
    constructor() {
        this.sent = [];
        this.onmessage = null;
    }

    postMessage(message) {
        // A worklet port copies what it sends: a message must be plain data.
        this.sent.push(structuredClone(message));
    }

    deliver(data) {
        if (typeof this.onmessage === 'function')
            this.onmessage({ data: data });
    }
}

let loads = 0;

/** Loads text as a module under the worklet globals; returns the registered processors by name
    and whatever the module exports. Each call evaluates the text anew. */
export async function loadWorklet(text) {
    const registry = {};
    globalThis.AudioWorkletProcessor = class AudioWorkletProcessor {
        constructor() {
            this.port = new Port();
        }
    };
    globalThis.registerProcessor = (name, cls) => {
        if (name in registry)
            throw new Error('a processor is already registered as ' + name);
        registry[name] = cls;
    };
    globalThis.sampleRate = 48000;
    // A comment makes every load a module of its own.
    const url = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(text + '\n// load ' + ++loads);
    const exports = await import(url);
    return { registry: registry, exports: exports };
}

/** The face's module, plus an export of the frame object and the maths for unit tests. */
export async function loadLimiter() {
    const loaded = await loadWorklet(moduleText() + '\nexport { B, M };');
    return { VeyraLimit: loaded.registry['veyra-limit'], B: loaded.exports.B, M: loaded.exports.M };
}

/** A processor of class cls made at rate fs (the worklet's sampleRate is read by the constructor). */
export function make(cls, fs) {
    globalThis.sampleRate = fs;
    return new cls();
}

/** Runs left/right (Float32Array, equal length, a multiple of quantum) through processor p in
    quanta; returns the output channels. before(pos), when given, is called ahead of the quantum
    that starts at sample pos, where the port's messages reach a worklet. */
export function runThrough(p, left, right, quantum = 128, before = null) {
    const n = left.length;
    const outL = new Float32Array(n), outR = new Float32Array(n);
    for (let pos = 0; pos < n; pos += quantum) {
        if (before)
            before(pos);
        const m = Math.min(quantum, n - pos);
        const inputs = [[left.subarray(pos, pos + m), right.subarray(pos, pos + m)]];
        const oL = new Float32Array(m), oR = new Float32Array(m);
        p.process(inputs, [[oL, oR]]);
        outL.set(oL, pos);
        outR.set(oR, pos);
    }
    return [outL, outR];
}

//==================================================================================================
// WAV files (32-bit float, stereo).

export function writeWavFloat(file, rate, left, right) {
    const frames = left.length;
    const data = Buffer.alloc(frames * 8);
    for (let i = 0; i < frames; i++) {
        data.writeFloatLE(left[i], i * 8);
        data.writeFloatLE(right[i], i * 8 + 4);
    }
    const head = Buffer.alloc(44);
    head.write('RIFF', 0, 'ascii');
    head.writeUInt32LE(36 + data.length, 4);
    head.write('WAVE', 8, 'ascii');
    head.write('fmt ', 12, 'ascii');
    head.writeUInt32LE(16, 16);
    head.writeUInt16LE(3, 20);              // IEEE float
    head.writeUInt16LE(2, 22);
    head.writeUInt32LE(rate, 24);
    head.writeUInt32LE(rate * 8, 28);
    head.writeUInt16LE(8, 32);
    head.writeUInt16LE(32, 34);
    head.write('data', 36, 'ascii');
    head.writeUInt32LE(data.length, 40);
    fs.writeFileSync(file, Buffer.concat([head, data]));
}

export function readWavFloat(file) {
    const b = fs.readFileSync(file);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE')
        throw new Error(file + ': not a WAV file');
    let pos = 12, channels = 0, bits = 0, format = 0, rate = 0;
    while (pos + 8 <= b.length) {
        const id = b.toString('ascii', pos, pos + 4), size = b.readUInt32LE(pos + 4);
        const body = pos + 8;
        if (id === 'fmt ') {
            format = b.readUInt16LE(body);
            channels = b.readUInt16LE(body + 2);
            rate = b.readUInt32LE(body + 4);
            bits = b.readUInt16LE(body + 14);
            if (format === 0xfffe)
                format = b.readUInt16LE(body + 24);
        } else if (id === 'data') {
            if (format !== 3 || bits !== 32)
                throw new Error(file + ': not 32-bit float');
            const frames = Math.floor(size / (4 * channels));
            const out = [];
            for (let c = 0; c < channels; c++)
                out.push(new Float32Array(frames));
            for (let i = 0; i < frames; i++)
                for (let c = 0; c < channels; c++)
                    out[c][i] = b.readFloatLE(body + (i * channels + c) * 4);
            return { rate: rate, channels: out };
        }
        pos = body + size + (size & 1);
    }
    throw new Error(file + ': no data chunk');
}

export function tempDir(prefix) {
    return fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), prefix));
}
