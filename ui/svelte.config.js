// Svelte compiler options for the interface; TypeScript in components needs no preprocessor.
export default {};
