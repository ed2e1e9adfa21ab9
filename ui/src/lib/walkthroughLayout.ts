// Where the walkthrough draws its card and its dim panels around the spotlighted element.
import type { CardPosition } from './stores/walkthrough.svelte';

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}
export interface Viewport {
  width: number;
  height: number;
}

export const SPOTLIGHT_MARGIN = 8;
export const CARD_WIDTH = 320;
const CARD_HEIGHT = 200;
const EDGE_MARGIN = 16;
const CARD_GAP = 20;

export interface CardPlace {
  top: number;
  left: number;
  // The point is the card's centre rather than its top-left corner.
  centred: boolean;
}

// The card's place: the window's centre without a target; otherwise its top-left corner beside
// the target on the preferred side, falling through right → left → bottom → top where it does
// not fit, kept inside the window.
export function cardPosition(rect: Box | null, preferred: CardPosition, viewport: Viewport): CardPlace {
  if (!rect) return { top: Math.round(viewport.height / 2), left: Math.round(viewport.width / 2), centred: true };
  const right = rect.left + rect.width;
  const bottom = rect.top + rect.height;
  const beside = rect.top + rect.height / 2 - CARD_HEIGHT / 2;
  const below = rect.left + rect.width / 2 - CARD_WIDTH / 2;
  let side = preferred;
  let top = 0;
  let left = 0;
  for (;;) {
    if (side === 'right') {
      [top, left] = [beside, right + CARD_GAP];
      if (left + CARD_WIDTH + EDGE_MARGIN > viewport.width) side = 'left';
      else break;
    }
    if (side === 'left') {
      [top, left] = [beside, rect.left - CARD_GAP - CARD_WIDTH];
      if (left < EDGE_MARGIN) side = 'bottom';
      else break;
    }
    if (side === 'bottom') {
      [top, left] = [bottom + CARD_GAP, below];
      if (top + CARD_HEIGHT + EDGE_MARGIN > viewport.height) side = 'top';
      else break;
    }
    [top, left] = [rect.top - CARD_GAP - CARD_HEIGHT, below];
    break;
  }
  return {
    top: Math.round(Math.max(EDGE_MARGIN, Math.min(top, viewport.height - CARD_HEIGHT - EDGE_MARGIN))),
    left: Math.round(Math.max(EDGE_MARGIN, Math.min(left, viewport.width - CARD_WIDTH - EDGE_MARGIN))),
    centred: false,
  };
}

// Four panels around the target grown by the spotlight margin; without a target, one over the
// whole window.
export function dimPanels(rect: Box | null, viewport: Viewport): Box[] {
  if (!rect) return [{ top: 0, left: 0, width: viewport.width, height: viewport.height }];
  const top = rect.top - SPOTLIGHT_MARGIN;
  const bottom = rect.top + rect.height + SPOTLIGHT_MARGIN;
  const left = rect.left - SPOTLIGHT_MARGIN;
  const right = rect.left + rect.width + SPOTLIGHT_MARGIN;
  const band = rect.height + 2 * SPOTLIGHT_MARGIN;
  return [
    { top: 0, left: 0, width: viewport.width, height: Math.max(0, top) },
    { top: bottom, left: 0, width: viewport.width, height: Math.max(0, viewport.height - bottom) },
    { top, left: 0, width: Math.max(0, left), height: band },
    { top, left: right, width: Math.max(0, viewport.width - right), height: band },
  ];
}
