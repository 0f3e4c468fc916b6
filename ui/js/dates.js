// The dates of History rows. Making a date formatter loads its locale's data
// and costs far more than formatting; History writes two dates per row on
// every redraw (every second while a row waits), so each locale gets one
// formatter, made on first use and kept.

const OPTIONS = { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" };
const formatters = new Map();

// A time in milliseconds since the epoch as numeric year, short month name,
// numeric day, two-digit hour and minute; `locale` undefined is the system's.
// A missing time gives the empty text.
export function date_text(time, locale) {
  if (time == null) return "";
  let formatter = formatters.get(locale);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, OPTIONS);
    formatters.set(locale, formatter);
  }
  return formatter.format(new Date(time));
}
