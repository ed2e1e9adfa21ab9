// Geometry of the card grid: cards per row, the rows drawn around the visible part, and the
// scroll position that brings a card into view.
import { scrollTargetFor, virtualWindow, type Align, type ScrollPosition } from './listBlocks';

export const CARD_GAP = 8;
export const CARD_NAME_HEIGHT = 40;
export const GRID_OVERSCAN_ROWS = 3;

export const cardsPerRow = (viewWidth: number, cardWidth: number) =>
  Math.max(1, Math.floor((viewWidth + CARD_GAP) / (cardWidth + CARD_GAP)));
export const rowPitch = (cardWidth: number) => cardWidth + CARD_NAME_HEIGHT + CARD_GAP;
export const cardIconSize = (cardWidth: number) => Math.round(cardWidth * 0.4);
// Text of content previews: small, but never below 4 px.
export const previewFontSize = (cardWidth: number) => Math.max(4, Math.round(cardWidth * 0.04));

export interface GridWindow {
  first: number;
  last: number;
  offsetTop: number;
  totalHeight: number;
  maxScroll: number;
}

// The cards of the visible rows plus the overscan rows; `last` is -1 when nothing is drawn.
export function gridWindow(
  count: number,
  perRow: number,
  pitch: number,
  scrollTop: number,
  viewHeight: number,
  pinned: ScrollPosition | null = null,
): GridWindow {
  const rows = Math.ceil(count / perRow);
  const w = virtualWindow(rows, pitch, scrollTop, viewHeight, 0, GRID_OVERSCAN_ROWS, pinned);
  return {
    first: w.first * perRow,
    last: w.last < 0 ? -1 : Math.min(count - 1, (w.last + 1) * perRow - 1),
    offsetTop: w.offsetTop,
    totalHeight: w.totalHeight,
    maxScroll: w.maxScroll,
  };
}

// The scroll position that shows card `index`, or null when it is already in view ("auto").
export function gridScrollTarget(
  index: number,
  align: Align,
  count: number,
  perRow: number,
  pitch: number,
  scrollTop: number,
  viewHeight: number,
  pinned: ScrollPosition | null = null,
): ScrollPosition | null {
  return scrollTargetFor(Math.floor(index / perRow), align, Math.ceil(count / perRow), pitch, scrollTop, viewHeight, 0, pinned);
}
