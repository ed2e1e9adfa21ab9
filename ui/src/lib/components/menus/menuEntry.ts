// One entry of a context menu.
export interface MenuEntry {
  label: string;
  action?: () => void;
  disabled?: boolean;
  tone?: 'destructive' | 'warning';
  separatorBefore?: boolean;
  testid?: string;
}
