// Durations as the record bar shows them: "00:07", "01:23", "1:02:03".
export function clock(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// Whole seconds for the busy line: "0:12".
export function seconds(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function dateTime(ms) {
  if (!ms) return 'never';
  return new Date(ms).toLocaleString();
}

// The last part of a path.
export function baseName(path) {
  const text = String(path || '');
  return text.slice(text.lastIndexOf('/') + 1);
}

// The folder of a path: all before its last part ("/" for a file at the root, "" for a bare name).
export function folderOf(path) {
  const text = String(path || '');
  const cut = text.lastIndexOf('/');
  return cut < 0 ? '' : text.slice(0, cut) || '/';
}

// A time as every time field shows it (the review's and the editor's clips, the caption cues): m:ss.mmm
// ("1:05.250").
export function formatTime(ms) {
  const t = Math.max(0, Math.round(Number(ms) || 0));
  const seconds = Math.floor(t / 1000) % 60;
  return `${Math.floor(t / 60000)}:${String(seconds).padStart(2, '0')}.${String(t % 1000).padStart(3, '0')}`;
}

// The ms of a typed time, m:ss.mmm or seconds ("1:05.25", "65.25", "0:07"), or null when it is none.
export function parseTime(text) {
  const match = /^(?:(\d+):)?(\d+)(?:\.(\d{1,3}))?$/.exec(String(text ?? '').trim());
  if (!match) return null;
  const seconds = Number(match[2]);
  if (match[1] !== undefined && (seconds >= 60 || match[2].length !== 2)) return null;
  const fraction = match[3] ? Number(match[3].padEnd(3, '0')) : 0;
  return (Number(match[1] || 0) * 60 + seconds) * 1000 + fraction;
}

export const TIME_FORMAT = 'Write the time as m:ss.mmm, like 1:05.250.';
