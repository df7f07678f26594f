// Injected before any page script runs: the one global through which a page
// reaches the backend. Everything the page could tamper with is captured here
// first, and the global is frozen.
(() => {
  'use strict';
  const port = window.webkit.messageHandlers.ostrel;
  const post = (message) => port.postMessage(message);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();

  // WebKit rejects with an Error whose message carries our text; pages expect
  // the text itself.
  const reason = (error) =>
    typeof error === 'string'
      ? error
      : error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);

  const invoke = (name, args) =>
    post({ kind: 'invoke', name: String(name), args: stringify(args === undefined ? {} : args) }).then(
      (answer) => parse(answer),
      (error) => {
        throw reason(error);
      });

  // An event sent to every page is evaluated only in the pages that listen
  // for it, so the backend learns of each event a page takes.
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) {
      listeners.set(name, new Set());
      post({ kind: 'listen', event: name }).catch(() => {});
    }
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => listeners.get(name).delete(entry);
  };

  // The page has taken in all that this payload of the event brings: the
  // backend keeps the same payload back until it sends another. Without a
  // payload, the page takes that back.
  const answered = (event, payload) =>
    post(payload === undefined
      ? { kind: 'answered', event: String(event) }
      : { kind: 'answered', event: String(event), payload: stringify(payload) }).then(() => undefined);

  const windowAction = (action) => post({ kind: 'window', action }).then(() => undefined);

  Object.defineProperty(window, '__ostrelEmit', {
    value: (event, payload) => {
      for (const handler of listeners.get(event) || []) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  Object.defineProperty(window, 'shell', {
    enumerable: true,
    value: Object.freeze({
      invoke,
      listen,
      answered,
      window: Object.freeze({
        minimize: () => windowAction('minimize'),
        hide: () => windowAction('hide'),
      }),
    }),
  });

  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button === 0 && event.target instanceof Element && event.target.hasAttribute('data-drag-region')) {
        event.preventDefault();
        windowAction('drag');
      }
    },
    true);
})();
