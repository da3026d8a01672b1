'use strict';
// Shared set-up of the page's browser tests: a local server for the staged page files, Debian's
// chromium driven by playwright-core, and a stand-in for the editor's bridge (window.__JUCE__).

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const here = __dirname;
const root = path.resolve(here, '..', '..', '..');
const pageDir = process.env.VEYRA_PAGE_DIR || path.join(root, 'build', 'page', 'www');
const nodeModules = process.env.VEYRA_NODE_MODULES || path.join(root, 'node_modules');
const shotDir = process.env.VEYRA_PAGE_SHOTS || process.env.TMPDIR || '/tmp';

const { chromium } = require(path.join(nodeModules, 'playwright-core'));

const MIME = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.woff2': 'font/woff2' };

function findChromium() {
    if (process.env.VEYRA_CHROMIUM)
        return process.env.VEYRA_CHROMIUM;
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of ['chromium', 'chromium-browser']) {
            const p = path.join(dir, name);
            try {
                fs.accessSync(p, fs.constants.X_OK);
                return p;
            } catch (e) { /* next */ }
        }
    }
    return '/usr/bin/chromium';
}

// Serves the page's files by their served names, top level only, like the editor does; records
// every request so that a test can check that nothing else was asked for.
function startServer() {
    const requests = [];
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(req.url.split('?')[0].replace(/^\/+/, '')) || 'index.html';
        requests.push(name);
        const file = path.join(pageDir, name);
        if (name.includes('/') || !fs.existsSync(file)) {
            res.writeHead(404);
            res.end();
            return;
        }
        res.writeHead(200, { 'Content-Type': MIME[path.extname(name)] || 'application/octet-stream' });
        res.end(fs.readFileSync(file));
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            resolve({ server, requests, url: 'http://127.0.0.1:' + server.address().port + '/' });
        });
    });
}

// extra: further command-line switches (e.g. an autoplay policy).
async function launch(extra = []) {
    const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync'].concat(extra);
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    return chromium.launch({ executablePath: findChromium(), args });
}

// The editor's side of the bridge, installed before any page script runs. Requests the page emits
// are recorded in window.__sent (copied, as JSON would carry them); window.__push(d) delivers a
// state push to the page's listeners.
function fakeBridge() {
    const listeners = {};
    window.__sent = [];
    window.__JUCE__ = {
        backend: {
            emitEvent(id, payload) {
                window.__sent.push({ id, payload: JSON.parse(JSON.stringify(payload)) });
            },
            addEventListener(id, fn) {
                (listeners[id] = listeners[id] || []).push(fn);
                return [id, fn];
            }
        }
    };
    window.__push = (d) => (listeners.qxState || []).forEach((fn) => fn(d));
}

// Collects the page's uncaught errors and console errors (failed loads aside) into the array it gives.
function pageErrors(page) {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
        if (m.type() === 'error' && !m.text().startsWith('Failed to load resource'))
            errors.push(m.text());
    });
    return errors;
}

// Opens the page in a fresh context (its own local storage). Options: hosted (install the
// stand-in bridge), stored (a stored window-size choice), viewport, dpr (device pixel ratio),
// search (address query), init (a function run before the page's scripts). Gives the context,
// the page, its errors and the address of every request it made (urls).
async function openPage(env, opts = {}) {
    const context = await env.browser.newContext({ viewport: opts.viewport || { width: 1000, height: 700 },
                                                   deviceScaleFactor: opts.dpr || 1 });
    const page = await context.newPage();
    // Failed loads are checked by address below (the browser's own favicon request is no page file).
    const errors = pageErrors(page);
    page.on('response', (r) => {
        if (r.status() >= 400 && !r.url().endsWith('/favicon.ico'))
            errors.push('HTTP ' + r.status() + ' ' + r.url());
    });
    page.on('requestfailed', (r) => errors.push('failed ' + r.url()));
    const urls = [];
    page.on('request', (r) => urls.push(r.url()));
    await page.clock.install({ time: 1000000 });
    await page.clock.pauseAt(1000000);
    if (opts.stored !== undefined)
        await page.addInitScript((v) => localStorage.setItem('qxwin2.qx-limit-tova', v), opts.stored);
    if (opts.hosted)
        await page.addInitScript(fakeBridge);
    if (opts.init)
        await page.addInitScript(opts.init);
    await page.goto(env.url + 'index.html' + (opts.search || ''));
    await page.evaluate(() => document.fonts.ready);
    return { context, page, errors, urls };
}

async function sent(page, type) {
    const all = await page.evaluate(() => window.__sent.filter((s) => s.id === 'qx').map((s) => s.payload));
    return type ? all.filter((r) => r.t === type) : all;
}

// Builds a knob at the top left of the page with a stand-in style (this product's sheets have
// none for the kit's knob), recording every onInput in window.__inputs.
async function buildKnob(page, opts) {
    await page.evaluate((o) => {
        if (!document.getElementById('kitCss')) {
            const css = document.createElement('style');
            css.id = 'kitCss';
            css.textContent = '#kit{position:fixed;left:0;top:0;z-index:99;background:#000;width:200px}' +
                '.knobWrap{position:relative;width:122px;height:122px}.knobWrap svg{width:122px;height:122px}' +
                '.knob{position:absolute;inset:0}.marker{position:absolute;left:50%;top:4px;width:2px;height:20px}' +
                '.value{height:20px}';
            document.head.appendChild(css);
            const box = document.createElement('div');
            box.id = 'kit';
            document.body.appendChild(box);
        }
        const kit = document.getElementById('kit');
        kit.textContent = '';
        window.__inputs = [];
        window.__knob = Veyra.knob(Object.assign(o, {
            format: (v) => v.toFixed(2) + ' u',
            onInput: (v) => window.__inputs.push(v)
        }));
        kit.appendChild(window.__knob.el);
    }, opts);
}

// Resizes the viewport and waits (in real time) until the page has seen its resize event: the
// browser delivers it with its next rendering step, which the paused page clock does not drive.
async function resizeTo(page, width, height) {
    await page.evaluate(() => {
        window.__resized = false;
        addEventListener('resize', () => { window.__resized = true; }, { once: true });
    });
    await page.setViewportSize({ width, height });
    for (let i = 0; i < 500; i++) {
        if (await page.evaluate(([w, h]) => window.__resized && innerWidth === w && innerHeight === h, [width, height]))
            return;
        await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error('the page saw no resize to ' + width + ' x ' + height);
}

// Starts the server and the browser for one test file; closes both afterwards.
function setup(t) {
    const env = {};
    t.before(async () => {
        Object.assign(env, await startServer());
        env.browser = await launch();
    });
    t.after(async () => {
        if (env.browser)
            await env.browser.close();
        if (env.server)
            await new Promise((r) => env.server.close(r));
    });
    return env;
}

module.exports = { setup, launch, startServer, openPage, pageErrors, sent, buildKnob, resizeTo, shotDir, pageDir };
