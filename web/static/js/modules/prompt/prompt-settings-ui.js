// Prompt settings view: not built yet. The controller runs without it until this
// file registers its class on window.Lumeno.
