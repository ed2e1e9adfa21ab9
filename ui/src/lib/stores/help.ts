// Whether the help dialog is open and at which topic, shared by the main page (its host) and
// the dialogs that open help at a topic of their own.
import { writable, type Writable } from 'svelte/store';
import { findHelpTopic } from '../help/topics';

const FIRST_TOPIC = 'getting-started';

const isOpen = writable(false);
const currentTopicId = writable<string | null>(null);

// With an id, the topic of that id (the first topic when there is none); without one, no
// topic, so that the dialog opens at its first.
export function openHelpDialog(topicId?: string): void {
  currentTopicId.set(topicId === undefined ? null : findHelpTopic(topicId) ? topicId : FIRST_TOPIC);
  isOpen.set(true);
}

export function closeHelpDialog(): void {
  isOpen.set(false);
  currentTopicId.set(null);
}

export function getHelpDialogState(): { isOpen: Writable<boolean>; currentTopicId: { subscribe: Writable<string | null>['subscribe'] } } {
  return { isOpen, currentTopicId: { subscribe: currentTopicId.subscribe } };
}
