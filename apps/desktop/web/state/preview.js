import { createStore } from '../core/store.js';

// The live preview as shown: the picture (a data URL, or `painted` when the window paints it), the reply's
// notes, and what outside clients told us. `starting` while a new preview's first picture is awaited (from the
// page's start): the picture shown, if any, is the last one from before.
export const preview = createStore({
  src: '', painted: false, generation: 0, starting: true, note: null, waiting: false, needsShare: false,
  unavailable: false, sharedSource: null, held: false, toast: '', fit: 'fit', crop: 'center', aspect: '16:9',
  hidePrivate: true, hideFinder: true,
});

// Pure: the tokens of a `sync_external_preview` answer, in order. Unknown tokens are dropped.
//   "screen" | "change" | "held" | "stopped"       -> { kind }
//   "fit" | "fill" | "stretch"                      -> { kind: 'fit', fit }
//   "source:display:3", "source:window:7"           -> { kind: 'source', sourceKind, id }
//   "private:on", "finder:off" ...                  -> { kind: 'private' | 'finder', on }
//   "toast:<percent-encoded text>"                  -> { kind: 'toast', text }
export function parseAnnouncement(text) {
  if (text == null || text === '') return [];
  const out = [];
  for (const token of String(text).split('|')) {
    if (['screen', 'change', 'held', 'stopped'].includes(token)) {
      out.push({ kind: token });
    } else if (['fit', 'fill', 'stretch'].includes(token)) {
      out.push({ kind: 'fit', fit: token });
    } else if (token.startsWith('source:')) {
      const m = /^source:(display|window):(\d+)$/.exec(token);
      if (m) out.push({ kind: 'source', sourceKind: m[1], id: Number(m[2]) });
    } else if (/^(private|finder):(on|off)$/.test(token)) {
      const [kind, state] = token.split(':');
      out.push({ kind, on: state === 'on' });
    } else if (token.startsWith('toast:')) {
      const raw = token.slice('toast:'.length);
      let decoded;
      try {
        decoded = decodeURIComponent(raw);
      } catch {
        decoded = raw;
      }
      out.push({ kind: 'toast', text: decoded });
    }
  }
  return out;
}

// Pure: does the preview show what a take will record, and the sentence that says so.
export function previewVerdict(p) {
  if (p.needsShare || p.unavailable || p.starting || !(p.src || p.painted)) {
    return { matches: false, sentence: p.note || 'The preview has no picture yet.' };
  }
  if (p.fit !== 'fit' || p.aspect !== '16:9') {
    return { matches: false, sentence: 'The preview is cropped or stretched; the take records the whole screen.' };
  }
  return { matches: true, sentence: 'The preview shows what the take will record.' };
}
