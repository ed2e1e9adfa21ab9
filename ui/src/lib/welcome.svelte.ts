// The first-run welcome's flow: three steps, the first sources added from its second step
// (a chosen folder, a suggested one or a cloud account), and the two ways out of its last step.
import { fromStore } from 'svelte/store';
import { chooseFolder, type OverlapState } from './addFolder';
import { invoke } from './bridge';
import { markFirstRunCompleted } from './stores/settings';
import {
  addLocalSource,
  cancelOAuth,
  checkSourcePath,
  isSystemDriveRoot,
  sources,
  type SourceCheckResult,
} from './stores/sources';
import type { Source } from './stores/types';
import type { Walkthrough } from './stores/walkthrough.svelte';

export type WelcomeMode = 'first-run' | 'replay';
export type CloudProvider = 'onedrive' | 'dropbox';
export interface QuickPick {
  label: string;
  path: string;
}
export interface InlineError {
  title: string;
  detail: string;
}

export const STEP_COUNT = 3;

// The framework's numbers for the folders suggested on the second step, in the order shown.
const SUGGESTED_FOLDERS: [label: string, directory: number][] = [
  ['Documents', 6],
  ['Desktop', 18],
  ['Downloads', 7],
];

const ADD_FAILED: InlineError = { title: "Couldn't add that folder", detail: 'Something went wrong. Please try again.' };

export interface WelcomeParts {
  mode: WelcomeMode;
  close(): void;
  selectSource(id: number): void;
  // The sign-in of the sidebar's add-account form: the form asks for the user's app first when
  // none is kept, or again with `changeApp`; null when nothing was connected.
  connectCloud(provider: CloudProvider, changeApp: boolean): Promise<Source | null>;
  walkthrough: Pick<Walkthrough, 'startWalkthrough' | 'skipWalkthrough'>;
}

export class Welcome {
  readonly mode: WelcomeMode;
  readonly #parts: WelcomeParts;
  readonly #sources = fromStore(sources);
  #disposed = false;

  #step = $state(1);
  #adding = $state(false);
  #connecting = $state<CloudProvider | null>(null);
  #finishing = $state(false);
  #error = $state<InlineError | null>(null);
  #overlap = $state<OverlapState | null>(null);
  #systemDrive = $state<{ mode: 'blocked' | 'confirm'; path: string } | null>(null);
  #quickPicks = $state<QuickPick[]>([]);

  constructor(parts: WelcomeParts) {
    this.#parts = parts;
    this.mode = parts.mode;
  }

  get step() {
    return this.#step;
  }
  get adding() {
    return this.#adding;
  }
  get connecting() {
    return this.#connecting;
  }
  get busy() {
    return this.#adding || this.#connecting !== null || this.#finishing;
  }
  get error() {
    return this.#error;
  }
  get overlap() {
    return this.#overlap;
  }
  get systemDrive() {
    return this.#systemDrive;
  }
  get quickPicks() {
    return this.#quickPicks;
  }
  get sources() {
    return this.#sources.current;
  }

  isSource(path: string): boolean {
    return this.#sources.current.some((source) => 'path' in source && source.path === path);
  }

  // ---- Steps ----

  continue(): void {
    this.#error = null;
    if (this.#step < STEP_COUNT) this.#step += 1;
  }

  back(): void {
    this.#error = null;
    if (this.#step > 1) this.#step -= 1;
  }

  // ---- Suggested folders ----

  async loadQuickPicks(): Promise<void> {
    const found: QuickPick[] = [];
    for (const [label, directory] of SUGGESTED_FOLDERS) {
      try {
        const path = await invoke('plugin:path|resolve_directory', { directory });
        if (typeof path === 'string' && path !== '') found.push({ label, path });
      } catch {
        // A folder the system cannot name is simply not suggested.
      }
    }
    if (!this.#disposed) this.#quickPicks = found;
  }

  dispose(): void {
    this.#disposed = true;
  }

  // ---- Adding a folder ----

  async addPath(path: string): Promise<void> {
    this.#error = null;
    this.#adding = true;
    try {
      const reply = await addLocalSource(path);
      if (reply.type === 'success') this.#parts.selectSource(reply.source.id);
      else this.#explain(reply, path);
    } catch (error) {
      console.error('Failed to add folder:', error);
      this.#error = ADD_FAILED;
    } finally {
      this.#adding = false;
    }
  }

  #explain(reply: SourceCheckResult, path: string): void {
    switch (reply.type) {
      case 'pathOverlap':
        this.#overlap = { newPath: reply.new_path, existingSource: reply.existing_source, overlapType: reply.overlap_type };
        break;
      case 'systemRootBlocked':
        this.#systemDrive = { mode: 'blocked', path: reply.path };
        break;
      case 'alreadyExists':
        this.#error = { title: 'Already added', detail: 'This folder is already one of your sources.' };
        break;
      case 'permissionDenied':
        this.#error = {
          title: "Kendrivel can't read that folder",
          detail: 'Check that you have permission to read this folder, then try again.',
        };
        break;
      case 'notADirectory':
        this.#error = { title: 'Not a folder', detail: `${path} isn't a folder. Pick a folder to index.` };
        break;
      case 'error':
        this.#error = { title: ADD_FAILED.title, detail: reply.message };
        break;
    }
  }

  async chooseFolder(): Promise<void> {
    this.#error = null;
    let path: string | null;
    try {
      path = await chooseFolder('Select a folder to index');
      if (path === null) return;
      // The system drive is asked about before it is added; the core refuses it outright
      // while the setting does not allow it.
      if (await isSystemDriveRoot(path)) {
        const reply = await checkSourcePath(path);
        if (reply.type === 'systemRootBlocked') this.#explain(reply, path);
        else this.#systemDrive = { mode: 'confirm', path };
        return;
      }
    } catch (error) {
      console.error('Error opening folder picker:', error);
      this.#error = { title: "Couldn't open the folder picker", detail: 'Please try again.' };
      return;
    }
    await this.addPath(path);
  }

  async pickQuick(pick: QuickPick): Promise<void> {
    if (this.isSource(pick.path)) {
      this.#error = { title: 'Already added', detail: `${pick.label} is already one of your sources.` };
      return;
    }
    await this.addPath(pick.path);
  }

  async confirmSystemDrive(): Promise<void> {
    const path = this.#systemDrive?.path;
    this.#systemDrive = null;
    if (path !== undefined) await this.addPath(path);
  }

  closeSystemDrive(): void {
    this.#systemDrive = null;
  }

  closeOverlap(): void {
    this.#overlap = null;
  }

  // ---- Cloud accounts ----

  // The button of the running connection cancels it; the waiting connect then ends quietly.
  async connectOrCancel(provider: CloudProvider): Promise<void> {
    if (this.#connecting === provider) return cancelOAuth();
    if (this.busy) return;
    this.#error = null;
    this.#connecting = provider;
    try {
      const source = await this.#parts.connectCloud(provider, false);
      if (source) this.#parts.selectSource(source.id);
    } finally {
      this.#connecting = null;
    }
  }

  // The running connection gives way to the form with the kept app id, to sign in with another.
  async changeApp(provider: CloudProvider): Promise<void> {
    if (this.#connecting !== provider) return;
    const source = await this.#parts.connectCloud(provider, true);
    if (source) this.#parts.selectSource(source.id);
  }

  // ---- Ways out ----

  async takeTour(): Promise<void> {
    await this.#finish(async () => {
      if (this.mode === 'replay') {
        this.#parts.close();
        this.#parts.walkthrough.startWalkthrough();
      } else {
        // The page starts the tour once the first run counts as completed.
        await markFirstRunCompleted();
      }
    });
  }

  async exploreOnMyOwn(): Promise<void> {
    await this.#finish(async () => {
      if (this.mode === 'replay') {
        this.#parts.close();
      } else {
        await this.#parts.walkthrough.skipWalkthrough();
        await markFirstRunCompleted();
      }
    });
  }

  async #finish(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.#finishing = true;
    try {
      await action();
    } finally {
      this.#finishing = false;
    }
  }
}
