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
