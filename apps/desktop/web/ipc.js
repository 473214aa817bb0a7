// The front end's one road to the back end. The window installs `window.kestrova` before any page
// script runs; it is looked up on every call so that nothing here holds on to a stale bridge.

function bridge() {
  const k = window.kestrova;
  if (!k) throw new Error('The Kestrova window bridge is missing.');
  return k;
}

// Runs a command by name with an object of camelCase arguments. Resolves with the reply, rejects
// with the error sentence, word for word.
export function invoke(name, args) {
  try {
    return bridge().invoke(name, args);
  } catch (err) {
    return Promise.reject(err.message);
  }
}

// Calls `handler({ event, payload })` for every `event` the back end emits. Resolves with a
// function that stops listening.
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler);
  } catch (err) {
    return Promise.reject(err.message);
  }
}

// Tells the back end whether the window drew itself, and why not. Failures are not the page's to show.
export function reportRendered(rendered, reason) {
  return invoke('app_window_rendered', { rendered, reason }).catch(() => undefined);
}

// Shows a short message at the foot of the window.
export function status(text) {
  const line = document.getElementById('status');
  if (line) line.textContent = text;
}
