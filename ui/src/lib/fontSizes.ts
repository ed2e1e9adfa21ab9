// Root font size in pixels for each font-size setting; every size in the interface is in rem.
// The start-up script of index.html reads the same table.
import type { FontSize } from './bridgeTypes';
export type { FontSize };

export const FONT_SIZE_PX: Record<FontSize, number> = {
  small: 13,
  medium: 16,
  large: 18,
  xlarge: 20,
};
