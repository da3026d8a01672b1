'use strict';
// Frame rates and CPU use of the page in a plain browser: Debian's chromium, headless, driven by
// playwright-core (the page tests' launcher), shows the staged page at the design size from a
// local server with "?play", so the preview plays the drum loop through the page's own audio
// worklet (an autoplay policy switch lets it start without a click). After 3 s to settle, the
// frame probe (bench/frame-probe.js) counts the page's animation frames and the frames in which it
// drew, and the CPU time of every process of the browser is taken from /proc over the given
// seconds: the renderer (page script, painting and the audio worklet), the GPU process
// (compositing), the audio service, the browser process and the rest apart.
//
// Usage: node bench/page-cpu.js <seconds> [--state play|idle] [--page <staged page folder>]
//                               [--probe <script>] [--size <width>x<height>]
// Prints one line per process and a "BENCH ..." line (shares in % of one core). The browser's
// processes are found by their session and the mark VEYRA_E2E_RUN in their environment (set
// here when missing); the browser's process groups are killed at the end. bench/editor-cpu.sh runs it.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const seconds = Number(args[0]) > 0 ? Number(args[0]) : 10;
const state = option('--state', 'play');
const probe = fs.readFileSync(option('--probe', path.join(__dirname, 'frame-probe.js')), 'utf8');
const [width, height] = option('--size', '916x576').split('x').map(Number);
if (option('--page'))
    process.env.VEYRA_PAGE_DIR = path.resolve(option('--page'));
if (!process.env.VEYRA_E2E_RUN)
    process.env.VEYRA_E2E_RUN = 'page-cpu-' + process.pid + '-' + Date.now();
const mark = 'VEYRA_E2E_RUN=' + process.env.VEYRA_E2E_RUN;

const { launch, startServer } = require('../tests/page/browser/harness');

const tick = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;

function read(file) {
    try {
        return fs.readFileSync(file);
    } catch (e) {
        return null;
    }
}

// The browser runs in a session of its own (playwright starts it detached); its zygote's children
// write their titles over their environment, so they are found by that session, and the helpers
// that leave it (crash handlers) by the mark.
let browserSession = 0;

function procStat(entry) {
    const stat = read('/proc/' + entry + '/stat');
    if (!stat)
        return null;
    const text = stat.toString();
    // Fields after the name: state 0, parent 1, process group 2, session 3, utime 11, stime 12.
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

// What each process of the browser is, by its command line, and its CPU seconds so far.
function sample() {
    const out = new Map();
    const pids = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e) && Number(e) !== process.pid);
    if (!browserSession) {
        for (const entry of pids) {
            const fields = procStat(entry);
            if (fields && Number(fields[1]) === process.pid && Number(fields[3]) === Number(entry))
                browserSession = Number(entry);
        }
    }
    for (const entry of pids) {
        const fields = procStat(entry);
        if (!fields)
            continue;
        if (Number(fields[3]) !== browserSession) {
            const environ = read('/proc/' + entry + '/environ');
            if (!environ || !environ.toString().split('\0').includes(mark))
                continue;
        }
        const cmdline = read('/proc/' + entry + '/cmdline');
        if (!cmdline)
            continue;
        // The zygote's children carry their titles in place of their arguments: read it as text.
        const text = cmdline.toString().split('\0').join(' ');
        const type = (/--type=(\S+)/.exec(text) || [])[1] || '';
        const sub = (/--utility-sub-type=(\S+)/.exec(text) || [])[1] || '';
        const kind = Number(entry) === browserSession ? 'browser' : type === 'renderer' ? 'renderer'
            : type === 'gpu-process' ? 'gpu' : type === 'utility' && sub.startsWith('audio.') ? 'audio' : 'other';
        const name = kind === 'browser' ? 'browser' : type ? type + (sub ? ' ' + sub : '') : path.basename(text.split(' ')[0]);
        out.set(entry, { kind, name, group: Number(fields[2]),
                         seconds: (Number(fields[11]) + Number(fields[12])) / tick });
    }
    const self = process.cpuUsage();
    return { wall: performance.now() / 1000, processes: out, core: pinnedCoreBusy(), driver: (self.user + self.system) / 1e6 };
}

// Busy seconds (all but idle and I/O wait) of the one core this program is pinned to, from
// /proc/stat; negative when it may run on more than one.
function pinnedCoreBusy() {
    const allowed = (/Cpus_allowed_list:\s*(\S+)/.exec(fs.readFileSync('/proc/self/status', 'utf8')) || [])[1] || '';
    if (!/^\d+$/.test(allowed))
        return -1;
    const line = fs.readFileSync('/proc/stat', 'utf8').split('\n').find((l) => l.startsWith('cpu' + allowed + ' '));
    if (!line)
        return -1;
    const f = line.trim().split(/\s+/).map(Number);
    // user nice system idle iowait irq softirq steal
    return (f[1] + f[2] + f[3] + f[6] + f[7] + f[8]) / tick;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const { server, url: root } = await startServer();
    const browser = await launch(['--autoplay-policy=no-user-gesture-required']);
    sample();
    // For the calling script, to end the browser's group should this program not get to it.
    console.log('browser process group ' + browserSession);
    let code = 1;
    try {
        const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
        const page = await context.newPage();
        const url = root + 'index.html' + (state === 'play' ? '?play' : '');
        await page.goto(url);
        await page.evaluate(() => document.fonts.ready);
        await sleep(3000);
        const playing = await page.evaluate(() => {
            const b = document.getElementById('play');
            return !!b && b.classList.contains('on');
        });
        await page.evaluate(probe);
        const before = sample();
        await sleep(seconds * 1000);
        const after = sample();
        const frames = JSON.parse(await page.evaluate(() => window.__benchProbe.read()));
        const wall = after.wall - before.wall;
        const share = { renderer: 0, gpu: 0, audio: 0, browser: 0, other: 0 };
        let ours = after.driver - before.driver;   // CPU seconds of this run's processes, this one included
        for (const [pid, p] of after.processes) {
            const was = before.processes.get(pid);
            const use = 100 * (p.seconds - (was ? was.seconds : 0)) / wall;
            share[p.kind] += use;
            ours += use * wall / 100;
            console.log('    process ' + pid + ' ' + p.name + ': ' + use.toFixed(1) + ' %');
        }
        // What else ran on the pinned core meanwhile: a figure beside a busy neighbour is not to be trusted.
        const foreign = before.core >= 0 && after.core >= 0 ? Math.max(0, 100 * (after.core - before.core - ours) / wall) : -1;
        const rate = (n) => (n / (frames.ms / 1000)).toFixed(1);
        console.log('BENCH state=' + state + ' playing=' + (playing ? 1 : 0) + ' fps=' + rate(frames.n)
                    + ' drawn=' + rate(frames.drawn) + ' scene=' + rate(frames.scene) + ' dom=' + rate(frames.dom)
                    + ' page=' + (share.renderer + share.gpu).toFixed(1)
                    + ' msframe=' + (frames.n > 0 ? 10 * (share.renderer + share.gpu) / (frames.n / (frames.ms / 1000)) : 0).toFixed(2)
                    + ' renderer=' + share.renderer.toFixed(1)
                    + ' gpu=' + share.gpu.toFixed(1) + ' audio=' + share.audio.toFixed(1)
                    + ' browser=' + share.browser.toFixed(1) + ' other=' + share.other.toFixed(1)
                    + ' driver=' + (100 * (after.driver - before.driver) / wall).toFixed(1) + ' foreign=' + foreign.toFixed(1)
                    + ' window=' + width + 'x' + height + ' canvas=' + frames.w + 'x' + frames.h
                    + ' seconds=' + wall.toFixed(1));
        code = state === 'play' && !playing ? 1 : 0;
        if (code)
            console.log('the preview did not start playing');
    } finally {
        // The browser runs in a process group of its own: end it whole, helpers included.
        const own = Number(fs.readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ')[2]);
        const groups = new Set([...sample().processes.values()].map((p) => p.group).filter((g) => g > 1 && g !== own));
        await browser.close().catch(() => {});
        for (const g of groups) {
            try {
                process.kill(-g, 'SIGKILL');
            } catch (e) { /* the group has ended */ }
        }
        server.close();
    }
    return code;
}

main().then((code) => process.exit(code), (e) => {
    console.log('page-cpu: ' + (e && e.stack || e));
    process.exit(1);
});
