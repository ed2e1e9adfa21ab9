// A dropdown panel placed under its trigger is moved sideways so that it stays at least 8 px
// inside the window, also when its size changes.
const MARGIN = 8;

export function keepInWindow(node: HTMLElement): { destroy: () => void } {
  const place = () => {
    node.style.translate = '';
    const rect = node.getBoundingClientRect();
    const over = rect.right - (window.innerWidth - MARGIN);
    if (over > 0) node.style.translate = `${-Math.min(over, rect.left - MARGIN)}px 0`;
    else if (rect.left < MARGIN) node.style.translate = `${MARGIN - rect.left}px 0`;
  };
  place();
  const observer = new ResizeObserver(place);
  observer.observe(node);
  return { destroy: () => observer.disconnect() };
}
