import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { findHelpTopic, helpTopics, searchHelpTopics } from '../../src/lib/help/topics';
import { closeHelpDialog, getHelpDialogState, openHelpDialog } from '../../src/lib/stores/help';
import { compareVersions, parseVersion, releaseNotes, releaseNotesNewerThan } from '../../src/lib/releaseNotes';
import { checkWhatsNew, getWhatsNewState, openWhatsNew } from '../../src/lib/stores/whatsNew';
import { feedbackMailto, operatingSystemName } from '../../src/lib/feedback';
import { focusWhenSettled } from '../../src/lib/focusTrap';
import {
  checkForUpdates,
  checkForUpdatesAtStart,
  currentMajorVersion,
  dismissEolBanner,
  dismissMajorNotice,
  eolBannerDismissed,
  installUpdate,
  majorNoticeDismissed,
  showEolBanner,
  updateCheckResult,
  updateError,
  updateProgress,
  updateState,
} from '../../src/lib/stores/updates';
import { progressLabel, progressPercent } from '../../src/lib/components/updates/updateProgress';
import { emit } from './fakeCore';

beforeEach(() => {
  resetCore();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const titles = (query: string) => searchHelpTopics(query).map((t) => t.title);

describe('help topics', () => {
  it('are the 22 articles in the order of the list, each with its headings given ids', () => {
    expect(helpTopics).toHaveLength(22);
    expect(helpTopics.slice(0, 3).map((t) => t.id)).toEqual(['getting-started', 'common-workflows', 'views']);
    expect(helpTopics.at(-1)?.id).toBe('database-maintenance');
    expect(findHelpTopic('backing-up-data')?.html).toContain('id="backing-up-and-restoring"');
    // Links to other topics survive the rendering, and every one names a topic.
    const links = helpTopics.flatMap((t) => [...t.html.matchAll(/href="#topic:([^"]+)"/g)].map((m) => m[1]));
    expect(links.length).toBeGreaterThan(10);
    expect(links.filter((id) => !findHelpTopic(id))).toEqual([]);
  });

  it.each([
    ['hotkeys', 'Keyboard Shortcuts', true],
    ['command', 'Filtering Files', true],
    ['command', 'Command Palette', true],
    ['TABS', 'Tabs', true],
    ['s3', 'S3 Sources', true],
    ['zzzz', 'Getting Started', false],
  ])('the query %j %s %s', (query, title, found) => {
    expect(titles(query).includes(title)).toBe(found);
  });

  it('lists every topic for a blank query and keeps the list order for a match', () => {
    expect(titles('  ')).toHaveLength(22);
    const matches = titles('content search');
    expect(matches).toEqual(helpTopics.map((t) => t.title).filter((t) => matches.includes(t)));
  });

  it('opens at the asked topic, the first for an unknown one, and at none without one', () => {
    const { isOpen, currentTopicId } = getHelpDialogState();
    openHelpDialog('mcp-server');
    expect([get(isOpen), get(currentTopicId)]).toEqual([true, 'mcp-server']);
    openHelpDialog('no-such-topic');
    expect(get(currentTopicId)).toBe('getting-started');
    openHelpDialog();
    expect(get(currentTopicId)).toBeNull();
    closeHelpDialog();
    expect(get(isOpen)).toBe(false);
  });
});

describe('release notes', () => {
  it.each([
    ['1.7.0', ['1.8.2', '1.8.1', '1.8.0', '1.7.1']],
    ['1.8.2', []],
    ['1.8', []],
    ['newest', []],
    ['0.9.9', releaseNotes.map((e) => e.version)],
  ])('newer than %s', (version, expected) => {
    expect(releaseNotesNewerThan(version).map((e) => e.version)).toEqual(expected);
  });

  it('reads versions of exactly three numbers and compares them as numbers', () => {
    expect(parseVersion('1.8.2')).toEqual([1, 8, 2]);
    expect([parseVersion('1.8'), parseVersion('1.8.2.1'), parseVersion('1.x.2'), parseVersion('')]).toEqual([null, null, null, null]);
    expect(compareVersions(parseVersion('1.10.0')!, parseVersion('1.9.0')!)).toBeGreaterThan(0);
    expect(compareVersions([2, 0, 0], [2, 0, 0])).toBe(0);
  });

  it('opens What\'s New at a known version, else at the newest', () => {
    const { isOpen, initialVersion } = getWhatsNewState();
    openWhatsNew('1.4.0');
    expect([get(isOpen), get(initialVersion)]).toEqual([true, '1.4.0']);
    openWhatsNew('9.9.9');
    expect(get(initialVersion)).toBeNull();
    isOpen.set(false);
  });
});

describe("the What's New check at start-up", () => {
  const run = async (lastSeen: string | null, running = '1.8.2') => {
    resetCore();
    getWhatsNewState().isOpen.set(false);
    answer('get_last_seen_release_notes', lastSeen);
    answer('plugin:app|version', running);
    answer('set_last_seen_release_notes', null);
    await checkWhatsNew();
    const { isOpen, initialVersion } = getWhatsNewState();
    return { open: get(isOpen), at: get(initialVersion), stored: callsOf('set_last_seen_release_notes') };
  };

  it.each([
    ['a fresh installation', null, { open: false, at: null }],
    ['after an update from 1.7.1', '1.7.1', { open: true, at: '1.8.2' }],
    ['on the same version', '1.8.2', { open: false, at: null }],
    ['after a downgrade', '9.0.0', { open: false, at: null }],
    ['with a stored version of another form', '1.7', { open: false, at: null }],
  ])('%s', async (_what, lastSeen, expected) => {
    const outcome = await run(lastSeen);
    expect({ open: outcome.open, at: outcome.open ? outcome.at : null }).toEqual(expected);
    expect(outcome.stored).toEqual([{ version: '1.8.2' }]);
  });

  it('stores nothing and shows nothing when a step fails', async () => {
    answer('get_last_seen_release_notes', '1.7.0');
    answer('set_last_seen_release_notes', null);
    getWhatsNewState().isOpen.set(false);
    await checkWhatsNew();
    expect(get(getWhatsNewState().isOpen)).toBe(false);
    expect(callsOf('set_last_seen_release_notes')).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("What's New check failed:", expect.anything());
  });
});

describe('feedback message', () => {
  const decoded = (url: string) => {
    const query = new URLSearchParams(url.slice(url.indexOf('?') + 1));
    return { to: url.slice('mailto:'.length, url.indexOf('?')), subject: query.get('subject'), body: query.get('body') };
  };

  it('puts the trimmed summary in the subject with "&" and "?" intact and appends version and system', () => {
    const url = feedbackMailto('f@example.com', { summary: '  Q&A? 100% broken ', details: ' It crashed.\nTwice. ', version: '1.8.2', os: 'Linux' });
    expect(url).not.toMatch(/[ \n]/);
    expect(decoded(url)).toEqual({
      to: 'f@example.com',
      subject: 'Kendrivel Feedback: Q&A? 100% broken',
      body: 'It crashed.\nTwice.\n\n---\nApp: Kendrivel 1.8.2\nOS: Linux',
    });
  });

  it('leaves empty details out of the body', () => {
    expect(decoded(feedbackMailto('f@x', { summary: 'a', details: '   ', version: 'unknown', os: 'Linux' })).body).toBe('---\nApp: Kendrivel unknown\nOS: Linux');
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel', 'macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 'Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux x86_64', 'Linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'FreeBSD amd64', 'FreeBSD amd64'],
    ['', '', 'Unknown OS'],
  ])('names the system of %j', (agent, platform, expected) => {
    expect(operatingSystemName(agent, platform)).toBe(expected);
  });
});

describe('update state', () => {
  it('a check says whether an update is there; a failed one goes back to idle quietly unless the user asked', async () => {
    answer('check_for_updates', { currentVersion: '1.8.2', minorUpdate: null, majorUpdate: { version: '2.0.0', notes: '', pubDate: '', majorVersion: 2 } });
    await checkForUpdates();
    expect(get(updateState)).toBe('available');
    answer('check_for_updates', { currentVersion: '1.8.2', minorUpdate: null, majorUpdate: null });
    await checkForUpdates();
    expect(get(updateState)).toBe('up_to_date');
    answer('check_for_updates', () => Promise.reject('offline'));
    await checkForUpdates();
    expect([get(updateState), get(updateError)]).toEqual(['idle', null]);
    answer('check_for_updates', () => Promise.reject('Failed to build updater: updates are not configured in this build'));
    await checkForUpdates(true);
    expect([get(updateState), get(updateError)]).toEqual(['error', 'Failed to build updater: updates are not configured in this build']);
  });

  it('an installation follows its progress and keeps the last one when it fails', async () => {
    answer('install_update', async () => {
      emit('update-install-progress', { progress: 40, contentLength: 100, downloaded: 40, phase: 'downloading' });
      expect(get(updateState)).toBe('downloading');
      emit('update-install-progress', { progress: 100, contentLength: 100, downloaded: 100, phase: 'installing' });
      expect(get(updateState)).toBe('installing');
      throw 'Signature check failed';
    });
    expect(await installUpdate()).toBe('Signature check failed');
    expect([get(updateState), get(updateError), get(updateProgress)?.progress]).toEqual(['error', 'Signature check failed', 100]);
  });
});

describe('update notices', () => {
  const major = { version: '2.0.0', notes: '', pubDate: '', majorVersion: 2 };
  const minor = { version: '1.9.0', notes: 'Fixes', pubDate: '' };
  beforeEach(() => {
    updateCheckResult.set(null);
    majorNoticeDismissed.set(false);
    eolBannerDismissed.set(false);
    currentMajorVersion.set(null);
    answer('plugin:app|version', '1.8.2');
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it.each([
    ['a minor update', { minorUpdate: minor, majorUpdate: null }, true, false, []],
    ['a major update', { minorUpdate: null, majorUpdate: major }, true, true, [{ majorVersion: 1 }]],
    ['both', { minorUpdate: minor, majorUpdate: major }, true, true, [{ majorVersion: 1 }]],
    ['nothing', { minorUpdate: null, majorUpdate: null }, false, false, []],
  ])('at start %s opens the dialog %s, shows the notice %s, and reads its dismissal for the running major', async (_, reply, opens, notice, reads) => {
    answer('check_for_updates', { currentVersion: '1.8.2', ...reply });
    answer('get_eol_banner_state', false);
    const open = vi.fn();
    await checkForUpdatesAtStart(open);
    expect(open).toHaveBeenCalledTimes(opens ? 1 : 0);
    expect(get(showEolBanner)).toBe(notice);
    expect(callsOf('get_eol_banner_state')).toEqual(reads);
    expect(get(currentMajorVersion)).toBe(1);
  });

  it('a notice dismissed for good stays hidden; closing it hides it for this run only and stores nothing', async () => {
    answer('check_for_updates', { currentVersion: '1.8.2', minorUpdate: null, majorUpdate: major });
    answer('get_eol_banner_state', true);
    await checkForUpdatesAtStart(() => {});
    expect(get(showEolBanner)).toBe(false);

    eolBannerDismissed.set(false);
    expect(get(showEolBanner)).toBe(true);
    dismissMajorNotice();
    expect(get(showEolBanner)).toBe(false);
    expect(callsOf('dismiss_eol_banner')).toEqual([]);
  });

  it('"Don\'t show again" stores the dismissal for the running major, and a failed store keeps the notice', async () => {
    updateCheckResult.set({ currentVersion: '1.8.2', minorUpdate: null, majorUpdate: major });
    answer('dismiss_eol_banner', () => Promise.reject('disk full'));
    await dismissEolBanner(1);
    expect(get(showEolBanner)).toBe(true);
    answer('dismiss_eol_banner', null);
    await dismissEolBanner(1);
    expect(callsOf('dismiss_eol_banner')).toEqual([
      { majorVersion: 1, permanent: true },
      { majorVersion: 1, permanent: true },
    ]);
    expect(get(showEolBanner)).toBe(false);
  });

  it('a failed read of the dismissal leaves the notice shown', async () => {
    answer('check_for_updates', { currentVersion: '1.8.2', minorUpdate: null, majorUpdate: major });
    answer('get_eol_banner_state', () => Promise.reject('Failed to read EOL banner state: busy'));
    await checkForUpdatesAtStart(() => {});
    expect(get(showEolBanner)).toBe(true);
  });

  it.each([
    [null, 0],
    [{ progress: 0, contentLength: null, downloaded: 500, phase: 'downloading' }, 0],
    [{ progress: 7, contentLength: null, downloaded: 500, phase: 'downloading' }, 7],
    [{ progress: 30, contentLength: 1000, downloaded: 300, phase: 'downloading' }, 30],
    [{ progress: 0, contentLength: 0, downloaded: 300, phase: 'downloading' }, 0],
    [{ progress: 120, contentLength: 1000, downloaded: 1200, phase: 'downloading' }, 100],
    [{ progress: 33, contentLength: 3, downloaded: 1, phase: 'downloading' }, 33],
  ] as const)('the progress card shows %j as %d%%', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it.each([
    ['installing', null, 'Installing update...'],
    ['downloading', { phase: 'installing' }, 'Installing update...'],
    ['downloading_major', { phase: 'complete' }, 'Restarting...'],
    ['downloading', { phase: 'downloading' }, 'Downloading update...'],
    ['error', { phase: 'complete' }, 'Downloading update...'],
  ] as const)('in state %s after %j the card reads %s', (state, phase, label) => {
    const progress = phase ? { progress: 0, contentLength: null, downloaded: 0, ...phase } : null;
    expect(progressLabel(state, progress)).toBe(label);
  });
});

describe('the focus a dialog gives its first field once it has settled', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A dialog holding the field and another one, and a button outside it that opened it.
  function page() {
    const focused: string[] = [];
    const element = (name: string, inDialog: boolean) => ({
      name,
      inDialog,
      focus: () => {
        focused.push(name);
        document.activeElement = element;
      },
    });
    const dialog = { contains: (other: { inDialog?: boolean } | null) => Boolean(other?.inDialog) };
    const field = { ...element('summary', true), closest: () => dialog };
    const details = element('details', true);
    const opener = element('opener', false);
    const body = element('body', false);
    const document = { activeElement: null as unknown };
    vi.stubGlobal('document', document);
    return { focused, field, elements: { details, opener, body, field }, document };
  }

  it.each([
    ['the button that opened it', 'opener', ['summary']],
    ['nothing', 'body', ['summary']],
    ['the field itself', 'field', ['summary']],
    ['another field the user already typed into', 'details', []],
  ] as const)('with the focus on %s when the delay ends', (_, where, expected) => {
    vi.useFakeTimers();
    const { focused, field, elements, document } = page();
    focusWhenSettled(() => field as unknown as HTMLElement);
    document.activeElement = elements[where];
    vi.advanceTimersByTime(50);
    expect(focused).toEqual(expected);
  });

  it('gives no focus once the dialog closed before the delay ended', () => {
    vi.useFakeTimers();
    const { focused, field } = page();
    const cancel = focusWhenSettled(() => field as unknown as HTMLElement);
    cancel();
    vi.advanceTimersByTime(100);
    expect(focused).toEqual([]);
  });
});
