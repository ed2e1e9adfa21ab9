// The add-network-source form as data: the protocol descriptors the core publishes, the values a
// user types into their fields, the checks made before a connection test, and the split of the
// values into the settings and secrets the core's commands take.
import type { ConnectorDescriptor, ConnectionTestResult, ConnectorField, FieldKind } from './bridgeTypes';
export type { ConnectorDescriptor, ConnectionTestResult, ConnectorField, FieldKind };

export type FieldValue = string | boolean;
export type FieldValues = Record<string, FieldValue>;

// Each field with a default gets it; the others start absent.
export function defaultValues(descriptor: ConnectorDescriptor): FieldValues {
  const values: FieldValues = {};
  for (const field of descriptor.fields) {
    if (field.defaultValue !== undefined) {
      values[field.key] = typeof field.defaultValue === 'number' ? String(field.defaultValue) : field.defaultValue;
    }
  }
  return values;
}

const isMissing = (value: FieldValue | undefined) => value === undefined || value === '';
const asNumber = (value: string) => (value.trim() === '' ? NaN : Number(value));

// Field key → message, empty when the values may be tested.
export function validateValues(descriptor: ConnectorDescriptor, values: FieldValues): Record<string, string> {
  const errors: Record<string, string> = {};
  for (const field of descriptor.fields) {
    const value = values[field.key];
    if (isMissing(value)) {
      if (field.required) errors[field.key] = `${field.label} is required`;
    } else if (field.kind === 'number' && typeof value === 'string' && Number.isNaN(asNumber(value))) {
      errors[field.key] = `${field.label} must be a number`;
    }
  }
  return errors;
}

// Missing values are left out; numbers go as numbers; secret fields into `secrets`.
export function splitValues(
  descriptor: ConnectorDescriptor,
  values: FieldValues,
): { config: Record<string, unknown>; secrets: Record<string, unknown> } {
  const config: Record<string, unknown> = {};
  const secrets: Record<string, unknown> = {};
  for (const field of descriptor.fields) {
    const value = values[field.key];
    if (isMissing(value)) continue;
    const sent = field.kind === 'number' && typeof value === 'string' ? asNumber(value) : value;
    (field.secret ? secrets : config)[field.key] = sent;
  }
  return { config, secrets };
}

export function connectedText(result: ConnectionTestResult): string {
  return result.message ? `Connected to ${result.displayEndpoint} — ${result.message}` : `Connected to ${result.displayEndpoint}`;
}
