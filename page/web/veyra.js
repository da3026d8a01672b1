/* Veyra: the series' controls kit: text and number helpers, an SVG arc knob with a value box that
   can be typed into, and a segmented switch. The preview sound script hangs its engine and sounds
   on it. Loads first, before any other script of the page. */
(function () {
    'use strict';

    var SVG = 'http://www.w3.org/2000/svg';

    // The knob's drawing: a 122 x 122 view box, arc radius 50 about (61, 61), a 276 degree sweep
    // starting at -138 degrees (angles from straight up, clockwise).
    var C = 61;
    var R = 50;
    var SWEEP = 276;
    var START = -138;

    function clamp(v, a, b) {
        return Math.max(a, Math.min(b, v));
    }

    function el(tag, cls, text) {
        var e = document.createElement(tag);
        if (cls)
            e.className = cls;
        if (text !== null && text !== undefined)
            e.textContent = text;
        return e;
    }

    /** Frequency text: "2.40 kHz", "12.0 kHz", "50.0 Hz", "250 Hz". f in Hz. */
    function fmtHz(f) {
        if (f >= 1000)
            return (f / 1000).toFixed(f < 10000 ? 2 : 1) + ' kHz';
        return f.toFixed(f < 100 ? 1 : 0) + ' Hz';
    }

    /** Level text with d decimals (default 1): "+0.0 dB", "-3.25 dB" (ASCII minus). */
    function fmtDb(v, d) {
        if (d === undefined)
            d = 1;
        return (v >= 0 ? '+' : '') + v.toFixed(d) + ' dB';
    }

    var NUMBER = /^([+-]?(?:\d*\.\d+|\d+))\s*(k?)/;

    /** The number that starts a typed text ("2.4k" 2400, "250 hz" 250, "-3.5 dB" -3.5), or NaN. */
    function parseNum(s) {
        var m = NUMBER.exec(String(s).trim().toLowerCase());
        if (!m)
            return NaN;
        var x = parseFloat(m[1]);
        return m[2] ? x * 1000 : x;
    }

    function svgEl(tag, attrs) {
        var e = document.createElementNS(SVG, tag);
        for (var k in attrs)
            e.setAttribute(k, attrs[k]);
        return e;
    }

    function angle(p) {
        return (START + SWEEP * p) * Math.PI / 180;
    }

    function point(p, r) {
        var a = angle(p);
        return (C + r * Math.sin(a)).toFixed(2) + ' ' + (C - r * Math.cos(a)).toFixed(2);
    }

    function arcPath(p0, p1) {
        if (p0 > p1) {
            var s = p0;
            p0 = p1;
            p1 = s;
        }
        if (p1 - p0 < 1e-4)
            return '';
        return 'M' + point(p0, R) + 'A' + R + ' ' + R + ' 0 ' + ((p1 - p0) * SWEEP > 180 ? 1 : 0) + ' 1 ' + point(p1, R);
    }

    function ticksPath() {
        var d = '';
        for (var i = 0; i <= 20; i++)
            d += 'M' + point(i / 20, i % 2 ? 56 : 54) + 'L' + point(i / 20, 60);
        return d;
    }

    function enabler(box) {
        return function (on) {
            box.classList.toggle('disabled', !on);
        };
    }

    /* Knob: options label, min, max, value, def, skew ("log"), origin, format, onInput. */
    function knob(o) {
        var min = o.min, max = o.max;
        var log = o.skew === 'log';

        function toPos(v) {
            return log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min);
        }

        function fromPos(p) {
            return log ? min * Math.pow(max / min, p) : min + p * (max - min);
        }

        var value = clamp(o.value, min, max);
        var originPos = o.origin === undefined || o.origin === null ? 0 : clamp(toPos(o.origin), 0, 1);

        var box = el('div', 'knobBox');
        var wrap = el('div', 'knobWrap');
        var svg = svgEl('svg', { viewBox: '0 0 122 122' });
        svg.appendChild(svgEl('path', { d: ticksPath(), fill: 'none', stroke: '#8e9499', 'stroke-width': 1, opacity: 0.75 }));
        svg.appendChild(svgEl('path', { d: arcPath(0, 1), fill: 'none', stroke: '#d6b66d30', 'stroke-width': 1.5,
                                        'stroke-linecap': 'round' }));
        var arc = svgEl('path', { fill: 'none', stroke: '#d6b66d', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
        svg.appendChild(arc);
        var face = el('div', 'knob');
        face.tabIndex = 0;
        face.setAttribute('role', 'slider');
        face.setAttribute('aria-label', o.label);
        var marker = el('div', 'marker');
        face.appendChild(marker);
        wrap.appendChild(svg);
        wrap.appendChild(face);
        var valueBox = el('div', 'value');
        box.appendChild(wrap);
        box.appendChild(valueBox);
        box.appendChild(el('div', 'label', o.label));

        var field = null;       // the typing field while the value box is being edited

        function paint() {
            var p = toPos(value);
            marker.style.transform = 'translateX(-50%) rotate(' + (START + SWEEP * p) + 'deg)';
            arc.setAttribute('d', arcPath(originPos, p));
            var text = o.format(value);
            if (!field)
                valueBox.textContent = text;
            face.setAttribute('aria-valuetext', text);
        }

        // A value that is not a finite number leaves the knob as it was.
        function set(v, fire) {
            if (typeof v !== 'number' || !isFinite(v))
                return;
            v = clamp(v, min, max);
            if (v === value && !fire) {
                paint();
                return;
            }
            value = v;
            paint();
            if (fire)
                o.onInput(value);
        }

        function nudge(step) {
            set(fromPos(clamp(toPos(value) + step, 0, 1)), true);
        }

        // One drag at a time, by the pointer that opened it; it ends on that pointer's up or cancel,
        // on a lost capture, or on a move with no button held (a release the knob never saw).
        var drag = null;        // { id: the pointer, y: its last y }
        face.addEventListener('pointerdown', function (e) {
            if (drag) {
                if (drag.id === e.pointerId)
                    drag.y = e.clientY;
                return;
            }
            drag = { id: e.pointerId, y: e.clientY };
            try { face.setPointerCapture(e.pointerId); } catch (err) { /* no capture */ }
        });
        function end(e) {
            if (!drag || drag.id !== e.pointerId)
                return;
            drag = null;
            try { face.releasePointerCapture(e.pointerId); } catch (err) { /* released already */ }
        }
        face.addEventListener('pointermove', function (e) {
            if (!drag || drag.id !== e.pointerId)
                return;
            if (e.buttons === 0) {
                end(e);
                return;
            }
            var step = (drag.y - e.clientY) / 190 * (e.shiftKey ? 0.15 : 1);
            drag.y = e.clientY;
            nudge(step);
        });
        face.addEventListener('pointerup', end);
        face.addEventListener('pointercancel', end);
        face.addEventListener('lostpointercapture', end);
        face.addEventListener('wheel', function (e) {
            e.preventDefault();
            if (e.deltaY)
                nudge((e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.002 : 0.012));
        }, { passive: false });
        face.addEventListener('dblclick', function () {
            set(o.def !== undefined && o.def !== null ? o.def : o.value, true);
        });
        face.addEventListener('keydown', function (e) {
            var dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
            if (!dir)
                return;
            e.preventDefault();
            nudge(dir * (e.shiftKey ? 0.001 : 0.01));
        });

        valueBox.addEventListener('click', function () {
            if (field)
                return;
            var input = el('input');
            input.type = 'text';
            input.value = o.format(value);
            field = input;
            valueBox.textContent = '';
            valueBox.appendChild(input);
            var done = false;
            function finish(commit) {
                if (done)
                    return;
                done = true;
                var x = parseNum(input.value);
                field = null;
                if (input.parentNode)
                    input.parentNode.removeChild(input);
                if (commit && isFinite(x))
                    set(x, true);
                else
                    paint();
            }
            input.addEventListener('keydown', function (e) {
                e.stopPropagation();
                if (e.key === 'Enter') {
                    e.preventDefault();
                    finish(true);
                } else if (e.key === 'Escape') {
                    e.preventDefault();
                    finish(false);
                }
            });
            input.addEventListener('keyup', function (e) { e.stopPropagation(); });
            input.addEventListener('keypress', function (e) { e.stopPropagation(); });
            input.addEventListener('blur', function () { finish(true); });
            input.focus();
            input.select();
        });

        paint();
        return {
            el: box,
            set: set,
            get: function () { return value; },
            setEnabled: enabler(box)
        };
    }

    /* Segmented switch: options label, options ([value, text] pairs), value, onChange. */
    function seg(o) {
        var box = el('div', 'segBox');
        if (o.label)
            box.appendChild(el('span', 'cap', o.label));
        var row = el('div', 'seg');
        box.appendChild(row);
        var value = o.value;
        var buttons = (o.options || []).map(function (opt) {
            var b = el('button', null, opt[1]);
            b.type = 'button';
            b.addEventListener('click', function () {
                if (opt[0] === value)
                    return;
                set(opt[0]);
                if (o.onChange)
                    o.onChange(opt[0]);
            });
            row.appendChild(b);
            return { b: b, v: opt[0] };
        });

        function set(v) {
            value = v;
            buttons.forEach(function (x) { x.b.classList.toggle('on', x.v === value); });
        }

        set(value);
        return {
            el: box,
            set: set,
            get: function () { return value; },
            setEnabled: enabler(box)
        };
    }

    window.Veyra = { clamp: clamp, el: el, fmtHz: fmtHz, fmtDb: fmtDb, parseNum: parseNum, knob: knob, seg: seg };
})();
