// Injected into the running page by the benchmarks (bench/editor-cpu.sh through veyra_editor_e2e
// --bench, and bench/page-cpu.js), never part of the page. Counts animation frames from now on, and
// among them the frames in which the page drew: a drawing call on the visible scene canvas (#scene),
// or a change of the page's DOM that leaves something different (an attribute, a text or the
// children of an element; writing a value that is already there is no change). Resizing the scene
// canvas clears it and counts as drawing. Each frame's drawing is counted by this probe's own frame
// callback, which runs after the page's (it was registered later). The expression's value is 1;
// window.__benchProbe.read() gives the counts as JSON text:
//   n frames, drawn (frames with either), scene (frames with a canvas drawing call),
//   dom (frames with a DOM change), ms since the start, w x h the scene canvas in device pixels.
(function () {
    'use strict';
    var start = performance.now();
    var count = { n: 0, drawn: 0, scene: 0, dom: 0 };
    var drew = false, changed = false;
    var canvas = document.getElementById('scene');

    // The 2D context's calls that put pixels on its canvas.
    var proto = window.CanvasRenderingContext2D && CanvasRenderingContext2D.prototype;
    ['fillRect', 'strokeRect', 'clearRect', 'fill', 'stroke', 'drawImage', 'putImageData', 'fillText',
     'strokeText', 'reset'].forEach(function (name) {
        var real = proto && proto[name];
        if (typeof real !== 'function')
            return;
        proto[name] = function () {
            if (this.canvas === canvas)
                drew = true;
            return real.apply(this, arguments);
        };
    });

    // An element's markup as last seen, to tell a real change of its children from a rewrite of the
    // same text.
    var markup = new WeakMap();
    var all = document.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++)
        markup.set(all[i], all[i].innerHTML);

    new MutationObserver(function (records) {
        var firstOld = new Map();   // node -> { attribute or '#text' -> its value before the first record }
        var lists = new Set();
        records.forEach(function (r) {
            if (r.type === 'childList') {
                lists.add(r.target);
                return;
            }
            var key = r.type === 'attributes' ? r.attributeName : '#text';
            var olds = firstOld.get(r.target);
            if (!olds)
                firstOld.set(r.target, olds = {});
            if (!(key in olds))
                olds[key] = r.oldValue;
        });
        firstOld.forEach(function (olds, node) {
            Object.keys(olds).forEach(function (key) {
                var now = key === '#text' ? node.data : node.getAttribute(key);
                if (now !== olds[key] || (node === canvas && (key === 'width' || key === 'height')))
                    changed = true;
            });
        });
        lists.forEach(function (el) {
            var html = el.innerHTML;
            if (markup.get(el) !== html)
                changed = true;
            markup.set(el, html);
            el.querySelectorAll('*').forEach(function (child) {
                if (!markup.has(child))
                    markup.set(child, child.innerHTML);
            });
        });
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true,
                                            attributeOldValue: true, characterData: true,
                                            characterDataOldValue: true });

    function tick() {
        count.n++;
        if (drew)
            count.scene++;
        if (changed)
            count.dom++;
        if (drew || changed)
            count.drawn++;
        drew = changed = false;
        requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);

    window.__benchProbe = {
        read: function () {
            return JSON.stringify({ n: count.n, drawn: count.drawn, scene: count.scene, dom: count.dom,
                                    ms: performance.now() - start, w: canvas ? canvas.width : 0,
                                    h: canvas ? canvas.height : 0 });
        }
    };
    return 1;
})()
