/* The preview sound engine of a plain-browser page: Veyra.preview and Veyra.sounds. */
(function () {
    'use strict';

    var Veyra = window.Veyra;
    if (!Veyra)
        return;

    Veyra.sounds = {};

    // Not yet able to play: an engine that stays silent and says so.
    Veyra.preview = function () {
        return {
            playing: false,
            start: function () {},
            post: function () {}
        };
    };
})();
