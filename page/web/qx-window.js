/* QXWindow: the fixed-window scaler. A face is designed at one size and scaled as a whole (75 % to
   150 %, or Fit); the choice lives in local storage under "qxwin2." + the page key. Every scale
   change is announced with the window events "qxwindow" and then "resize". */
(function () {
    'use strict';

    var SIZES = [
        ['0.75', '75 %'],
        ['0.9', '90 %'],
        ['1', '100 %'],
        ['1.1', '110 %'],
        ['1.25', '125 %'],
        ['1.5', '150 %'],
        ['fit', 'Fit']
    ];

    var CSS =
        'html:has(>body.win),body.win{height:100%}' +
        'body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}' +
        '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none!important;flex:none;' +
        'overflow:hidden!important;margin:0!important}' +
        '.qxWinSize{font:inherit;font-size:11px}';

    var RESIZE_SETTLE_MS = 80;

    function isSize(value) {
        for (var i = 0; i < SIZES.length; i++)
            if (SIZES[i][0] === value)
                return true;
        return false;
    }

    function init(app, w, h, key, sel) {
        var storeKey = 'qxwin2.' + key;
        var mode = '1';
        var busy = false;
        var timer = 0;

        if (!document.getElementById('qxWinCss')) {
            var style = document.createElement('style');
            style.id = 'qxWinCss';
            style.textContent = CSS;
            document.head.appendChild(style);
        }

        document.body.classList.add('win');
        app.classList.add('win');
        app.style.setProperty('--w', w + 'px');
        app.style.setProperty('--h', h + 'px');

        try {
            var stored = window.localStorage.getItem(storeKey);
            if (isSize(stored))
                mode = stored;
        } catch (e) { /* storage off: 100 % */ }

        function apply() {
            // The largest scale at which the design, with 8 px to spare on each side, fits the window.
            var fit = Math.max(0.5, Math.min(2, Math.min(window.innerWidth / (w + 16), window.innerHeight / (h + 16))));
            var z = mode === 'fit' ? fit : mode === '1' ? Math.min(1, fit) : Number(mode);
            app.style.zoom = String(z);
            busy = true;
            try {
                window.dispatchEvent(new Event('qxwindow'));
                window.dispatchEvent(new Event('resize'));
            } finally {
                busy = false;
            }
        }

        sel = sel || document.getElementById('winSize');
        if (sel) {
            sel.innerHTML = '';
            sel.classList.add('qxWinSize');
            SIZES.forEach(function (s) {
                var opt = document.createElement('option');
                opt.value = s[0];
                opt.textContent = s[1];
                sel.appendChild(opt);
            });
            sel.value = mode;
            sel.title = 'Window size \u2014 designed at ' + w + ' \u00d7 ' + h;
            sel.addEventListener('change', function () {
                mode = sel.value;
                try {
                    window.localStorage.setItem(storeKey, mode);
                } catch (e) { /* the choice lasts until the page closes */ }
                apply();
            });
        }

        // Only "fit" and "1" follow the window; a burst of resizes applies once, after it settles.
        window.addEventListener('resize', function () {
            if (busy || (mode !== 'fit' && mode !== '1'))
                return;
            clearTimeout(timer);
            timer = setTimeout(apply, RESIZE_SETTLE_MS);
        });

        apply();
    }

    // Windows a page that is built at run time, once its face element exists.
    function auto(key, w, h, palette) {
        function go() {
            var app = document.getElementById('app');
            if (!app || app.classList.contains('win'))
                return;
            if (palette && window.QXFinish) {
                try {
                    window.QXFinish.init(key, palette, document.getElementById('finish'));
                } catch (e) { /* no finish */ }
            }
            init(app, w, h, key);
        }
        if (document.readyState === 'complete')
            go();
        else
            window.addEventListener('load', go);
    }

    window.QXWindow = { init: init, auto: auto, SIZES: SIZES };

    var script = document.currentScript;
    if (script && script.hasAttribute('data-auto')) {
        auto(script.getAttribute('data-auto'),
             Number(script.getAttribute('data-w')) || 1180,
             Number(script.getAttribute('data-h')) || 760,
             script.getAttribute('data-palette'));
    }
})();
