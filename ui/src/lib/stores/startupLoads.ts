// The core's answers that the window needs before it is drawn. They are asked for once, before
// the window mounts (see main.ts), so that they are on their way while it does; the page's
// start-up then waits for these same loads.
import { loadLabels } from './colorLabels';
import { loadScopes } from './filters';
import { loadSettings } from './settings';
import { loadSources } from './sources';
import { loadTabSession, type SavedSession } from './tabSession';
import { loadTags } from './tags';
import { loadThemeSettings } from './theme';
import { loadThumbnailSize } from './thumbnailSize';

export interface StartupLoads {
  settings: Promise<void>;
  thumbnailSize: Promise<void>;
  themeSettings: Promise<void>;
  // Sources, scopes, tags and colour labels.
  data: Promise<unknown>;
  // The tabs and panes of the last run.
  session: Promise<SavedSession | null>;
}

let loads: StartupLoads | null = null;

export function startupLoads(): StartupLoads {
  loads ??= {
    settings: loadSettings(),
    thumbnailSize: loadThumbnailSize(),
    themeSettings: loadThemeSettings(),
    data: Promise.all([loadSources(), loadScopes(), loadTags(), loadLabels()]),
    session: loadTabSession(),
  };
  return loads;
}
