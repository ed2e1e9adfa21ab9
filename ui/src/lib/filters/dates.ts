// The date filter's presets and labels, and the calendar dates of a custom range as whole Unix
// seconds in local time.
import type { DateRangePreset, FilterCriteria } from '../stores/types';
import { formatDateRange } from '../format';

export const DATE_PRESETS: { value: Exclude<DateRangePreset, 'custom_range'>; label: string }[] = [
  { value: 'last7_days', label: 'Last 7 days' },
  { value: 'last14_days', label: 'Last 2 weeks' },
  { value: 'last30_days', label: 'Last 30 days' },
  { value: 'this_month', label: 'This month' },
  { value: 'last_month', label: 'Last month' },
  { value: 'last3_months', label: 'Last 3 months' },
  { value: 'last6_months', label: 'Last 6 months' },
  { value: 'last_year', label: 'Last year' },
];

export function dateTriggerLabel(range: FilterCriteria['dateRange']): string {
  if (!range) return 'Date';
  if (range.preset === 'custom_range' && range.startDate !== null && range.endDate !== null) {
    return formatDateRange(range.startDate, range.endDate);
  }
  return DATE_PRESETS.find((p) => p.value === range.preset)?.label ?? 'Custom';
}

// A day of the calendar; month runs from 1 to 12.
export interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

export function toCalendarDate(seconds: number): CalendarDate {
  const d = new Date(seconds * 1000);
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
}

const midnight = (d: CalendarDate) => Math.floor(new Date(d.year, d.month - 1, d.day).getTime() / 1000);

// The whole days from the start date to the end date, both included.
export function rangeBounds(start: CalendarDate, end: CalendarDate): [number, number] {
  return [midnight(start), midnight(end) + 86399];
}

export const compareDates = (a: CalendarDate, b: CalendarDate) => a.year - b.year || a.month - b.month || a.day - b.day;

export function calendarRangeText(start: CalendarDate | null, end: CalendarDate | null, locale?: string): string {
  if (!start || !end) return 'Select a date range';
  const withYear = start.year !== end.year;
  const format = new Intl.DateTimeFormat(locale, withYear ? { month: 'short', day: 'numeric', year: 'numeric' } : { month: 'short', day: 'numeric' });
  const text = (d: CalendarDate) => format.format(new Date(d.year, d.month - 1, d.day));
  return `${text(start)} - ${text(end)}`;
}

// The six weeks of a month's grid, starting on Sunday.
export function monthWeeks(year: number, month: number): CalendarDate[][] {
  const first = new Date(year, month - 1, 1);
  const start = new Date(year, month - 1, 1 - first.getDay());
  return Array.from({ length: 6 }, (_, w) =>
    Array.from({ length: 7 }, (_, d) => {
      const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + d);
      return { year: day.getFullYear(), month: day.getMonth() + 1, day: day.getDate() };
    }),
  );
}

export function addMonths(year: number, month: number, step: number): { year: number; month: number } {
  const d = new Date(year, month - 1 + step, 1);
  return { year: d.getFullYear(), month: d.getMonth() + 1 };
}
