// The page's side of the IPC bridge, installed by the window into the application's own pages before
// any of their scripts runs. The window replaces @TOKEN@ with the secret of this process: a call that
// does not carry it is refused, so a page that did not get this script cannot reach a command.
(() => {
  'use strict';
  const token = '@TOKEN@';
  const ANSWER = '@ANSWER_MARK@';
  const channel = window.webkit.messageHandlers.kestrova;
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();  // listener id -> { event, handler }
  let nextId = 1;

  // Resolves with the command's reply, rejects with its error sentence (a string).
  function invoke(name, args) {
    let text;
    try {
      text = args === undefined ? '{}' : JSON.stringify(args);
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    if (text === undefined) text = '{}';
    // The window answers every call through the reply's error message (it keeps no JavaScript value for a
    // call that is still running): the text after ANSWER is the envelope [ok, value]. Any other rejection is
    // WebKit's or the window's refusal, passed on as its text; a plain resolution is no answer at all.
    return post([token, String(name), text]).then(() => {
      throw 'The window gave no answer.';
    }, (err) => {
      const message = String(err && err.message !== undefined ? err.message : err);
      if (!message.startsWith(ANSWER)) throw message;
      const [ok, value] = JSON.parse(message.slice(ANSWER.length));
      if (ok) return value;
      throw value;
    });
  }

  // Resolves with a function that ends this subscription.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    handlers.set(id, { event: String(event), handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(() => () => {
      if (!handlers.delete(id)) return;
      invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => undefined);
    }, (err) => {
      handlers.delete(id);
      throw err;
    });
  }

  // Called by the window with each event for this page.
  function deliver(event, payload) {
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event || !handlers.has(id)) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (err) {
        console.error(`listener of ${event} failed:`, err);
      }
    }
  }

  // The address under which the window serves a local file of the allowed folders.
  function assetUrl(path) {
    return 'kestrova://asset/' + encodeURIComponent(String(path));
  }

  Object.defineProperty(window, 'kestrova', {
    value: { invoke, listen, assetUrl },
    writable: true,
    configurable: true,
  });
  Object.defineProperty(window, '__kestrovaDeliver', { value: deliver });
})();
