// The maker's addresses the interface links to, fixed when the interface is built
// (VITE_KENDRIVEL_* in the build's environment replace the defaults).
const env = import.meta.env;

export const FEEDBACK_ADDRESS: string = env.VITE_KENDRIVEL_FEEDBACK_ADDRESS ?? 'feedback@kendrivel.com';
export const PRIVACY_POLICY_URL: string = env.VITE_KENDRIVEL_PRIVACY_URL ?? 'https://kendrivel.com/privacy';
export const TERMS_OF_SERVICE_URL: string = env.VITE_KENDRIVEL_TERMS_URL ?? 'https://kendrivel.com/terms';
