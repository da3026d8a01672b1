/* QXTova: the face kit of the chassis. Writes the chassis texts, builds the knobs, toggles and
   choice boxes from the product's parameter list, switches bypass from the power button, sends
   moves to the processor when hosted and takes its values from the state pushes. */
(function () {
    'use strict';

    var HOST = !!(window.QXHost && window.QXHost.active);
    var SVG = 'http://www.w3.org/2000/svg';
    var HALF_SWEEP = 2.36;

    function clamp(v, a, b) {
        return Math.max(a, Math.min(b, v));
    }

    function toPos(p, x) {
        if (p.log)
            return Math.log(x / p.min) / Math.log(p.max / p.min);
        return (x - p.min) / (p.max - p.min);
    }

    function fromPos(p, t) {
        t = clamp(t, 0, 1);
        var x = p.log ? p.min * Math.pow(p.max / p.min, t) : p.min + (p.max - p.min) * t;
        if (p.step)
            x = Math.round(x / p.step) * p.step;
        return x;
    }

    function display(p, x) {
        if (p.fmt)
            return p.fmt(x);
        var text = String(Math.round(x * 10) / 10);
        return p.unit ? text + ' ' + p.unit : text;
    }

    function point(a, r) {
        return (r * Math.sin(a)).toFixed(2) + ' ' + (-r * Math.cos(a)).toFixed(2);
    }

    function arc(a0, a1, r) {
        return 'M' + point(a0, r) + 'A' + r + ' ' + r + ' 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + point(a1, r);
    }

    function svgEl(tag, attrs) {
        var el = document.createElementNS(SVG, tag);
        for (var k in attrs)
            el.setAttribute(k, attrs[k]);
        return el;
    }

    function init(o) {
        var params = o.params || [];
        var v = {};
        var specs = {};
        var widgets = [];
        var lastState = 0;

        params.forEach(function (p) {
            v[p.id] = p.def || 0;
            specs[p.id] = p;
        });
        v.bypass = 0;
        var app = document.getElementById('app');

        // Chassis texts. Name, tagline and preview text are the product's own constants and may
        // carry markup; the full-edition text goes into the title attribute as plain text.
        var name = document.querySelector('.tovaName');
        if (name)
            name.innerHTML = '<b>' + (o.name || '') + '</b><span>' + (o.tagline || 'Tova') + '</span>';
        var foot = document.querySelector('.tovaFoot');
        if (foot) {
            foot.innerHTML = '<span id="tovaStatus">' + (o.preview || 'Preview: a sound to hear it with, in the browser') +
                '</span>';
            var get = document.createElement('span');
            get.className = 'tovaGet';
            get.textContent = 'Get the full version';
            if (o.full)
                get.setAttribute('title', String(o.full));
            foot.appendChild(get);
        }
        var seal = document.querySelector('.tovaSeal');
        if (seal)
            seal.textContent = 'Tova \u00b7 Free';

        var face = { v: v, specs: specs, HOST: HOST };

        function paintAll() {
            widgets.forEach(function (w) { w.paint(); });
            var power = document.getElementById('tovaPower');
            if (power) {
                power.setAttribute('aria-pressed', v.bypass ? 'false' : 'true');
                power.textContent = v.bypass ? 'Off' : 'On';
            }
        }

        // A value that is not a finite number leaves the control as it was.
        function set(id, x, fromHost) {
            if (typeof x !== 'number' || !isFinite(x))
                return;
            var p = specs[id];
            if (p && !p.toggle && !p.choices)
                x = clamp(x, p.min, p.max);
            if (x === v[id])
                return;
            v[id] = x;
            if (HOST && !fromHost)
                window.QXHost.set(id, p && p.toggle ? !!x : x);
            paintAll();
            if (o.onChange)
                o.onChange(id, x);
        }

        function knob(p, n) {
            var el = document.createElement('div');
            el.className = 'tovaKnob';
            el.tabIndex = 0;
            el.setAttribute('role', 'slider');
            el.setAttribute('aria-label', p.label);
            var svg = svgEl('svg', { viewBox: '-40 -40 80 80', width: 74, height: 74 });
            var gid = 'tovaCap_' + p.id + '_' + n;
            var grad = svgEl('radialGradient', { id: gid, cx: '35%', cy: '28%', r: '85%' });
            [['0', 'var(--tova-metal2)'], ['.5', 'var(--tova-metal)'], ['1', '#3b2a12']].forEach(function (s) {
                grad.appendChild(svgEl('stop', { offset: s[0], style: 'stop-color:' + s[1] }));
            });
            svg.appendChild(grad);
            svg.appendChild(svgEl('circle', { r: 35, fill: 'rgba(0,0,0,.55)', style: 'stroke:var(--tova-line)' }));
            var track = svgEl('path', { class: 't', fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round',
                                         style: 'stroke:var(--tova-line)', d: arc(-HALF_SWEEP, HALF_SWEEP, 30) });
            var value = svgEl('path', { class: 'a', fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round',
                                         style: 'stroke:var(--tova-accent)' });
            var cap = svgEl('circle', { class: 'cap', r: 23, fill: 'url(#' + gid + ')', stroke: '#140f07' });
            var ring = svgEl('circle', { class: 'ring', r: 18, fill: 'none', stroke: 'rgba(255,255,255,.12)' });
            var needle = svgEl('line', { class: 'n', x1: 0, y1: -8, x2: 0, y2: -20, stroke: '#140f07',
                                         'stroke-width': 3, 'stroke-linecap': 'round' });
            [track, value, cap, ring, needle].forEach(function (c) { svg.appendChild(c); });
            var label = document.createElement('i');
            label.textContent = p.label;
            var text = document.createElement('b');
            el.appendChild(svg);
            el.appendChild(label);
            el.appendChild(text);

            function pos() {
                return clamp(toPos(p, v[p.id]), 0, 1);
            }

            // One drag at a time, by the pointer that opened it. It ends on that pointer's up or
            // cancel, on a lost capture, or on a move with no button held (a release the knob never
            // saw, as when the capture failed); each end closes the change gesture once.
            var drag = null;
            el.addEventListener('pointerdown', function (e) {
                e.preventDefault();
                if (drag) {
                    // The same pointer pressed again (its release went unseen): the drag goes on
                    // from here, in the gesture already open. Another pointer is ignored.
                    if (drag.id === e.pointerId) {
                        drag.y = e.clientY;
                        drag.t = pos();
                    }
                    return;
                }
                try { el.setPointerCapture(e.pointerId); } catch (err) { /* no capture */ }
                drag = { id: e.pointerId, y: e.clientY, t: pos() };
                if (HOST)
                    window.QXHost.grab(p.id, true);
                el.focus();
            });
            function end(e) {
                if (!drag || drag.id !== e.pointerId)
                    return;
                drag = null;
                try { el.releasePointerCapture(e.pointerId); } catch (err) { /* released already */ }
                if (HOST)
                    window.QXHost.grab(p.id, false);
            }
            el.addEventListener('pointermove', function (e) {
                if (!drag || drag.id !== e.pointerId)
                    return;
                if (e.buttons === 0) {
                    end(e);
                    return;
                }
                var z = parseFloat(window.getComputedStyle(app).zoom);
                if (!isFinite(z) || z <= 0)
                    z = 1;
                set(p.id, fromPos(p, drag.t + (drag.y - e.clientY) / z / (e.shiftKey ? 700 : 180)));
            });
            el.addEventListener('pointerup', end);
            el.addEventListener('pointercancel', end);
            el.addEventListener('lostpointercapture', end);
            el.addEventListener('dblclick', function () { set(p.id, p.def || 0); });
            el.addEventListener('wheel', function (e) {
                e.preventDefault();
                if (e.deltaY)
                    set(p.id, fromPos(p, pos() + (e.deltaY < 0 ? 0.01 : -0.01)));
            }, { passive: false });
            el.addEventListener('keydown', function (e) {
                var step = e.shiftKey ? 0.005 : 0.02;
                var dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
                if (!dir)
                    return;
                e.preventDefault();
                set(p.id, fromPos(p, pos() + dir * step));
            });

            return {
                el: el,
                paint: function () {
                    var t = pos();
                    var a = -HALF_SWEEP + 2 * HALF_SWEEP * t;
                    var a0 = p.bipolar ? 0 : -HALF_SWEEP;
                    value.setAttribute('d', Math.abs(a - a0) < 0.01 ? '' : arc(Math.min(a0, a), Math.max(a0, a), 30));
                    needle.setAttribute('transform', 'rotate(' + (a * 180 / Math.PI) + ')');
                    var shown = display(p, v[p.id]);
                    text.textContent = shown;
                    el.setAttribute('aria-valuetext', shown);
                }
            };
        }

        function toggle(p) {
            var el = document.createElement('div');
            el.className = 'tovaSwitch';
            var btn = document.createElement('button');
            btn.className = 'tovaBtn';
            btn.textContent = p.on || 'On';
            var label = document.createElement('i');
            label.textContent = p.label;
            el.appendChild(btn);
            el.appendChild(label);
            btn.addEventListener('click', function () { set(p.id, v[p.id] ? 0 : 1); });
            return { el: el, paint: function () { btn.setAttribute('aria-pressed', v[p.id] ? 'true' : 'false'); } };
        }

        function choice(p) {
            var el = document.createElement('div');
            el.className = 'tovaSwitch';
            var sel = document.createElement('select');
            sel.className = 'tovaBtn';
            sel.setAttribute('aria-label', p.label);
            p.choices.forEach(function (c, i) {
                var opt = document.createElement('option');
                opt.value = String(i);
                opt.textContent = c;
                sel.appendChild(opt);
            });
            var label = document.createElement('i');
            label.textContent = p.label;
            el.appendChild(sel);
            el.appendChild(label);
            sel.addEventListener('change', function () { set(p.id, Number(sel.value)); });
            return {
                el: el,
                paint: function () {
                    if (document.activeElement !== sel)
                        sel.value = String(v[p.id]);
                }
            };
        }

        var row = document.querySelector('.tovaPlate .tovaControls') || document.querySelector('.tovaPlate');
        params.forEach(function (p, n) {
            var w = p.toggle ? toggle(p) : p.choices ? choice(p) : knob(p, n);
            widgets.push(w);
            if (row)
                row.appendChild(w.el);
        });

        var power = document.getElementById('tovaPower');
        if (power)
            power.addEventListener('click', function () { set('bypass', v.bypass ? 0 : 1); });

        if (window.QXWindow && app)
            window.QXWindow.init(app, 900, 560, 'qx-' + o.id);

        if (HOST) {
            window.QXHost.attach({
                app: app,
                width: 900,
                height: 560,
                onState: function (d) {
                    lastState = performance.now();
                    var p = d.p && typeof d.p === 'object' ? d.p : {};
                    Object.keys(v).forEach(function (id) {
                        var x = p[id];
                        if (typeof x !== 'number' && typeof x !== 'boolean')
                            return;
                        x = x === true ? 1 : x === false ? 0 : x;
                        if (!isFinite(x) || !window.QXHost.fresh(id) || x === v[id])
                            return;
                        v[id] = x;
                        if (o.onChange)
                            o.onChange(id, x);
                        paintAll();
                    });
                    if (o.onState)
                        o.onState(d);
                }
            });
        }

        paintAll();

        face.set = set;
        face.meter = function (el, t) {
            var fill = el.querySelector('i');
            if (!fill) {
                fill = document.createElement('i');
                el.appendChild(fill);
            }
            fill.style.height = (clamp(t, 0, 1) * el.clientHeight) + 'px';
        };
        face.waiting = function () {
            return HOST && performance.now() - lastState > 1000;
        };
        return face;
    }

    window.QXTova = { HOST: HOST, init: init };
})();
