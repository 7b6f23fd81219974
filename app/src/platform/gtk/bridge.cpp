// The page side of the shell: the bridge object injected before any page script runs.
#include "platform/gtk/gtk_shell.hpp"

namespace tamrix::platform {

// The script keeps its state in a closure and leaves two properties on `window`: the bridge for
// the page's calls and __TAMRIX_DELIVER__ for messages from the shell. A call such as invoke('x')
// posts {"op":"invoke","name":"x","args":{}}, and its promise settles from the envelope that comes
// back; errors are reduced to plain text on the way. Subscribing returns a function that
// unsubscribes. Handlers sit in sets, so adding the same one twice runs it once. Delivery walks a
// copy of the set, so a handler may unsubscribe while it runs, and one that throws does not stop
// the rest.
std::string_view bridge_script() {
  // Calls go out as JSON text through the "tamrix" message handler and come back as an
  // envelope: {"k":"j","v":value}, {"k":"b","u":url} (bytes, fetched once as an
  // ArrayBuffer) or {"k":"f","e":text} (rejected with the text).
  static constexpr std::string_view script = R"JS((() => {
  if (window.__TAMRIX_BRIDGE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tamrix;
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const post = (message) => handler.postMessage(JSON.stringify(message)).then((text) => JSON.parse(text));
  const settle = (envelope) => {
    if (envelope.k === 'j') return envelope.v;
    if (envelope.k === 'b') {
      return fetch(envelope.u).then((r) => {
        if (!r.ok) throw 'the reply bytes were lost';
        return r.arrayBuffer();
      });
    }
    throw envelope.e;
  };
  const call = (message) => post(message).then(settle).catch((e) => { throw asText(e); });
  const sets = { event: new Map(), resize: new Set(), drop: new Set() };
  const subscribe = (set, handler) => {
    set.add(handler);
    return () => set.delete(handler);
  };
  const bridge = {
    invoke: (name, args) => call({ op: 'invoke', name: String(name), args: args === undefined ? {} : args }),
    listen: (name, handler) => {
      const key = String(name);
      if (!sets.event.has(key)) sets.event.set(key, new Set());
      return subscribe(sets.event.get(key), handler);
    },
    dialog: (kind, options) => call({ op: 'dialog', kind: String(kind), options: options || {} }),
    view: Object.freeze({
      innerSize: () => call({ op: 'view', what: 'innerSize' }),
      scaleFactor: () => call({ op: 'view', what: 'scaleFactor' }),
      setZoom: (factor) => call({ op: 'view', what: 'setZoom', factor: Number(factor) }).then(() => undefined),
      onResize: (handler) => subscribe(sets.resize, handler),
    }),
    onDrop: (handler) => subscribe(sets.drop, handler),
    menu: (request) => call({ op: 'menu', request: request === undefined ? null : request }),
  };
  const run = (set, value) => {
    for (const h of Array.from(set || [])) {
      try { h(value); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__TAMRIX_DELIVER__', {
    value: (kind, name, payload) => {
      if (kind === 'event') run(sets.event.get(name), payload);
      else if (kind === 'resize') run(sets.resize, payload);
      else if (kind === 'drop') run(sets.drop, payload);
    },
  });
  Object.defineProperty(window, '__TAMRIX_BRIDGE__', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
  // The literal has static storage, so the view stays valid for the whole run. A string_view does
  // not promise a terminating null, which is why the window code copies it into a std::string
  // before passing it to WebKit.
  return script;
}

}  // namespace tamrix::platform
