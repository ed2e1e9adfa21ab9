import { describe, expect, it } from 'vitest';
import { connectedText, defaultValues, splitValues, validateValues, type ConnectorDescriptor } from '../../src/lib/networkForm';

const descriptor: ConnectorDescriptor = {
  id: 'x',
  displayName: 'X',
  capabilities: { atomicRename: false, serverSideCopy: false, cursorSync: false },
  fields: [
    { key: 'url', label: 'Server URL', kind: 'text', required: true, secret: false },
    { key: 'password', label: 'Password', kind: 'password', required: true, secret: true },
    { key: 'port', label: 'Port', kind: 'number', required: false, secret: false },
    { key: 'insecure', label: 'Allow insecure HTTP', kind: 'toggle', required: false, secret: false, defaultValue: false },
    { key: 'agree', label: 'Agree', kind: 'toggle', required: true, secret: false },
  ],
};

describe('network source form values', () => {
  it('reports missing required fields, untouched toggles without default included, and bad numbers', () => {
    const values = { ...defaultValues(descriptor), url: '', port: 'abc' };
    expect(validateValues(descriptor, values)).toEqual({
      url: 'Server URL is required',
      password: 'Password is required',
      port: 'Port must be a number',
      agree: 'Agree is required',
    });
    expect(validateValues(descriptor, { ...values, url: 'u', password: 'p', port: '', agree: false })).toEqual({});
  });

  it('splits by the secret flag, sends numbers as numbers, always sends defaulted toggles and leaves out what is missing', () => {
    const values = { ...defaultValues(descriptor), url: 'https://h/', password: 'pw', port: '8443' };
    expect(splitValues(descriptor, values)).toEqual({
      config: { url: 'https://h/', port: 8443, insecure: false },
      secrets: { password: 'pw' },
    });
    expect(splitValues(descriptor, { ...values, port: '' }).config).not.toHaveProperty('port');
  });

  it('shows the connector remark only when there is one', () => {
    expect(connectedText({ displayEndpoint: 'h/dav' })).toBe('Connected to h/dav');
    expect(connectedText({ displayEndpoint: 'b', message: 'Bucket reachable' })).toBe('Connected to b — Bucket reachable');
  });
});
