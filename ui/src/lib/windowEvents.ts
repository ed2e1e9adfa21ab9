// The requests the page's parts send each other on `window` as "kendrivel:<name>" events (the
// toolbar, menus and palette ask; the page and its overlays answer), with the detail each carries.
// Every event is sent and heard through these helpers, so a name or a detail cannot drift apart.
export interface WindowEvents {
  copy: undefined;
  cut: undefined;
  // Into `destination`, or the current folder without one.
  paste: { destination?: string };
  delete: undefined;
  // The share sheet opens at the point, in the window's coordinates.
  share: { x: number; y: number };
  'new-folder': undefined;
  'tag-files': undefined;
  'toggle-split-pane': undefined;
  'toggle-preview-pane': undefined;
  'save-scope': undefined;
  'add-folder': undefined;
  // The sidebar connects a new cloud account, with the app form and the naming dialog.
  'connect-cloud': 'onedrive' | 'dropbox';
  'batch-rename': undefined;
  'manage-tags': undefined;
  'send-feedback': undefined;
  'open-update-dialog': undefined;
}
export type WindowEventName = keyof WindowEvents;

const PREFIX = 'kendrivel:';

type DetailArgs<E extends WindowEventName> = WindowEvents[E] extends undefined ? [] : [detail: WindowEvents[E]];

export function sendWindowEvent<E extends WindowEventName>(name: E, ...detail: DetailArgs<E>): void {
  window.dispatchEvent(new CustomEvent(PREFIX + name, { detail: detail[0] }));
}

// Follows one event until the returned function is called.
export function onWindowEvent<E extends WindowEventName>(name: E, handler: (detail: WindowEvents[E]) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<WindowEvents[E]>).detail);
  window.addEventListener(PREFIX + name, listener);
  return () => window.removeEventListener(PREFIX + name, listener);
}
