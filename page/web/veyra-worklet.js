/* Worklet frame of the preview: self-contained, joined into the preview's audio worklet module. */
function veyraWorkletBase() {
    return {};
}
