// The catalog's chords ("CommandOrControl+Shift+Y", "Z", "[", "ArrowLeft", "Space") as in-window shortcuts.

const MODIFIERS = {
  commandorcontrol: 'ctrl', cmdorctrl: 'ctrl', control: 'ctrl', ctrl: 'ctrl',
  command: 'meta', cmd: 'meta', super: 'meta', meta: 'meta',
  alt: 'alt', option: 'alt', altgr: 'alt',
  shift: 'shift',
};

const KEY_NAMES = {
  space: ' ', plus: '+', esc: 'escape', escape: 'escape', enter: 'enter', return: 'enter', tab: 'tab',
  up: 'arrowup', down: 'arrowdown', left: 'arrowleft', right: 'arrowright',
  arrowup: 'arrowup', arrowdown: 'arrowdown', arrowleft: 'arrowleft', arrowright: 'arrowright',
  backspace: 'backspace', delete: 'delete', home: 'home', end: 'end', pageup: 'pageup', pagedown: 'pagedown',
};

// Pure: { ctrl, meta, alt, shift, key } with `key` as KeyboardEvent.key in lower case, or null when the
// text is not one chord (empty, no key, two keys, an unknown name).
export function parseChord(text) {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (!trimmed) return null;
  // "+" alone, or a chord that ends in "++", names the plus key.
  const parts = trimmed === '+' ? ['+'] : trimmed.endsWith('++')
    ? [...trimmed.slice(0, -2).split('+'), '+'] : trimmed.split('+');
  const chord = { ctrl: false, meta: false, alt: false, shift: false, key: '' };
  for (const [i, raw] of parts.entries()) {
    const part = raw.trim();
    if (!part) return null;
    const lower = part.toLowerCase();
    const last = i === parts.length - 1;
    if (!last) {
      const mod = MODIFIERS[lower];
      if (!mod || chord[mod]) return null;
      chord[mod] = true;
      continue;
    }
    if (MODIFIERS[lower]) return null;
    if ([...part].length === 1) chord.key = lower;
    else if (KEY_NAMES[lower]) chord.key = KEY_NAMES[lower];
    else if (/^f([1-9]|1[0-9]|2[0-4])$/.test(lower)) chord.key = lower;
    else return null;
  }
  return chord;
}

// Pure: whether a keyboard event (or a plain object with key/ctrlKey/metaKey/altKey/shiftKey) is the chord.
// A letter matches in either case. Shift must be as the chord says, except for a single character that is not a
// letter (such as "[" or "+"), which some layouts type with Shift.
export function chordMatches(chord, e) {
  if (!chord) return false;
  const key = String(e.key || '').toLowerCase();
  if (key !== chord.key) return false;
  if (Boolean(e.ctrlKey) !== chord.ctrl || Boolean(e.metaKey) !== chord.meta || Boolean(e.altKey) !== chord.alt) {
    return false;
  }
  const lenient = [...chord.key].length === 1 && !/^[a-z]$/.test(chord.key) && !chord.shift;
  return lenient || Boolean(e.shiftKey) === chord.shift;
}

const NAMED_OUT = { ' ': 'Space', arrowup: 'ArrowUp', arrowdown: 'ArrowDown', arrowleft: 'ArrowLeft',
  arrowright: 'ArrowRight', escape: 'Escape', enter: 'Enter', tab: 'Tab', backspace: 'Backspace',
  delete: 'Delete', home: 'Home', end: 'End', pageup: 'PageUp', pagedown: 'PageDown', '+': 'Plus' };

// Pure: the chord text of a key press, as the catalog stores chords, or '' for a press of modifiers only.
export function chordOf(e) {
  const key = String(e.key || '');
  if (['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper'].includes(key) || !key) return '';
  const lower = key.toLowerCase();
  // Letters and digits by the key pressed, not the character Shift makes of it ("9", not "(").
  const physical = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(String(e.code || ''));
  let name = physical ? physical[1] || physical[2] : NAMED_OUT[lower];
  if (!name) name = [...key].length === 1 ? key.toUpperCase() : /^f\d+$/i.test(key) ? key.toUpperCase() : key;
  const mods = [];
  if (e.ctrlKey) mods.push('CommandOrControl');
  if (e.metaKey) mods.push('Super');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey && (/^[A-Z0-9]$/.test(name) || [...key].length !== 1 || mods.length)) mods.push('Shift');
  return [...mods, name].join('+');
}

export const BARE_GLOBAL_CHORD = 'A system-wide shortcut needs Ctrl, Alt or Super, or an F key: '
  + 'a key alone would be taken from every program.';

// Pure: why a chord cannot be a system-wide shortcut ('' when it can). Shift alone is no modifier here: a
// shifted letter is how every program types capitals.
export function globalChordRefusal(text) {
  const chord = parseChord(text);
  if (!chord) return '';
  if (chord.ctrl || chord.alt || chord.meta || /^f\d+$/.test(chord.key)) return '';
  return BARE_GLOBAL_CHORD;
}

const SHOWN_MODIFIERS = { commandorcontrol: 'Ctrl', cmdorctrl: 'Ctrl', control: 'Ctrl', ctrl: 'Ctrl', command: 'Super',
  cmd: 'Super', super: 'Super', meta: 'Super', alt: 'Alt', option: 'Alt', altgr: 'AltGr', shift: 'Shift' };

// Pure: a stored chord as a Linux desktop names it ("CommandOrControl+Shift+R" → "Ctrl+Shift+R"); the key itself
// and a text that is no chord stay as they are.
export function shownChord(text) {
  if (typeof text !== 'string' || !parseChord(text)) return typeof text === 'string' ? text : '';
  const trimmed = text.trim();
  const parts = trimmed.endsWith('++') ? [...trimmed.slice(0, -2).split('+'), '+'] : trimmed.split('+');
  return parts.map((p, i) => (i < parts.length - 1 ? SHOWN_MODIFIERS[p.trim().toLowerCase()] : p.trim())).join('+');
}

export function inTextField(target) {
  if (!target || !target.tagName) return false;
  if (target.isContentEditable) return true;
  if (target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') return true;
  if (target.tagName !== 'INPUT') return false;
  return !['checkbox', 'radio', 'button', 'submit', 'range', 'color'].includes(target.type);
}

// Runs handlers[action] for a key press that matches that action's chord in `bindings()` (action -> chord
// text, read on every press so that a change in Settings counts at once). Presses in text fields and
// presses captured by a field of the Settings screen are left alone.
export function installKeys(bindings, handlers) {
  const onKey = (e) => {
    if (e.defaultPrevented || inTextField(e.target) || e.target?.closest?.('[data-chord-capture]')) return;
    const map = bindings() || {};
    for (const [action, handler] of Object.entries(handlers)) {
      if (chordMatches(parseChord(map[action]), e)) {
        e.preventDefault();
        handler(e);
        return;
      }
    }
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
