// The bridge between the page and the core, injected before the page's own
// scripts. The page sees one frozen object, window.ladderscope:
//   invoke(cmd, args) -> Promise: resolves with the command's result, rejects
//                        with its error text (a plain string);
//   listen(event, handler) -> Promise of an unlisten function; the handler is
//                        called with {event, payload} for every event of that
//                        name, in the order the core emitted them.
// The shell answers a standing request with each batch of events (and a
// test may hand one to window.__ladderscopeDeliver).
(function () {
  'use strict';

  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ladderscope;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const listeners = new Map();
  const PULL_EVENTS = '{"events":"next"}';
  let firstLadderMarked = false;

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject('the core is not reachable from this page');
        return;
      }
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
      } catch (err) {
        reject('cannot send the arguments of ' + String(cmd) + ': ' + errorText(err));
        return;
      }
      post(message).then(function (reply) {
        let result;
        try {
          result = typeof reply === 'string' ? JSON.parse(reply) : null;
        } catch (err) {
          reject('malformed reply to ' + String(cmd));
          return;
        }
        resolve(result);
      }, function (err) {
        reject(errorText(err));
      });
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = [];
      listeners.set(name, handlers);
    }
    const entry = { handler: handler };
    handlers.push(entry);
    return Promise.resolve(function unlisten() {
      const list = listeners.get(name);
      const at = list ? list.indexOf(entry) : -1;
      if (at >= 0) list.splice(at, 1);
    });
  }

  // Marks the first ladder on screen (a depth update with levels, once it has
  // been painted), so start-up time can be read from the page's timeline.
  function markFirstLadder(name, payload) {
    if (firstLadderMarked || name !== 'depth-update' || !payload) return;
    const bids = payload.bids, asks = payload.asks;
    if (!((Array.isArray(bids) && bids.length) || (Array.isArray(asks) && asks.length))) return;
    firstLadderMarked = true;
    if (typeof requestAnimationFrame === 'function' && window.performance && performance.mark) {
      requestAnimationFrame(function () {
        setTimeout(function () { performance.mark('ladderscope:first-ladder'); }, 0);
      });
    }
  }

  function deliverOne(name, payloadJson) {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (err) {
      console.error('ladderscope: dropped event ' + name + ' with a malformed payload');
      return;
    }
    const handlers = listeners.get(name);
    if (handlers) {
      // A copy, so that a handler that unlistens does not skip its neighbour.
      for (const entry of handlers.slice()) {
        try {
          entry.handler({ event: name, payload: payload });
        } catch (err) {
          console.error('ladderscope: handler of ' + name + ' failed:', err);
        }
      }
    }
    markFirstLadder(name, payload);
  }

  // A batch of events, oldest first, as one text:
  // records separated by U+001E, each an event name and its JSON payload
  // separated by U+001F. Neither character can occur in JSON text unescaped.
  function deliver(batch) {
    if (typeof batch !== 'string' || batch === '') return;
    for (const record of batch.split('\u001e')) {
      const cut = record.indexOf('\u001f');
      if (cut > 0) deliverOne(record.slice(0, cut), record.slice(cut + 1));
    }
  }

  // The events come as the answers to one standing request: the shell holds
  // it until it has a batch, and the next goes out as soon as the batch is
  // delivered. It starts once the page's own scripts have run, so that their
  // handlers are there for the first batch.
  function pull() {
    post(PULL_EVENTS).then(function (batch) {
      deliver(batch);
      pull();
    }, function (err) {
      console.error('ladderscope: events stopped: ' + errorText(err));
    });
  }
  if (post) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', pull, { once: true });
    else pull();
  }

  Object.defineProperty(window, '__ladderscopeDeliver', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, 'ladderscope', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
