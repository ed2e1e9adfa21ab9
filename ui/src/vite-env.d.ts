/// <reference types="svelte" />
/// <reference types="vite/client" />

declare module 'virtual:help-topics' {
  const topics: { id: string; title: string; keywords: string[]; html: string; file: string }[];
  export default topics;
}
