/* QXHost: the page's end of the bridge to the plug-in processor.
   Hosted (inside the editor's web view, window.__JUCE__.backend present) it fits the face to the
   visible part of the view, turns size-menu changes into window-size requests, streams the
   processor's state pushes ("qxState") to the face and carries the face's requests ("qx") back.
   In a plain browser it is inert. */
(function () {
    'use strict';

    var FRESH_MS = 250;
    var UI_MAX = 8000;

    var juce = window.__JUCE__;
    var active = !!(juce && juce.backend);

    function now() {
        return performance.now();
    }

    // Every request goes through the bridge; a missing or failing bridge loses it silently.
    function send(request) {
        try {
            window.__JUCE__.backend.emitEvent('qx', request);
        } catch (e) { /* no bridge: the request is lost */ }
    }

    function isTypedArray(x) {
        return ArrayBuffer.isView(x) && !(x instanceof DataView);
    }

    var H = {
        active: active,
        clip: 1,
        touched: {},
        sr: 0,
        started: false,
        standalone: false
    };

    H.set = function (id, v) {
        if (!H.started)
            return;
        H.touched[id] = now();
        send({ t: 'set', id: id, v: v });
    };

    H.grab = function (id, on) {
        send({ t: 'grab', id: id, v: !!on });
    };

    H.saveUi = function (text) {
        if (!H.started)
            return;
        send({ t: 'ui', v: String(text).slice(0, UI_MAX) });
    };

    H.msg = function (v) {
        var copy = {};
        for (var k in v) {
            var x = v[k];
            copy[k] = isTypedArray(x) ? Array.prototype.slice.call(x) : x;
        }
        send({ t: 'msg', v: copy });
    };

    // A parameter the page never sent counts as sent at time 0 of the page's clock.
    H.fresh = function (id) {
        var t = Object.prototype.hasOwnProperty.call(H.touched, id) ? H.touched[id] : 0;
        return now() - t > FRESH_MS;
    };

    H.attach = function () {};

    /* ---- Standalone relabel: plug-in format labels read "Standalone" in the standalone program. */

    var FORMAT_LABEL = /VST3(?:\s*\u00b7\s*(?:Audio Unit|AU))?|Audio Unit\s*\u00b7\s*VST3/g;

    function relabelText(node) {
        var text = node.nodeValue;
        if (text && text.indexOf('VST3') >= 0) {
            var next = text.replace(FORMAT_LABEL, 'Standalone');
            if (next !== text)
                node.nodeValue = next;
        }
    }

    function relabel(node) {
        if (!node)
            return;
        if (node.nodeType === 3) {
            relabelText(node);
        } else if (node.nodeType === 1) {
            var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT, null);
            var texts = [];
            while (walker.nextNode())
                texts.push(walker.currentNode);
            texts.forEach(relabelText);
        }
    }

    function startRelabel() {
        try {
            relabel(document.body);
            new MutationObserver(function (records) {
                records.forEach(function (r) {
                    if (r.type === 'characterData')
                        relabel(r.target);
                    else
                        Array.prototype.forEach.call(r.addedNodes, relabel);
                });
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
        } catch (e) { /* the labels stay as written */ }
    }

    /* ---- Hosted set-up */

    var HOSTED_CSS =
        'body.hosted{background:#050506}' +
        'body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0}' +
        'html:has(>body.hosted){overflow:hidden;background:#050506}' +
        '[data-qxhost]{zoom:1!important;justify-self:start!important;margin:0!important}' +
        'body.hosted .std{display:none}' +
        '.qxHostHide{visibility:hidden!important}' +
        'body.hosted #app{border-radius:0!important}' +
        'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}';

    var attached = false;

    function attachHosted(o) {
        if (attached)
            return;     // the listeners below are installed once for the page's life
        attached = true;
        o = o || {};

        var app = o.app || document.getElementById('app');
        var width = o.width > 0 ? o.width : 900;
        var height = o.height > 0 ? o.height : 560;
        var scale = 1;
        var asked = 1;

        // 1. Hosted styles, after the page's own sheets.
        var style = document.createElement('style');
        style.textContent = HOSTED_CSS;
        document.head.appendChild(style);
        document.body.classList.add('hosted');
        (o.hide || []).forEach(function (sel) {
            try {
                document.querySelectorAll(sel).forEach(function (el) { el.classList.add('qxHostHide'); });
            } catch (e) { /* a bad selector hides nothing */ }
        });

        // 2-4. The face is scaled by a transform; its zoom, read inline or computed, reports that
        // scale, and what anyone writes into it has no effect.
        if (app) {
            app.style.removeProperty('zoom');
            app.setAttribute('data-qxhost', '');
            try {
                Object.defineProperty(app.style, 'zoom', {
                    configurable: true,
                    get: function () { return String(scale); },
                    set: function () {}
                });
            } catch (e) { /* reads of the inline zoom stay real */ }
        }
        var realComputedStyle = window.getComputedStyle;
        window.getComputedStyle = function (el, pseudo) {
            var cs = realComputedStyle.call(window, el, pseudo);
            if (!app || el !== app)
                return cs;
            return new Proxy(cs, {
                get: function (target, key) {
                    if (key === 'zoom')
                        return String(scale);
                    var value = target[key];
                    return typeof value === 'function' ? value.bind(target) : value;
                }
            });
        };

        // 5. Fit the face into the part of the view that really shows.
        function fit() {
            var vw = window.innerWidth * H.clip;
            var vh = window.innerHeight * H.clip;
            var z = Math.min(vw / width, vh / height);
            document.body.style.width = vw + 'px';
            document.body.style.height = vh + 'px';
            if (z > 0.05 && isFinite(z)) {
                scale = z;
                if (app) {
                    app.style.transformOrigin = '0 0';
                    app.style.transform = 'scale(' + z + ')';
                }
            }
        }

        // 6. The size menu's value as a window scale ("fit" counts as 100 %).
        function menuZoom() {
            var sel = document.getElementById('winSize');
            if (!sel || sel.value === 'fit')
                return 1;
            var z = Number(sel.value);
            return isFinite(z) && z !== 0 ? z : 1;
        }

        // 7. The window scaler has already restored the stored choice: opening asks for nothing.
        asked = menuZoom();

        // 8, 9.
        window.addEventListener('qxwindow', function () {
            fit();
            var z = menuZoom();
            if (z !== asked) {
                asked = z;
                send({ t: 'zoom', v: z });
            }
        });
        window.addEventListener('resize', fit);
        try {
            new ResizeObserver(fit).observe(document.documentElement);
        } catch (e) { /* window resizes still refit */ }

        // 10. The state stream.
        function onPush(d) {
            if (d === null || typeof d !== 'object')
                return;
            if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
                H.clip = d.clip;
                fit();
            }
            if (typeof d.sr === 'number' && d.sr !== 0 && d.sr === d.sr)
                H.sr = d.sr;
            if (d.standalone === true && !H.standalone) {
                H.standalone = true;
                startRelabel();
            }
            try {
                if (typeof d.ui === 'string' && o.onUi)
                    o.onUi(d.ui);
                if (o.onState)
                    o.onState(d);
            } catch (e) { /* the face must never stop the stream */ }
            H.started = true;
        }
        try {
            window.__JUCE__.backend.addEventListener('qxState', onPush);
        } catch (e) { /* no pushes will come */ }

        // 11.
        fit();
        send({ t: 'ready' });
    }

    /* ---- One-knob faces of the series: two slots of amount and preset, travelling in the page text. */

    function clamp(v, a, b) {
        return Math.max(a, Math.min(b, v));
    }

    H.oneKnob = function (o) {
        var S = o.S;
        var count = o.count;
        var sent = {};

        function current() {
            return S.slots[S.slot];
        }

        function values() {
            var c = current();
            var v = { amount: c.amt, character: c.preset, bypass: S.bypass };
            var more = o.more ? o.more() : null;
            for (var k in more)
                v[k] = more[k];
            return v;
        }

        function remember() {
            sent = values();
        }

        return {
            push: function () {
                var v = values();
                for (var k in v) {
                    if (sent[k] !== v[k]) {
                        sent[k] = v[k];
                        H.set(k, v[k]);
                    }
                }
            },
            save: function () {
                var u = { slot: S.slot, slots: S.slots };
                var extra = o.extra ? o.extra() : null;
                for (var k in extra)
                    u[k] = extra[k];
                H.saveUi(JSON.stringify(u));
            },
            onUi: function (text) {
                var u;
                try {
                    u = JSON.parse(text);
                } catch (e) {
                    return;
                }
                if (u === null || typeof u !== 'object' || Array.isArray(u))
                    return;
                ['A', 'B'].forEach(function (k) {
                    var s = u.slots && u.slots[k];
                    if (!s || typeof s !== 'object' || !S.slots[k])
                        return;
                    if (typeof s.amt === 'number' && isFinite(s.amt))
                        S.slots[k].amt = clamp(s.amt, 0, 1);
                    var p = Math.round(s.preset);
                    if (typeof s.preset === 'number' && isFinite(p))
                        S.slots[k].preset = clamp(p, 0, count - 1);
                });
                if (u.slot === 'A' || u.slot === 'B')
                    S.slot = u.slot;
                if (o.restore)
                    o.restore(u);
            },
            onState: function (d) {
                var p = d && d.p && typeof d.p === 'object' ? d.p : {};
                var c = current();
                var changed = false;
                if (typeof p.amount === 'number' && isFinite(p.amount) && H.fresh('amount')
                        && Math.abs(p.amount - c.amt) > 1e-4) {
                    c.amt = clamp(p.amount, 0, 1);
                    changed = true;
                }
                if (typeof p.character === 'number' && isFinite(p.character) && H.fresh('character')
                        && Math.round(p.character) !== c.preset) {
                    c.preset = clamp(Math.round(p.character), 0, count - 1);
                    changed = true;
                }
                if (typeof p.bypass === 'boolean' && H.fresh('bypass') && p.bypass !== S.bypass) {
                    S.bypass = p.bypass;
                    changed = true;
                }
                if (o.take && o.take(p, d))
                    changed = true;
                if (d && d.ui !== undefined)
                    changed = true;
                if (changed) {
                    remember();
                    if (o.paint)
                        o.paint();
                }
            }
        };
    };

    if (active)
        H.attach = attachHosted;

    window.QXHost = H;
})();
