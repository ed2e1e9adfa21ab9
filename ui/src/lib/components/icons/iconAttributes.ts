// What every lucide icon of the interface shares; the build makes each icon a component of its
// own with its shapes in its template (see `lucideIcons` in vite.config.ts).

// An icon is hidden from assistive technology unless it has content or a label of its own.
export function hiddenUnlessLabelled(children: unknown, props: Record<string, unknown>): 'true' | undefined {
  const labelled = Object.keys(props).some((key) => (key.startsWith('aria-') || key === 'role' || key === 'title') && props[key] != null);
  return children || labelled ? undefined : 'true';
}

// Puts the attributes and handlers an icon was given beyond its own props on its svg, and takes
// them off when they change. An icon rarely has any: set here, they spare every icon the general
// path of spread attributes.
export const givenAttributes = (given: Record<string, unknown>) => (svg: SVGSVGElement) => {
  const set = Object.entries(given).filter(([, value]) => value != null && value !== false);
  for (const [name, value] of set) {
    if (typeof value === 'function') svg.addEventListener(name.replace(/^on/, ''), value as EventListener);
    else svg.setAttribute(name, value === true ? '' : String(value));
  }
  return () => {
    for (const [name, value] of set) {
      if (typeof value === 'function') svg.removeEventListener(name.replace(/^on/, ''), value as EventListener);
      else svg.removeAttribute(name);
    }
  };
};
