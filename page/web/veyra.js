/* Veyra: the series' controls kit. The preview sound script hangs its engine and sounds on it. */
(function () {
    'use strict';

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

    window.Veyra = { clamp: clamp, el: el };
})();
