import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The bridge and the shapes it carries sit below the stores: they import only each other.
const BRIDGE_MODULES = ['bridge', 'bridgeCommands', 'bridgeEvents', 'bridgeTypes'];
const importsOf = (name: string) =>
  [...readFileSync(new URL(`../../src/lib/${name}.ts`, import.meta.url), 'utf8').matchAll(/^import[^'"]*['"]([^'"]+)['"]/gm)].map((m) => m[1]);

describe('the bridge modules', () => {
  it.each(BRIDGE_MODULES)('%s imports only the other bridge modules', (name) => {
    const outside = importsOf(name).filter((path) => !BRIDGE_MODULES.some((module) => path === `./${module}`));
    expect(outside).toEqual([]);
  });

  it('keeps the shapes free of imports', () => {
    expect(importsOf('bridgeTypes')).toEqual([]);
  });
});
