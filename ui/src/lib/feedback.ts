// A feedback message as a "mailto:" address for the user's own mail program: the summary as the
// subject, the details, and the application version and operating system appended.

export function operatingSystemName(userAgent: string, platform: string): string {
  const agent = userAgent.toLowerCase();
  if (agent.includes('mac')) return 'macOS';
  if (agent.includes('windows')) return 'Windows';
  if (agent.includes('linux')) return 'Linux';
  return platform || 'Unknown OS';
}

export interface Feedback {
  summary: string;
  details: string;
  version: string;
  os: string;
}

export function feedbackMailto(address: string, { summary, details, version, os }: Feedback): string {
  const subject = `Kendrivel Feedback: ${summary.trim()}`;
  const information = `---\nApp: Kendrivel ${version}\nOS: ${os}`;
  const body = details.trim() === '' ? information : `${details.trim()}\n\n${information}`;
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
