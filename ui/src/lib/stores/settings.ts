// Settings of the interface that the start page needs before anything is drawn.

export type FontSize = 'small' | 'medium' | 'large' | 'xlarge';

// Root font size in pixels for each font-size setting; every size in the interface is in rem.
export const FONT_SIZE_PX: Record<FontSize, number> = {
  small: 13,
  medium: 16,
  large: 18,
  xlarge: 20,
};
