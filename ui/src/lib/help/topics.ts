// The user guide built into the interface: its topics in the order of the topic list, and the
// search of the help dialog.
import articles from 'virtual:help-topics';

export interface HelpTopic {
  id: string;
  title: string;
  keywords: string[];
  html: string;
  // The Markdown document the article was written in.
  file: string;
}

const ORDER = [
  'getting-started',
  'common-workflows',
  'views',
  'adding-sources',
  'filtering-files',
  'file-operations',
  'batch-rename',
  'saved-scopes',
  'tags',
  'color-labels',
  'keyboard-shortcuts',
  'command-palette',
  'preferences',
  'cloud-sources',
  'mcp-server',
  'network-sources',
  'webdav-sources',
  's3-sources',
  'tabs',
  'split-pane',
  'backing-up-data',
  'database-maintenance',
];

export const helpTopics: HelpTopic[] = ORDER.map((id) => {
  const topic = articles.find((article) => article.id === id);
  if (!topic) throw new Error(`The help topic ${id} is missing`);
  return topic;
});

export const findHelpTopic = (id: string | null | undefined): HelpTopic | undefined => helpTopics.find((topic) => topic.id === id);

// A topic matches when its title contains the query, or one of its keywords contains the query
// or is contained in it (so "hotkeys" finds the keyword "hotkey").
export function searchHelpTopics(query: string, topics: HelpTopic[] = helpTopics): HelpTopic[] {
  if (query.trim() === '') return topics;
  const wanted = query.toLowerCase();
  return topics.filter(
    (topic) =>
      topic.title.toLowerCase().includes(wanted) ||
      topic.keywords.some((keyword) => {
        const word = keyword.toLowerCase();
        return word.includes(wanted) || wanted.includes(word);
      }),
  );
}
