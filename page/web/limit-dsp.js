/* The limiter in script for the preview: self-contained, joined into the preview's worklet module. */
function veyraLimitMath() {
    return {};
}

function veyraLimitWorklet(B, M) {
    return undefined;
}
